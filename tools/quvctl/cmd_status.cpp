// quvctl status: shows and sets a printer's status block, as its port monitor would publish it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "quvctl.h"
#include "quvplatform/spool_admin.h"
#include "quvplatform/status_admin.h"

namespace {

using namespace quvctl;
namespace spool = quv::spool;

// A 32-bit word: signed decimal, or 0x followed by up to 8 hex digits (the bits as they stand).
int32_t ParseWord(const std::string& text, const char* what) {
  char* end = nullptr;
  // errno is cleared first because strtoll and strtoull only set it on an error.
  errno = 0;
  bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
  // Hex is parsed unsigned and must fit 32 bits; decimal is parsed signed and must fit int32. A
  // trailing character leaves end off the terminator and is refused.
  long long v = hex ? static_cast<long long>(std::strtoull(text.c_str(), &end, 16))
                    : std::strtoll(text.c_str(), &end, 10);
  bool ok = !text.empty() && *end == 0 && errno == 0 &&
            (hex ? (v >= 0 && v <= 0xFFFFFFFFLL) : (v >= INT32_MIN && v <= INT32_MAX));
  if (!ok) throw Usage(std::string("bad ") + what + " '" + text + "' (a 32-bit number, decimal or 0x...)");
  // Going through uint32_t maps 0xFFFFFFFF to -1, the same word as the decimal "-1".
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

std::string ParseHex(const std::string& text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // An odd digit count is refused first, so text[i + 1] always exists; "0aFF" gives two bytes.
  if (text.size() % 2) throw Usage("record data '" + text + "' is not whole bytes of hex");
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) throw Usage("record data '" + text + "' is not hex");
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string Hex(const std::string& bytes) {
  // Two lower-case digits per byte.
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string Word(const std::string& block, size_t at) {
  uint32_t v = 0;
  // Reads four bytes at offset at, least significant first; callers keep at + 4 within the block.
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<unsigned char>(block[at + static_cast<size_t>(i)])} << (8 * i);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

int Status(Args& a) {
  auto word = a.Option("--word");
  auto record = a.Option("--record");
  auto value = a.Option("--value");
  bool remove = a.Flag("--remove");
  // --remove-all is handled before the printer name is read, so it takes no name, and any other
  // option with it is refused.
  if (a.Flag("--remove-all")) {
    a.Done();
    if (word || record || value || remove) throw Usage("--remove-all goes alone");
    int n = quv::spool::RemoveAllStatusBlocks();
    std::cerr << "removed " << n << " status block" << (n == 1 ? "" : "s") << "\n";
    return 0;
  }
  auto name = a.Positional("printer name");
  std::optional<std::string> data;
  // --record takes a second positional, the data in hex.
  if (record) data = a.Positional("record data (hex)");
  a.Done();
  if ((word ? 1 : 0) + (record ? 1 : 0) + (remove ? 1 : 0) > 1)
    throw Usage("give at most one of --word, --record and --remove");
  if (value && !record) throw Usage("--value goes with --record");
  if (!spool::FindPrinter(name)) throw Failure("no printer named '" + name + "'");

  if (word) {
    spool::PublishStatusWord(name, ParseWord(*word, "status word"));
    return 0;
  }
  if (record) {
    long k = static_cast<long>(ParseNumber(*record, "record number"));
    auto place = spool::StatusRecordPlace(static_cast<int>(k));
    // StatusRecordPlace gives no place for an unknown number, and numbers above 31 are refused as
    // well.
    if (!place || k > 31) throw Usage("record numbers run from 1 to 31");
    std::string bytes = ParseHex(*data);
    // Data shorter than the record is accepted; only longer data is refused.
    if (bytes.size() > place->length)
      throw Usage("record " + std::to_string(k) + " holds " + std::to_string(place->length) + " bytes, not " +
                  std::to_string(bytes.size()));
    std::optional<int32_t> trailing;
    if (value) trailing = ParseWord(*value, "trailing word");
    spool::PublishRecord(name, static_cast<int>(k), bytes, trailing);
    return 0;
  }
  if (remove) {
    // A printer without a block is only a note on standard error, not a failure.
    if (!spool::RemoveStatusBlock(name)) std::cerr << "quvctl: '" << name << "' had no status block\n";
    return 0;
  }
  auto block = spool::ReadStatusBlock(name);
  if (!block) throw Failure("'" + name + "' has no status block (no job has been delivered to it yet)");
  // The size check keeps every substr and Word below inside the block.
  if (block->size() < spool::kStatusBlockSize)
    throw Failure("the status block of '" + name + "' is " + std::to_string(block->size()) + " bytes, not " +
                  std::to_string(spool::kStatusBlockSize));
  // The status word at offset 0, then one line per record with its bytes and the word that follows
  // them.
  std::cout << "word\t" << Word(*block, 0) << '\n';
  for (int k = 1; k <= 31; ++k) {
    auto place = *spool::StatusRecordPlace(k);
    std::cout << k << '\t' << Hex(block->substr(place.offset, place.length)) << '\t'
              << Word(*block, place.offset + place.length) << '\n';
  }
  return 0;
}
QUVCTL_COMMAND("status", "NAME [--word N | --record K HEX [--value N] | --remove] | --remove-all", Status);

}  // namespace
