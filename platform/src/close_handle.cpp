// Linux implementation of CloseHandle: hands the handle to the kind that owns it.
#include "files_internal.h"
#include "kernel_objects.h"
#include "process_internal.h"
#include "quvplatform/handleapi.h"
#include "quvplatform/kernel.h"
#include "quvplatform/process.h"
#include "quvplatform/testing.h"

extern "C" BOOL CloseHandle(HANDLE hObject) {
  if (auto e = quv::testing::ShouldFail("CloseHandle")) {
    SetLastError(*e);
    return FALSE;
  }
  // Each kind is asked whether the handle is its own; a stale or foreign value is refused.
  if (quv::internal::CloseMappingHandle(hObject)) return TRUE;
  if (quv::internal::CloseProcessHandle(hObject)) return TRUE;
  if (quv::internal::CloseFileHandle(hObject)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
