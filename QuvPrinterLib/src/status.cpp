// QuvGetStatus and QuvGetInformation: the printer's status word and information records, read
// from the status block its port monitor publishes. The library only reads the block.
#include <QuvPrinterLib.h>
#include <quvplatform/kernel.h>
#include <quvplatform/memory.h>
#include <quvplatform/winspool.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "ansi.h"
#include "document_table.h"

namespace quv::lib {
namespace {

// Where each information record lies: offset of its data counted from the end of the status
// word, and the data's length; its trailing word follows the data directly.
struct InformationEntry {
  uint16_t offset;
  uint16_t length;
};

constexpr InformationEntry kInformationTable[31] = {
    {0, 4},    {8, 32},   {44, 8},   {56, 8},   {68, 4},   {76, 4},   {84, 4},   {92, 4},
    {100, 16}, {120, 16}, {140, 64}, {208, 32}, {244, 32}, {280, 32}, {316, 16}, {336, 16},
    {356, 16}, {376, 16}, {396, 8},  {408, 8},  {420, 8},  {432, 8},  {444, 8},  {456, 4},
    {464, 4},  {472, 4},  {480, 4},  {488, 2},  {494, 2},  {500, 2},  {506, 2}};

constexpr size_t kStatusWordSize = 4;
constexpr size_t kBlockSize = 516;

constexpr bool TableChains() {
  size_t next = 0;
  for (const auto& e : kInformationTable) {
    if (e.offset != next) return false;
    next = e.offset + e.length + 4u;
  }
  return kStatusWordSize + next == kBlockSize;
}
static_assert(TableChains(), "each record starts where the previous trailing word ends; the last ends at 516");

constexpr size_t kMaxPrinterName = 255;
constexpr size_t kBlockNameCapacity = 1024;

// "Global\SHMEM/" + printer name + "/monitor/status" into out; false for a name longer than the
// 255 characters a block name may carry. A null name yields a name no monitor publishes.
bool BuildBlockName(const char16_t* printer, char16_t (&out)[kBlockNameCapacity]) {
  static constexpr char16_t kPrefix[] = u"Global\\SHMEM/";
  static constexpr char16_t kSuffix[] = u"/monitor/status";
  size_t len = 0;
  if (printer) {
    while (printer[len]) {
      if (++len > kMaxPrinterName) return false;
    }
  }
  char16_t* p = out;
  auto put = [&](const char16_t* s, size_t n) {
    std::memcpy(p, s, n * sizeof(char16_t));
    p += n;
  };
  put(kPrefix, std::size(kPrefix) - 1);
  if (len) put(printer, len);
  put(kSuffix, std::size(kSuffix) - 1);
  *p = 0;
  return true;
}

// Each guard releases its object once, on every path.
class PrinterGuard {
 public:
  HANDLE* out() { return &h_; }
  HANDLE get() const { return h_; }
  void Close() {
    if (h_) ClosePrinter(h_);
    h_ = nullptr;
  }
  ~PrinterGuard() { Close(); }

