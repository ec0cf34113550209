// Layer-internal side of the test hooks.
#ifndef QUVPLATFORM_TESTING_INTERNAL_H
#define QUVPLATFORM_TESTING_INTERNAL_H

#include <atomic>
#include <optional>

#include "quvplatform/testing.h"

namespace quv::testing::internal {
std::optional<Date> FixedDate();

// For the layer's hottest paths (a one-byte WritePrinter): the same answers as ShouldFail and
// Recording without a call through the library's symbol table when no test hook is active.
extern std::atomic<bool> gAnyArmed;
extern std::atomic<bool> gRecording;
inline std::optional<DWORD> ShouldFailFast(const char* function) {
  if (!gAnyArmed.load(std::memory_order_relaxed)) return std::nullopt;
  return ShouldFail(function);
}
inline bool RecordingFast() { return gRecording.load(std::memory_order_relaxed); }
}

#endif
