// Linux implementation of CloseHandle: hands the handle to the kind that owns it.
#include "kernel_objects.h"
#include "quvplatform/handleapi.h"
#include "quvplatform/kernel.h"
#include "quvplatform/testing.h"

extern "C" {

BOOL CloseHandle(HANDLE hObject) {
  if (auto e = quv::testing::ShouldFail("CloseHandle")) {
    SetLastError(*e);
    return FALSE;
  }
  // Handle values grow without bound within a kind's table, so the kind is asked, not guessed
  // from the value.
  if (quv::internal::CloseMappingHandle(hObject)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

}  // extern "C"
