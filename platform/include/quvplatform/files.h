/* Files of the platform layer: the Windows directory, deleting files, searching a directory with
 * a mask, and the file attribute word.
 *
 * Paths are 8-bit text in the ANSI code page. Both '\' and '/' separate components, and a
 * component that does not exist as written is matched without regard to letter case, as the
 * platform's file system does. The attribute word of a file is kept in its extended attribute
 * "user.quv.attributes"; a file without one reports what the platform would: a regular file
 * FILE_ATTRIBUTE_ARCHIVE, a directory FILE_ATTRIBUTE_DIRECTORY, each with FILE_ATTRIBUTE_READONLY
 * too when its owner may not write it. A stored word of 0 reads as FILE_ATTRIBUTE_NORMAL. A
 * symbolic link reports FILE_ATTRIBUTE_REPARSE_POINT and is never acted on as its target: deleting
 * it removes the link.
 *
 * Error rule for this header: BOOL calls return FALSE, FindFirstFileA INVALID_HANDLE_VALUE,
 * GetFileAttributesA INVALID_FILE_ATTRIBUTES and GetWindowsDirectoryA 0 on failure, each setting
 * the last error. */
#ifndef QUVPLATFORM_FILES_H
#define QUVPLATFORM_FILES_H

#include "types.h"

QUV_EXTERN_C_BEGIN

#define MAX_PATH 260
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_HIDDEN 0x2u
#define FILE_ATTRIBUTE_SYSTEM 0x4u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define FILE_ATTRIBUTE_DEVICE 0x40u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_ATTRIBUTE_TEMPORARY 0x100u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400u
#define FILE_ATTRIBUTE_COMPRESSED 0x800u
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x2000u

typedef struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA;

/* The machine root's Windows directory (QUV_ROOT/windows), without a trailing separator. Returns
 * its length; when uSize is too small, the size needed including the terminating zero and the
 * buffer is left alone. Fails with ERROR_NO_UNICODE_TRANSLATION when the path cannot be written
 * in the ANSI code page. */
QUV_API UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);

/* Deletes a file (or a symbolic link, never its target). ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND;
 * ERROR_ACCESS_DENIED for a directory or a file whose attribute word holds FILE_ATTRIBUTE_READONLY. */
QUV_API BOOL DeleteFileA(LPCSTR lpFileName);

QUV_API DWORD GetFileAttributesA(LPCSTR lpFileName);
/* Stores the attribute word; FILE_ATTRIBUTE_DIRECTORY and FILE_ATTRIBUTE_REPARSE_POINT come from
 * what the entry is and are not stored. A symbolic link cannot carry a word (ERROR_ACCESS_DENIED). */
QUV_API BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);

/* Searches the directory part of lpFileName for entries whose names match its last component:
 * '*' stands for any run of characters, '?' for one, letter case aside; "*.*" matches every name.
 * Entries come in name order, "." and ".." never. Fails with ERROR_FILE_NOT_FOUND when nothing
 * matches and ERROR_PATH_NOT_FOUND when the directory does not exist. FindNextFileA fails with
 * ERROR_NO_MORE_FILES at the end. Close the handle with FindClose. */
QUV_API HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData);
QUV_API BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA* lpFindFileData);
QUV_API BOOL FindClose(HANDLE hFindFile);

/* Opening a file to read it whole. Only GENERIC_READ with OPEN_EXISTING is offered; the share
 * mode is accepted but not enforced (Linux has no mandatory share modes). Fails with
 * ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED (also for a directory) or
 * ERROR_NOT_SUPPORTED. The handle is closed with CloseHandle (process.h). */
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#endif
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define OPEN_EXISTING 3u
QUV_API HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                           void* lpSecurityAttributes, DWORD dwCreationDisposition,
                           DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
/* Reads up to nNumberOfBytesToRead bytes; *lpNumberOfBytesRead is 0 at the end of the file.
 * lpOverlapped must be null. */
QUV_API BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                      LPDWORD lpNumberOfBytesRead, void* lpOverlapped);

QUV_EXTERN_C_END

#endif
