// quvprint status and quvprint info: the printer's status word and one information record,
// read through the library as an application reads them.
#include <QuvPrinterLib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "quvplatform/status_admin.h"
#include "quvprint.h"

namespace {

using namespace quvprint;

int Status(Context& ctx) {
  const std::string& printer = ctx.Printer();
  if (!ctx.args.empty()) throw Usage("unexpected argument '" + ctx.args.front() + "'");
  int32_t status = -1;
  int32_t r = QuvGetStatus(printer.c_str(), &status);
  // QUV_INFO counts as a result to show, not a failure; its line says which of the two happened.
  if (r != QUV_OK && r != QUV_INFO) return ReportFailure("QuvGetStatus", r);
  char word[16];
  // The cast gives %08x an unsigned value; "0x" plus eight digits plus NUL fits in 16 bytes.
  std::snprintf(word, sizeof word, "0x%08x", static_cast<uint32_t>(status));
  std::cout << "status\t" << word << '\n' << "result\t" << DescribeResult(r) << '\n';
  return 0;
}
QUVPRINT_COMMAND("status", "--printer NAME status", Status);

int Info(Context& ctx) {
  const std::string& printer = ctx.Printer();
  if (ctx.args.size() != 1) throw Usage(ctx.args.empty() ? "which record? (1 to 31)" : "one record number only");
  const std::string& text = ctx.args[0];
  char* end = nullptr;
  errno = 0;
  // Base 0 accepts decimal and 0x forms, and the range check keeps the cast to int32_t exact.
  // Numbers outside 1 to 31 are passed on for the library to judge.
  long n = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end || errno || n < INT32_MIN || n > INT32_MAX)
    throw Usage("bad record number '" + text + "'");
  uint8_t data[64] = {};
  int32_t value = 0;
  int32_t r = QuvGetInformation(printer.c_str(), static_cast<int32_t>(n), data, &value);
  if (r != QUV_OK) return ReportFailure("QuvGetInformation", r);
  // The library counts only the number's low 8 bits, and so does the record's length here.
  auto place = quv::spool::StatusRecordPlace(static_cast<int>(static_cast<uint32_t>(n) & 0xFF));
  // Two digits per byte, high nibble first: 0xA5 prints "a5". An unknown record place leaves the
  // data line empty.
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; place && i < place->length; ++i) {
    hex += kHex[data[i] >> 4];
    hex += kHex[data[i] & 15];
  }
  char word[16];
  std::snprintf(word, sizeof word, "0x%08x", static_cast<uint32_t>(value));
  std::cout << "data\t" << hex << '\n' << "value\t" << word << '\n';
  return 0;
}
QUVPRINT_COMMAND("info", "--printer NAME info K", Info);

}  // namespace
