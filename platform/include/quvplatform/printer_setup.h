/* The spooler calls that setup programs use: listing printers, reading a printer's record,
 * removing printers and printer drivers, in the ANSI forms such programs are written with.
 *
 * Error rule for this header: BOOL calls return FALSE and set the last error on failure. Text is
 * in the ANSI code page (CP_ACP, see kernel.h); characters the code page lacks come out as '?'.
 * While the "Print Spooler" service is stopped (see spool_services.h) every call here, and every
 * OpenPrinterW, fails with RPC_S_SERVER_UNAVAILABLE, as calls to a stopped spooler do. */
#ifndef QUVPLATFORM_PRINTER_SETUP_H
#define QUVPLATFORM_PRINTER_SETUP_H

#include "types.h"
#include "winspool.h"

QUV_EXTERN_C_BEGIN

#define ERROR_INVALID_LEVEL 124u
#define ERROR_INVALID_ENVIRONMENT 1805u
#define RPC_S_SERVER_UNAVAILABLE 1722u

/* Access rights of a printer handle. A handle opened with no defaults, or a desired access of 0,
 * may print (PRINTER_ACCESS_USE); deleting the printer needs DELETE. Administrative rights
 * (DELETE, PRINTER_ACCESS_ADMINISTER, WRITE_DAC, WRITE_OWNER, so PRINTER_ALL_ACCESS too) are
 * granted only to an administrator: real uid 0, or the owner of the machine root's spool. Anyone
 * else gets ERROR_ACCESS_DENIED from the open, as from DeletePrinterDriverA. */
#ifndef DELETE
#define DELETE 0x00010000u
#endif
#ifndef STANDARD_RIGHTS_REQUIRED
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#endif
#define PRINTER_ACCESS_ADMINISTER 0x00000004u
#define PRINTER_ACCESS_USE 0x00000008u
#define PRINTER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE)

typedef struct PRINTER_DEFAULTSA {
  LPSTR pDatatype;
  void* pDevMode;
  DWORD DesiredAccess;
} PRINTER_DEFAULTSA;

/* EnumPrintersA flags: the spool knows only local printers; asking for connections as well is
 * accepted (there are none). */
#define PRINTER_ENUM_LOCAL 0x00000002u
#define PRINTER_ENUM_CONNECTIONS 0x00000004u

typedef struct PRINTER_INFO_4A {
  LPSTR pPrinterName;
  LPSTR pServerName; /* null: a local printer */
  DWORD Attributes;
} PRINTER_INFO_4A;

#define PRINTER_ATTRIBUTE_LOCAL 0x00000040u

/* Level-2 record, fields in the platform's order. Strings point into the caller's buffer, after
 * the record. The spool keeps no device mode, separator page, parameters or security descriptor:
 * those are null. */
typedef struct PRINTER_INFO_2A {
  LPSTR pServerName;
  LPSTR pPrinterName;
  LPSTR pShareName;
  LPSTR pPortName;
  LPSTR pDriverName;
  LPSTR pComment;
  LPSTR pLocation;
  void* pDevMode;
  LPSTR pSepFile;
  LPSTR pPrintProcessor;
  LPSTR pDatatype;
  LPSTR pParameters;
  void* pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
} PRINTER_INFO_2A;

/* Lists the printers in the order they were installed; only level 4 is offered (names only).
 * With a buffer too small (or none) it fails with ERROR_INSUFFICIENT_BUFFER and *pcbNeeded holds
 * the size needed; *pcReturned is the number of records written. pName must be null (this
 * machine). */
QUV_API BOOL EnumPrintersA(DWORD flags, LPSTR pName, DWORD level, LPBYTE pPrinterEnum, DWORD cbBuf,
                           LPDWORD pcbNeeded, LPDWORD pcReturned);

/* Opens a printer by its ANSI name; the handle is closed with ClosePrinter. pDefault may ask for
 * access rights (PRINTER_ALL_ACCESS to delete it). */
QUV_API BOOL OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, PRINTER_DEFAULTSA* pDefault);

/* Reads the printer's level-2 record into pPrinter. A call with cbBuf too small (a size query
 * with no buffer, for instance) fails with ERROR_INSUFFICIENT_BUFFER and sets *pcbNeeded.
 * Other levels fail with ERROR_INVALID_LEVEL. */
QUV_API BOOL GetPrinterA(HANDLE hPrinter, DWORD level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);

/* Removes the printer the handle was opened on; the handle stays to be closed. Needs a handle
 * opened with DELETE access (else ERROR_ACCESS_DENIED). The printer's jobs that were not yet
 * delivered are cancelled. */
QUV_API BOOL DeletePrinter(HANDLE hPrinter);

/* Removes a printer driver of one environment. pName must be null (this machine); a null
 * pEnvironment means the calling program's own ("Windows x64"). Fails with
 * ERROR_UNKNOWN_PRINTER_DRIVER when there is no such driver and ERROR_PRINTER_DRIVER_IN_USE while
 * a printer uses it (driver names are matched without regard to letter case). */
QUV_API BOOL DeletePrinterDriverA(LPSTR pName, LPSTR pEnvironment, LPSTR pDriverName);

QUV_EXTERN_C_END

#endif
