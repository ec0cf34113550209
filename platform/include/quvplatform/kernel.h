/* Kernel services of the platform layer: last error, pauses, the local date, code-page
 * conversion and thread-local slots.
 *
 * Error rule for this header: a call that fails returns its failure value (0, FALSE or the
 * documented sentinel) and sets the calling thread's last error; a call that succeeds leaves the
 * last error alone unless its documentation says otherwise. */
#ifndef QUVPLATFORM_KERNEL_H
#define QUVPLATFORM_KERNEL_H

#include "types.h"

QUV_EXTERN_C_BEGIN

/* The last error is per thread and starts at 0 on every thread. */
QUV_API DWORD GetLastError(void);
QUV_API void SetLastError(DWORD code);

/* Pauses the calling thread for at least ms milliseconds (0 yields). */
QUV_API void Sleep(DWORD ms);

typedef struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      /* 1..12 */
  WORD wDayOfWeek;  /* 0 = Sunday */
  WORD wDay;        /* 1..31 */
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME;

/* The current local date and time (the process's time zone). Tests can fix the date. */
QUV_API void GetLocalTime(SYSTEMTIME* out);

/* Code pages. CP_ACP is the ANSI code page: the locale's character set, or the iconv name in
 * the environment variable QUV_ANSI_CODEPAGE when set (for example CP932). */
#define CP_ACP 0u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x8u

/* Converts `cb` bytes of src (or, for cb == -1, up to and including its NUL) to UTF-16.
 * With cchWide == 0 only the needed number of wide characters is returned. Returns the number of
 * wide characters written (or needed), 0 on failure with ERROR_INSUFFICIENT_BUFFER,
 * ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS or ERROR_NO_UNICODE_TRANSLATION.
 * Bytes that are not valid in the code page become U+FFFD unless MB_ERR_INVALID_CHARS is given. */
QUV_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cb, LPWSTR wide,
                                int cchWide);

/* The reverse conversion; characters the code page lacks become '?'. Same result rule. */
QUV_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int cch, LPSTR out,
                                int cbOut, LPCSTR defaultChar, BOOL* usedDefault);

/* Thread-local slots. TlsAlloc returns TLS_OUT_OF_INDEXES on failure. A slot starts null on
 * every thread; nothing is called when a thread ends (see the owner's own detach handling). */
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
QUV_API DWORD TlsAlloc(void);
QUV_API BOOL TlsFree(DWORD index);
QUV_API LPVOID TlsGetValue(DWORD index);
QUV_API BOOL TlsSetValue(DWORD index, LPVOID value);

QUV_EXTERN_C_END

#endif
