/* The print spooler of the platform layer.
 *
 * Printers, their jobs and their ports live in the machine root's spool (see spool_admin.h).
 * Error rule for this header: BOOL calls return FALSE and set the last error on failure;
 * StartDocPrinterW returns 0 on failure. Printer names are matched without regard to letter case,
 * as the platform's spooler does. Only the data type "RAW" is accepted. */
#ifndef QUVPLATFORM_WINSPOOL_H
#define QUVPLATFORM_WINSPOOL_H

#include "types.h"

QUV_EXTERN_C_BEGIN

typedef struct DOC_INFO_1W {
  LPWSTR pDocName;
  LPWSTR pOutputFile; /* must be null: the spool has no print-to-file */
  LPWSTR pDatatype;   /* "RAW" (null is taken as "RAW") */
} DOC_INFO_1W;

typedef struct PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  void* pDevMode;
  DWORD DesiredAccess;
} PRINTER_DEFAULTSW;

#define PRINTER_ATTRIBUTE_WORK_OFFLINE 0x400u
#define JOB_CONTROL_PAUSE 1u
#define JOB_CONTROL_RESUME 2u
#define JOB_CONTROL_CANCEL 3u

/* Opens a printer by name. *phPrinter receives the handle, which stays valid until ClosePrinter.
 * Fails with ERROR_INVALID_PRINTER_NAME for a name the spooler does not know. */
QUV_API BOOL OpenPrinterW(LPCWSTR pPrinterName, LPHANDLE phPrinter, PRINTER_DEFAULTSW* pDefault);
/* Closes the handle. A document still open on it is ended as by EndDocPrinter. */
QUV_API BOOL ClosePrinter(HANDLE hPrinter);

/* Starts a document (level 1 only) and returns its job id, or 0 on failure:
 * ERROR_INVALID_HANDLE, ERROR_INVALID_LEVEL-like ERROR_INVALID_PARAMETER, ERROR_INVALID_DATATYPE,
 * ERROR_INVALID_PRINTER_STATE when a document is already open on the handle. */
QUV_API DWORD StartDocPrinterW(HANDLE hPrinter, DWORD level, LPBYTE pDocInfo);
QUV_API BOOL StartPagePrinter(HANDLE hPrinter);
/* Appends cbBuf bytes to the open document; *pcWritten receives the count written.
 * Fails with ERROR_SPL_NO_STARTDOC when no document is open on the handle. */
QUV_API BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
QUV_API BOOL EndPagePrinter(HANDLE hPrinter);
/* Ends the document: the job is complete and is delivered to the printer's port (at once, or
 * when an offline printer comes online). */
QUV_API BOOL EndDocPrinter(HANDLE hPrinter);
/* Job control: only level 0 with JOB_CONTROL_CANCEL is supported. Cancelling discards the job's
 * data; a cancelled job is never delivered. */
QUV_API BOOL SetJobW(HANDLE hPrinter, DWORD jobId, DWORD level, LPBYTE pJob, DWORD command);

/* Printer information, level 2. The fields keep the platform's order. Strings the spool does not
 * keep (share name, comment, location, separator file, print processor, parameters) are empty
 * strings, never null; pServerName is null (a local printer); there is no device mode or
 * security descriptor. Status is 0; cJobs counts the printer's jobs not yet delivered. */
typedef struct PRINTER_INFO_2W {
  LPWSTR pServerName;
  LPWSTR pPrinterName;
  LPWSTR pShareName;
  LPWSTR pPortName;
  LPWSTR pDriverName;
  LPWSTR pComment;
  LPWSTR pLocation;
  LPVOID pDevMode;
  LPWSTR pSepFile;
  LPWSTR pPrintProcessor;
  LPWSTR pDatatype;
  LPWSTR pParameters;
  LPVOID pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
} PRINTER_INFO_2W;

#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124u
#endif
#ifndef ERROR_PRINTER_DELETED
#define ERROR_PRINTER_DELETED 1905u
#endif

/* Reads the printer's current information (level 2 only, else ERROR_INVALID_LEVEL) into pPrinter:
 * the structure, then the strings it points to, in one block of *pcbNeeded bytes. When cbBuf is
 * smaller (pPrinter may then be null), nothing is written to pPrinter, *pcbNeeded receives the
 * size and the call fails with ERROR_INSUFFICIENT_BUFFER. ERROR_PRINTER_DELETED when the printer
 * was removed after the handle was opened. */
QUV_API BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);

QUV_EXTERN_C_END

#endif
