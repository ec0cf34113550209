// Layer-internal side of the test hooks.
#ifndef QUVPLATFORM_TESTING_INTERNAL_H
#define QUVPLATFORM_TESTING_INTERNAL_H

#include <optional>

#include "quvplatform/testing.h"

namespace quv::testing::internal {
std::optional<Date> FixedDate();
}

#endif
