/* Basic types of the platform layer.
 *
 * The layer offers the calls the system's code makes under their platform names, with their
 * platform results and last-error values, implemented on Linux. This header carries the scalar
 * and handle types those calls share. It is plain C so C programs can use the layer too. */
#ifndef QUVPLATFORM_TYPES_H
#define QUVPLATFORM_TYPES_H

#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
#include <cstdint>
#else
#include <uchar.h>
#endif

#ifdef __cplusplus
#define QUV_EXTERN_C_BEGIN extern "C" {
#define QUV_EXTERN_C_END }
#else
#define QUV_EXTERN_C_BEGIN
#define QUV_EXTERN_C_END
#endif

#define QUV_API __attribute__((visibility("default")))

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef char CHAR;
typedef char16_t WCHAR;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;

/* Handles are opaque. The layer hands out small numbers (never real pointers), so that a handle
 * read as an unsigned 32-bit value and converted back is the same handle. */
typedef void* HANDLE;
typedef HANDLE* LPHANDLE;

/* A point in time in 100-ns intervals since 1601 (file and registry times). */
typedef struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

/* A device context (see gdi.h). */
typedef struct HDC__* HDC;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Last-error values the layer sets (platform numbering). */
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_INVALID_FLAGS 1004u
#define ERROR_NO_UNICODE_TRANSLATION 1113u
#define ERROR_INVALID_PRINTER_NAME 1801u
#define ERROR_INVALID_DATATYPE 1804u
#define ERROR_INVALID_PRINTER_STATE 1906u
#define ERROR_PRINTER_ALREADY_EXISTS 1802u
#define ERROR_UNKNOWN_PRINTER_DRIVER 1797u
#define ERROR_PRINTER_DRIVER_IN_USE 3001u
#define ERROR_SPL_NO_STARTDOC 3003u
#define ERROR_INVALID_PRINTER_COMMAND 1803u
#define ERROR_CANCELLED 1223u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_PRINT_CANCELLED 63u

#endif
