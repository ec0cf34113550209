// The document a printing call writes into: the calling thread's open document for the printer
// name, or a document of the call's own. A document of its own is started by Choose, ended by
// Complete, and cancelled and closed when the call leaves without completing it, so nothing
// half-sent is printed.
#ifndef QUVPRINTERLIB_PRINT_TARGET_H
#define QUVPRINTERLIB_PRINT_TARGET_H

#include <QuvPrinterLib.h>
#include <quvplatform/winspool.h>

#include <cstdint>

#include "document_table.h"

namespace quv::lib {

class PrintTarget {
 public:
  PrintTarget() = default;
  PrintTarget(const PrintTarget&) = delete;
  PrintTarget& operator=(const PrintTarget&) = delete;
  ~PrintTarget() {
    if (own_ && printer_) {
      SetJobW(printer_, job_, 0, nullptr, JOB_CONTROL_CANCEL);
      ClosePrinter(printer_);
    }
  }

  // Takes the thread's open document for the name, or starts a RAW document of its own named
  // documentName with one page. Returns QUV_OK, QUV_ERR_OPEN_PRINTER, QUV_ERR_START_DOC (printer
  // closed) or QUV_ERR_START_PAGE (the job is cancelled when the target goes).
  // A thread without a table (-1) cannot have opened a document, so it gets one of its own like a
  // thread that has none open.
  int32_t Choose(const char16_t* name, const char16_t* documentName) {
    if (IsDocumentOpen(name) > 0) {
      printer_ = OpenDocumentHandle(name);
      job_ = static_cast<DWORD>(OpenDocumentJobId(name));
      return QUV_OK;
    }
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name, &printer, nullptr)) return QUV_ERR_OPEN_PRINTER;
    char16_t raw[] = u"RAW";
    DOC_INFO_1W info{const_cast<LPWSTR>(documentName), nullptr, raw};
    DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
    if (job == 0) {
      ClosePrinter(printer);
      return QUV_ERR_START_DOC;
    }
    own_ = true;
    printer_ = printer;
    job_ = job;
    if (!StartPagePrinter(printer)) return QUV_ERR_START_PAGE;
    return QUV_OK;
  }

  // One WritePrinter call; the count the spooler reports as written is not examined.
  bool Write(const void* bytes, DWORD count) {
    DWORD written = 0;
    return WritePrinter(printer_, const_cast<void*>(bytes), count, &written) != 0;
  }
  bool WriteByte(uint8_t b) { return Write(&b, 1); }

  // Ends a document of its own; the thread's open document stays open.
  void Complete() {
    if (!own_) return;
    EndPagePrinter(printer_);
    EndDocPrinter(printer_);
    ClosePrinter(printer_);
    printer_ = nullptr;
  }

  int32_t JobId() const { return static_cast<int32_t>(job_); }

 private:
  HANDLE printer_ = nullptr;
  DWORD job_ = 0;
  bool own_ = false;
};

}  // namespace quv::lib

#endif
