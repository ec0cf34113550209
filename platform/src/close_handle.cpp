// Linux implementation of CloseHandle: hands the handle to the kind that owns it.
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
  // Handle values grow without bound within a kind's table, so each kind is asked in turn
  // rather than guessed from the value.
  if (quv::internal::CloseProcessHandle(hObject)) return TRUE;
  if (quv::internal::CloseFileHandle(hObject)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
