// File pieces shared inside the layer and with its tests.
#ifndef QUVPLATFORM_FILES_INTERNAL_H
#define QUVPLATFORM_FILES_INTERNAL_H

#include <cstdint>
#include <string>

#include "quvplatform/types.h"

namespace quv::internal {

// Whether a name matches a search mask as the platform matches them (UTF-8 text).
QUV_API bool MaskMatches(const std::string& mask, const std::string& name);

inline constexpr uintptr_t kFileHandleBase = 0x07000000;
// Closes h when it is an open file's handle; false (last error untouched) otherwise.
bool CloseFileHandle(HANDLE h);

}  // namespace quv::internal

#endif
