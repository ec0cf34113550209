// CloseHandle for every kernel handle kind of the layer: each kind has its own handle range
// (handles.h), so the range says whose table the handle belongs to.
#include <cstdint>

#include "files_internal.h"
#include "process_internal.h"
#include "quvplatform/kernel.h"
#include "quvplatform/process.h"
#include "quvplatform/testing.h"

extern "C" BOOL CloseHandle(HANDLE hObject) {
  if (auto e = quv::testing::ShouldFail("CloseHandle")) {
    SetLastError(*e);
    return FALSE;
  }
  auto v = reinterpret_cast<uintptr_t>(hObject);
  switch (v & 0xFF000000u) {
    case quv::internal::kProcessHandleBase:
      return quv::internal::CloseProcessHandle(hObject);
    case quv::internal::kFileHandleBase:
      return quv::internal::CloseFileHandle(hObject);
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
  }
}
