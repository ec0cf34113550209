/* Global memory blocks of the platform layer.
 *
 * A fixed block's handle is its address; a moveable block's handle is a separate value that
 * GlobalLock turns into the address (blocks never actually move here). Error rule: GlobalAlloc and
 * GlobalLock return null, GlobalFree returns the handle, and each sets the last error. */
#ifndef QUVPLATFORM_GLOBAL_MEMORY_H
#define QUVPLATFORM_GLOBAL_MEMORY_H

#include "types.h"

QUV_EXTERN_C_BEGIN

typedef HANDLE HGLOBAL;

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define ERROR_NOT_LOCKED 158u

/* ERROR_NOT_ENOUGH_MEMORY when the block cannot be had. A moveable block of 0 bytes is allowed;
 * locking it gives null. */
QUV_API HGLOBAL GlobalAlloc(UINT uFlags, size_t dwBytes);
/* The block's address; each lock counts (moveable blocks). ERROR_INVALID_HANDLE for an unknown handle. */
QUV_API LPVOID GlobalLock(HGLOBAL hMem);
/* TRUE while the block is still locked; FALSE with last error 0 once the count reaches 0, and
 * FALSE with ERROR_NOT_LOCKED when it was not locked. */
QUV_API BOOL GlobalUnlock(HGLOBAL hMem);
/* Null on success; the handle back with ERROR_INVALID_HANDLE when it is not a live block. */
QUV_API HGLOBAL GlobalFree(HGLOBAL hMem);

QUV_EXTERN_C_END

#endif
