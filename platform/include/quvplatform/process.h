/* Child processes of the platform layer: real Linux processes started from a platform command line.
 *
 * Error rule for this header: BOOL calls return FALSE and set the last error on failure;
 * WaitForSingleObject returns WAIT_FAILED and sets it. A process handle stays valid until
 * CloseHandle, also after the process has ended; the process is reaped by the layer, never by
 * the caller. */
#ifndef QUVPLATFORM_PROCESS_H
#define QUVPLATFORM_PROCESS_H

#include "types.h"

QUV_EXTERN_C_BEGIN

typedef struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOA;

typedef struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread; /* the process's main thread; only CloseHandle applies to it here */
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION;

typedef struct SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES; /* always passed as null here */

#define CREATE_DEFAULT_ERROR_MODE 0x04000000u
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u
#define ERROR_BAD_EXE_FORMAT 193u

/* The startup information this process was started with: cb set, everything else empty. */
QUV_API void GetStartupInfoA(STARTUPINFOA* si);

/* Starts a process. With no application name the program is the first word of lpCommandLine,
 * parsed as the platform parses command lines (quotes group, backslashes escape only before a
 * quote). A program named without a directory is looked up, letter case aside and with ".exe"
 * added when it has no extension, first beside the project's own executables (the directory of
 * the running program, then the bin directory beside the layer's library), then on PATH. The
 * remaining words become the child's arguments; nothing is given to a shell. lpEnvironment, when
 * not null, is a block of "NAME=value\0" strings ending with an empty one. Handles of this process
 * are not passed on except standard input, output and error. Fails with ERROR_FILE_NOT_FOUND
 * when the program is not found, ERROR_ACCESS_DENIED or ERROR_BAD_EXE_FORMAT when it cannot be run,
 * ERROR_DIRECTORY for a bad current directory. */
QUV_API BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                            SECURITY_ATTRIBUTES* lpProcessAttributes,
                            SECURITY_ATTRIBUTES* lpThreadAttributes, BOOL bInheritHandles,
                            DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                            STARTUPINFOA* lpStartupInfo, PROCESS_INFORMATION* lpProcessInformation);

/* Waits until the process ends or ms milliseconds pass (0 only looks; INFINITE waits as long as
 * it takes). WAIT_OBJECT_0 when it has ended, WAIT_TIMEOUT when not yet. */
QUV_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD ms);

/* The exit code: STILL_ACTIVE while it runs, its exit status once ended, 128 + the signal number
 * when a signal ended it. */
QUV_API BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

/* Closes a handle of any kind the layer hands out for it (processes and their threads here).
 * Closing a process handle does not stop the process. */
QUV_API BOOL CloseHandle(HANDLE hObject);

#define ERROR_DIRECTORY 267u

QUV_EXTERN_C_END

#endif
