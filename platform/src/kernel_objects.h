// The layer's kernel-object handles that CloseHandle closes. Each kind keeps its own handle table
// (handles.h) and offers a closer here; CloseHandle asks each kind in turn whether the handle is
// one of its own, so a new kind is one declaration here and one line in close_handle.cpp.
#ifndef QUVPLATFORM_KERNEL_OBJECTS_H
#define QUVPLATFORM_KERNEL_OBJECTS_H

#include "quvplatform/types.h"

namespace quv::internal {

// True when h was an open file-mapping handle; it is closed now.
bool CloseMappingHandle(HANDLE h);

}  // namespace quv::internal

#endif
