/* QuvPrinterLib: printing on the QUV printer family through the print spooler.
 *
 * Every function returns a result code: 0 success, 1 informative (the call did nothing, or
 * succeeded by an unusual path), negative a failure; the codes are listed below. Every function
 * comes in two forms: the wide form (name ending in W) takes the printer name as UTF-16, the ANSI
 * form as a string in the ANSI code page; the ANSI form converts the name and calls the wide form,
 * and can also return QUV_ERR_NO_MEMORY when the conversion fails.
 *
 * Open documents: QuvStartDoc keeps one RAW spooler document per printer open on the calling
 * thread, and the printing functions called on that thread for the same printer name write into
 * it; QuvEndDoc releases it for printing. Documents belong to the thread that opened them; a
 * thread that exits ends its open documents. Printer names are matched exactly, letter case
 * included, against the documents the thread opened.
 *
 * Out parameters for a job id or a value may be null; they are written only on success.
 * A null printer name names no printer: it is never found among the open documents and the
 * spooler refuses to open it (so QuvStartDoc returns -2 and QuvEndDoc returns 1).
 *
 * On this platform the functions use the C calling convention; there are no export ordinals. */
#ifndef QUVPRINTERLIB_H
#define QUVPRINTERLIB_H

#include <stdint.h>
#include <quvplatform/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUVLIB_API __attribute__((visibility("default")))

enum QuvResult {
  QUV_OK = 0,                    /**< Success */
  QUV_INFO = 1,                  /**< Nothing new was done: document already open (StartDoc), none
                                      open (EndDoc, CancelDoc); or status read after a wake-up */
  QUV_ERR_NO_TABLE = -1,         /**< The calling thread has no document table */
  QUV_ERR_NULL_DC = -1,          /**< The source device context is null (image printing) */
  QUV_ERR_OPEN_PRINTER = -2,     /**< Opening the printer failed */
  QUV_ERR_START_DOC = -3,        /**< The spooler refused to start the document */
  QUV_ERR_STATUS_OPEN_PRINTER = -3, /**< Opening the printer failed (status) */
  QUV_ERR_START_PAGE = -4,       /**< The spooler refused to start the page */
  QUV_ERR_OPEN_FILE = -5,        /**< A file could not be opened for reading (scripts) */
  QUV_ERR_OFFLINE = -5,          /**< The printer is set to work offline (status) */
  QUV_ERR_INCLUDE_UNCLOSED = -6, /**< An include "<" is not closed by ">" before the script ends */
  QUV_ERR_CREATE_FILE = -7,      /**< The file for the compiled data could not be created */
  QUV_ERR_PRINTER_INFO = -9,     /**< Printer settings unreadable, or the wake-up job did not start */
  QUV_ERR_MAP = -11,             /**< Mapping the status block failed */
  QUV_ERR_NO_STATUS_BLOCK = -12, /**< The status block does not exist */
  QUV_ERR_WRITE = -13,           /**< Writing to the printer failed */
  QUV_ERR_ARGUMENT = -14,        /**< Status and information: a null status location or data
                                      buffer, an information number (low 8 bits) outside 1 to 31,
                                      or a printer name of 256 characters or more; nothing was
                                      read, sent or written */
  QUV_ERR_SIZE = -30,            /**< Width or height less than 1 */
  QUV_ERR_NO_MEMORY = -31        /**< Memory (or a drawing surface) was not available */
};

/* Opens a RAW document with one started page on the printer and keeps it open on this thread.
 * 0: opened; 1: one is already open for this name on this thread (its job id is reported);
 * -1, -2, -3, -4. */
QUVLIB_API int32_t QuvStartDoc(const char* printerName, int32_t* jobId);
QUVLIB_API int32_t QuvStartDocW(const char16_t* printerName, int32_t* jobId);

/* Ends the page and the document this thread opened on the printer and releases it for printing.
 * Blocks for about 100 ms. 0: ended; 1: no document open for this name on this thread; -1. */
QUVLIB_API int32_t QuvEndDoc(const char* printerName);
QUVLIB_API int32_t QuvEndDocW(const char16_t* printerName);