 private:
  HANDLE h_ = nullptr;
};

class MappingGuard {
 public:
  explicit MappingGuard(HANDLE h) : h_(h) {}
  ~MappingGuard() { Reset(nullptr); }
  void Reset(HANDLE h) {
    if (h_) CloseHandle(h_);
    h_ = h;
  }
  MappingGuard(const MappingGuard&) = delete;
  MappingGuard& operator=(const MappingGuard&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

class ViewGuard {
 public:
  explicit ViewGuard(const void* p) : p_(static_cast<const unsigned char*>(p)) {}
  ~ViewGuard() {
    if (p_) UnmapViewOfFile(p_);
  }
  ViewGuard(const ViewGuard&) = delete;
  ViewGuard& operator=(const ViewGuard&) = delete;
  const unsigned char* get() const { return p_; }

 private:
  const unsigned char* p_;
};

HANDLE OpenBlock(const char16_t* blockName) { return OpenFileMappingW(FILE_MAP_READ, FALSE, blockName); }

// Reads the printer's level-2 information in two steps; false when a step fails.
// *offline receives whether the printer is set to work offline.
bool ReadOffline(HANDLE printer, bool* offline) {
  DWORD needed = 0;
  if (!GetPrinterW(printer, 2, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return false;
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[needed ? needed : 1]);
  if (!buffer) return false;
  if (!GetPrinterW(printer, 2, buffer.get(), needed, &needed)) return false;
  DWORD attributes;
  std::memcpy(&attributes, buffer.get() + offsetof(PRINTER_INFO_2W, Attributes), sizeof attributes);
  *offline = (attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
  return true;
}

int32_t ReadUnaligned32(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

int32_t GetStatus(const char16_t* printerName, int32_t* status) {
  if (!status) return QUV_ERR_ARGUMENT;
  char16_t blockName[kBlockNameCapacity];
  if (!BuildBlockName(printerName, blockName)) return QUV_ERR_ARGUMENT;
  *status = -1;

  PrinterGuard printer;
  if (!OpenPrinterW(printerName, printer.out(), nullptr)) return QUV_ERR_STATUS_OPEN_PRINTER;
  bool offline = false;
  if (!ReadOffline(printer.get(), &offline)) return QUV_ERR_PRINTER_INFO;
  // An offline printer is not woken and its block is not looked at.
  if (offline) return QUV_ERR_OFFLINE;

  int32_t result = QUV_OK;
  MappingGuard block(OpenBlock(blockName));
  if (!block) {
    // The monitor publishes once the spooler hands it a job for the printer: send an empty one,
    // once, and give the monitor a second.
    char16_t docName[] = u"ReConnect";
    char16_t raw[] = u"RAW";
    DOC_INFO_1W info{docName, nullptr, raw};
    if (StartDocPrinterW(printer.get(), 1, reinterpret_cast<LPBYTE>(&info)) == 0)
      return QUV_ERR_PRINTER_INFO;
    EndDocPrinter(printer.get());
    Sleep(1000);
    printer.Close();
    block.Reset(OpenBlock(blockName));
    if (!block) return QUV_ERR_NO_STATUS_BLOCK;
    result = QUV_INFO;
  }
  printer.Close();

  ViewGuard view(MapViewOfFile(block.get(), FILE_MAP_READ, 0, 0, kStatusWordSize));
  if (!view.get()) return QUV_ERR_MAP;
  *status = ReadUnaligned32(view.get());
  return result;
}

int32_t GetInformation(const char16_t* printerName, int32_t number, uint8_t* data, int32_t* value) {
  const unsigned n = static_cast<uint32_t>(number) & 0xFFu;
  if (n < 1 || n > std::size(kInformationTable) || !data) return QUV_ERR_ARGUMENT;
  char16_t blockName[kBlockNameCapacity];
  if (!BuildBlockName(printerName, blockName)) return QUV_ERR_ARGUMENT;

  MappingGuard block(OpenBlock(blockName));
  if (!block) return QUV_ERR_NO_STATUS_BLOCK;
  ViewGuard view(MapViewOfFile(block.get(), FILE_MAP_READ, 0, 0, kBlockSize));
  if (!view.get()) return QUV_ERR_MAP;

  const InformationEntry& e = kInformationTable[n - 1];
  const unsigned char* record = view.get() + kStatusWordSize + e.offset;
  std::memcpy(data, record, e.length);
  if (value) *value = ReadUnaligned32(record + e.length);
  return QUV_OK;
}

}  // namespace quv::lib

using namespace quv::lib;

extern "C" {

int32_t QuvGetStatusW(const char16_t* printerName, int32_t* status) {
  EnsureThreadTable();
  return GetStatus(printerName, status);
}

int32_t QuvGetInformationW(const char16_t* printerName, int32_t number, uint8_t* data, int32_t* value) {
  EnsureThreadTable();
  return GetInformation(printerName, number, data, value);
}

int32_t QuvGetStatus(const char* printerName, int32_t* status) {
  return WithWideName(printerName, [&](const char16_t* w) { return QuvGetStatusW(w, status); });
}

int32_t QuvGetInformation(const char* printerName, int32_t number, uint8_t* data, int32_t* value) {
  return WithWideName(printerName, [&](const char16_t* w) { return QuvGetInformationW(w, number, data, value); });
}

// The export's second name: the same entry point, not a copy of it.
int32_t QuvGetInfomation(const char* printerName, int32_t number, uint8_t* data, int32_t* value)
    __attribute__((alias("QuvGetInformation")));

}  // extern "C"
