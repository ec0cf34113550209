// QuvStartDoc, QuvEndDoc, QuvCancelDoc and their ANSI forms.
#include "documents.h"

#include <QuvPrinterLib.h>
#include <quvplatform/kernel.h>
#include <quvplatform/winspool.h>

#include <cstdio>

#include "ansi.h"
#include "document_table.h"

namespace quv::lib {

namespace {
// The document name for today: YYYYMMDD followed by "DOC", always 11 characters.
void DateDocumentName(char16_t (&out)[12]) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char text[16];
  std::snprintf(text, sizeof text, "%04u%02u%02uDOC", static_cast<unsigned>(t.wYear % 10000),
                static_cast<unsigned>(t.wMonth % 100), static_cast<unsigned>(t.wDay % 100));
  for (int i = 0; i < 12; ++i) out[i] = static_cast<char16_t>(text[i]);
}
}  // namespace

int32_t StartDocument(const char16_t* name, int32_t* jobId) {
  if (!HasThreadTable()) return QUV_ERR_NO_TABLE;
  // After the HasThreadTable check IsDocumentOpen gives only 0 or 1; an existing entry reports its
  // stored job id and nothing is opened again.
  if (IsDocumentOpen(name) != 0) {
    if (jobId) *jobId = OpenDocumentJobId(name);
    return QUV_INFO;
  }
  HANDLE printer = nullptr;
  // A null name or an unknown printer fails here, before anything needs undoing.
  if (!OpenPrinterW(name, &printer, nullptr)) return QUV_ERR_OPEN_PRINTER;
  char16_t docName[12];
  DateDocumentName(docName);
  char16_t raw[] = u"RAW";
  DOC_INFO_1W info{docName, nullptr, raw};
  DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
  if (job == 0) {
    ClosePrinter(printer);
    return QUV_ERR_START_DOC;
  }
  if (!StartPagePrinter(printer)) {
    // The document was already started, so it is ended before the handle is closed.
    EndDocPrinter(printer);
    ClosePrinter(printer);
    return QUV_ERR_START_PAGE;
  }
  // On failure AppendDocument leaves all four lists unchanged, so the job has no entry and is
  // cancelled here.
  if (!AppendDocument(name, printer, static_cast<int32_t>(job))) {
    // No code is defined for this; an open document nobody can reach must not stay behind.
    SetJobW(printer, job, 0, nullptr, JOB_CONTROL_CANCEL);
    ClosePrinter(printer);
    return QUV_ERR_NO_MEMORY;
  }
  if (jobId) *jobId = static_cast<int32_t>(job);
  return QUV_OK;
}

int32_t EndDocument(const char16_t* name) {
  if (!HasThreadTable()) return QUV_ERR_NO_TABLE;
  // Only a found entry passes, so OpenDocumentHandle below returns its stored handle.
  if (IsDocumentOpen(name) == 0) return QUV_INFO;
  HANDLE printer = OpenDocumentHandle(name);
  EndPagePrinter(printer);
  EndDocPrinter(printer);
  Sleep(100);
  ClosePrinter(printer);
  // The entry is removed last; DetachThread relies on each call shrinking the table.
  RemoveDocument(name);
  return QUV_OK;
}

int32_t CancelDocument(const char16_t* name) {
  if (!HasThreadTable()) return QUV_ERR_NO_TABLE;
  if (IsDocumentOpen(name) == 0) return QUV_INFO;
  HANDLE printer = OpenDocumentHandle(name);
  // The job id is read back from its decimal entry.
  SetJobW(printer, static_cast<DWORD>(OpenDocumentJobId(name)), 0, nullptr, JOB_CONTROL_CANCEL);
  Sleep(100);
  ClosePrinter(printer);
  RemoveDocument(name);
  return QUV_OK;
}

}  // namespace quv::lib

using namespace quv::lib;

extern "C" {

int32_t QuvStartDocW(const char16_t* printerName, int32_t* jobId) {
  // A table that cannot be made is reported by StartDocument's own HasThreadTable check as -1.
  EnsureThreadTable();
  return StartDocument(printerName, jobId);
}

int32_t QuvEndDocW(const char16_t* printerName) {
  EnsureThreadTable();
  return EndDocument(printerName);
}

int32_t QuvCancelDocW(const char16_t* printerName) {
  EnsureThreadTable();
  return CancelDocument(printerName);
}

int32_t QuvStartDoc(const char* printerName, int32_t* jobId) {
  // A null name stays null; a name the conversion refuses becomes the empty name.
  return WithWideName(printerName, [&](const char16_t* w) { return QuvStartDocW(w, jobId); });
}

int32_t QuvEndDoc(const char* printerName) {
  return WithWideName(printerName, [&](const char16_t* w) { return QuvEndDocW(w); });
}

int32_t QuvCancelDoc(const char* printerName) {
  return WithWideName(printerName, [&](const char16_t* w) { return QuvCancelDocW(w); });
}

}  // extern "C"