/* Cancels the job of the document this thread opened on the printer. 0, 1 or -1 as QuvEndDoc. */
QUVLIB_API int32_t QuvCancelDoc(const char* printerName);
QUVLIB_API int32_t QuvCancelDocW(const char16_t* printerName);

/* Compiles a command script (hexadecimal byte pairs, "quoted text", <included file>) and sends
 * the bytes to the printer. 0, -2, -3, -4, -5, -6, -7, -13. */
QUVLIB_API int32_t QuvPrint(const char* printerName, const char* script, int32_t length, int32_t* jobId);
QUVLIB_API int32_t QuvPrintW(const char16_t* printerName, const char* script, int32_t length, int32_t* jobId);

/* Picture printing. The picture is the width x height rectangle at the origin (0, 0) of the
 * device context dc (see quvplatform/gdi.h for making one); it is copied, and every pixel becomes
 * one printer dot: dark (integer brightness (red + green + blue) / 3 of 139 or less) prints a dot,
 * light (140 or more) prints nothing. No scaling, dithering or rotation.
 *
 * The stream goes into the document this thread opened on the printer with QuvStartDoc, which
 * stays open (also after a failed write, with what was written); otherwise into a document of its
 * own named "QuvImagePrint Doc", which is ended on success and cancelled on any failure. *jobId
 * receives the job written to, on success only.
 *
 * Results: 0 sent; -1 dc is null (tested first); -30 width or height below 1, or beyond what the
 * printer commands can carry: a raster width above 2040 dots, a whole-picture raster height above
 * 65535 lines, a bit-image width above 65535 dots (refused before anything is sent, since the
 * counts would not fit their command bytes and the printer would print garbage); -31 no drawing
 * surface or memory for the copy, or the picture could not be copied out of dc (an invalid dc);
 * -2 the printer cannot be opened; -3 the document, -4 its page cannot be started; -13 a write to
 * the spooler failed. */

/* As ESC 'b' raster lines: one command for the whole picture (mode non-zero) or one command and
 * an ESC 'J' 0 feed per line (mode 0). */
QUVLIB_API int32_t QuvImagePrint(const char* printerName, HDC dc, int32_t width, int32_t height, int32_t mode,
                      int32_t* jobId);
QUVLIB_API int32_t QuvImagePrintW(const char16_t* printerName, HDC dc, int32_t width, int32_t height,
                       int32_t mode, int32_t* jobId);

/* As 24-dot ESC '*' '#' bit-image bands, each followed by an ESC 'J' 0 feed; a last band of fewer
 * than 24 rows prints no dots below the picture. */
QUVLIB_API int32_t QuvBitImagePrint(const char* printerName, HDC dc, int32_t width, int32_t height,
                         int32_t* jobId);
QUVLIB_API int32_t QuvBitImagePrintW(const char16_t* printerName, HDC dc, int32_t width, int32_t height,
                          int32_t* jobId);

/* Reads the printer's status word into *status (set to -1 first). 0: read; 1: read after
 * waking the port monitor with an empty job named "ReConnect" (the call then takes about one
 * second); -3, -5, -9, -11, -12. A null status location or a printer name of 256 characters or
 * more gives -14 and leaves *status alone.
 * The block is looked up under the name exactly as given: a name in other letter case opens the
 * printer but finds no block. */
QUVLIB_API int32_t QuvGetStatus(const char* printerName, int32_t* status);
QUVLIB_API int32_t QuvGetStatusW(const char16_t* printerName, int32_t* status);

/* Copies information record `number` (low 8 bits, 1..31) into data (at most 64 bytes: the
 * record's data length, no terminator added) and its trailing word into *value (may be null).
 * 0, -11, -12; -14 for a number outside 1..31, a null data buffer or a printer name of 256
 * characters or more. On a failure data and *value are not written. Sends nothing to the printer.
 * QuvGetInfomation is a second name of QuvGetInformation (the same function). */
QUVLIB_API int32_t QuvGetInformation(const char* printerName, int32_t number, uint8_t* data, int32_t* value);
QUVLIB_API int32_t QuvGetInfomation(const char* printerName, int32_t number, uint8_t* data, int32_t* value);
QUVLIB_API int32_t QuvGetInformationW(const char16_t* printerName, int32_t number, uint8_t* data,
                           int32_t* value);

#ifdef __cplusplus
}
#endif

#endif
