/* Files of the platform layer: the temporary directory, temporary file names, deleting files,
 * and the C runtime's way of opening a file as a buffered byte stream by a wide path or by a path
 * in the ANSI code page.
 *
 * Error rule for this header: a call that fails returns 0, FALSE or a null stream and sets the
 * calling thread's last error (the stream openers also set errno, as the C runtime does).
 * Wide paths are UTF-16 and are handed to Linux as UTF-8; ANSI paths are converted from the
 * ANSI code page (see kernel.h) first. Paths are taken as they are: "/" separates, and a
 * relative path is taken from the process's current directory. */
#ifndef QUVPLATFORM_FILEIO_H
#define QUVPLATFORM_FILEIO_H

#include <stdio.h>

#include "types.h"

QUV_EXTERN_C_BEGIN

#define MAX_PATH 260
#define ERROR_BUFFER_OVERFLOW 111u

/* The directory for temporary files: $TMPDIR when set and not empty, else /tmp, made absolute
 * and ending in "/". Returns the length written without the terminator; when the buffer of
 * nBufferLength characters is too small, writes nothing and returns the length needed including
 * the terminator. The directory is not checked for existence. */
QUV_API DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);

/* Forms the name PATH/PREuuuu.TMP: PRE is the first three characters of the prefix, uuuu the
 * unique number in upper-case hexadecimal (low 16 bits, no leading zeros). With uUnique != 0 the
 * name is only formed and uUnique is returned. With uUnique == 0 a number is chosen and the
 * file is created empty (readable by its owner only); numbers are tried until a name is free,
 * so concurrent callers never get the same file. Returns the number used, 0 on failure:
 * ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_FILE_EXISTS (all numbers taken),
 * ERROR_BUFFER_OVERFLOW (the name would not fit MAX_PATH characters), ERROR_DISK_FULL.
 * lpTempFileName must hold MAX_PATH characters. */
QUV_API UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique,
                              LPWSTR lpTempFileName);

/* Deletes a file: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED (also for a
 * directory). */
QUV_API BOOL DeleteFileW(LPCWSTR lpFileName);

/* The C runtime's stream openers. mode is "r", "w", "a", optionally with "+", and "b" or "t"
 * (both mean bytes unchanged here). Opening a directory fails with ERROR_ACCESS_DENIED / EACCES,
 * as on the platform. The stream is closed with fclose. */
QUV_API FILE* _wfopen(LPCWSTR path, LPCWSTR mode);
/* fopen with the path in the ANSI code page (the platform's fopen). */
QUV_API FILE* fopen_ansi(LPCSTR path, LPCSTR mode);

QUV_EXTERN_C_END

#endif
