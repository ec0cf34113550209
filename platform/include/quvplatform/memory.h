/* Named shared memory of the platform layer: file mappings opened by name and views of them.
 *
 * A named mapping is a POSIX shared-memory object of the current machine root (quv::MachineRoot()
 * at the time of the call): the same name in two machine roots names two objects, as a "Global\"
 * name does on two machines. Names are case-sensitive; "Local\X" and "X" are one name.
 *
 * Error rule for this header: OpenFileMappingW and MapViewOfFile return null and set the last
 * error on failure; UnmapViewOfFile returns FALSE and sets it. Handles are closed with CloseHandle
 * (handleapi.h); a view stays readable after its mapping handle is closed, until it is unmapped. */
#ifndef QUVPLATFORM_MEMORY_H
#define QUVPLATFORM_MEMORY_H

#include "handleapi.h"
#include "types.h"

QUV_EXTERN_C_BEGIN

#define FILE_MAP_READ 0x0004u

#ifndef ERROR_MAPPED_ALIGNMENT
#define ERROR_MAPPED_ALIGNMENT 1132u
#endif

/* Opens the existing mapping named lpName. Only FILE_MAP_READ access is offered
 * (ERROR_ACCESS_DENIED for anything else); bInheritHandle is accepted and has no effect, since
 * handles do not pass to child processes here. Fails with ERROR_FILE_NOT_FOUND when no mapping
 * has the name, ERROR_INVALID_PARAMETER for a null or empty name. */
QUV_API HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);

/* Maps dwNumberOfBytesToMap bytes (0: the rest of the object) from the 64-bit offset
 * high:low. The offset must be a multiple of the page size (ERROR_MAPPED_ALIGNMENT); a view
 * that would reach past the end of the object fails with ERROR_ACCESS_DENIED, so a view never
 * faults on a short object. Only FILE_MAP_READ access is offered. */
QUV_API LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                             DWORD dwFileOffsetLow, size_t dwNumberOfBytesToMap);

/* Unmaps a view by the address MapViewOfFile returned (ERROR_INVALID_ADDRESS for any other). */
QUV_API BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);

#ifndef ERROR_INVALID_ADDRESS
#define ERROR_INVALID_ADDRESS 487u
#endif

QUV_EXTERN_C_END

#endif
