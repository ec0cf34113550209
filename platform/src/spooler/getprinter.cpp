// Linux implementation of GetPrinterW on the embedded spool.
#include <cstring>
#include <vector>

#include "printer_handle.h"
#include "quvplatform/kernel.h"
#include "quvplatform/machine.h"
#include "quvplatform/testing.h"
#include "quvplatform/winspool.h"
#include "spool_db.h"

namespace quv::spool::internal {
namespace {

// The printer's row as read from the spool, copied out of the statement before Fill lays it into
// the caller's buffer.
struct PrinterRow {
  std::u16string name, port, driver;
  DWORD attributes = 0;
  DWORD jobs = 0;
};

// Packs the structure and its strings into one block, strings right after the structure.
class Packer {
 public:
  // Strings start right after the structure, so the first Add places its string at offset
  // sizeof(PRINTER_INFO_2W).
  explicit Packer(LPBYTE base) : base_(base), next_(sizeof(PRINTER_INFO_2W)) {}
  // Advances the offset even without a buffer, so a pass with a null base only measures. Each
  // string takes its length plus one terminating WCHAR.
  LPWSTR Add(std::u16string_view s) {
    size_t at = next_;
    next_ += (s.size() + 1) * sizeof(WCHAR);
    if (!base_) return nullptr;
    auto* dst = reinterpret_cast<WCHAR*>(base_ + at);
    std::memcpy(dst, s.data(), s.size() * sizeof(WCHAR));
    dst[s.size()] = 0;
    return dst;
  }
  // Total bytes used so far, the structure included.
  size_t size() const { return next_; }

 private:
  LPBYTE base_;
  size_t next_;
};

// Runs twice per status read (size, then contents), so its statement stays prepared.
constexpr const char* kPrinterQuery =
    "SELECT name, port, driver, attributes, (SELECT COUNT(*) FROM jobs WHERE printer_key=?1 AND "
    "(state='spooling' OR (state='completed' AND delivery<>2))) FROM printers WHERE key=?1";

// Converts the UTF-8 column to UTF-16 using its byte count; a NULL column gives an empty string.
std::u16string Column(sqlite3_stmt* st, int col) {
  auto* p = sqlite3_column_text(st, col);
  return p ? quv::FromUtf8(std::string_view(reinterpret_cast<const char*>(p),
                                            static_cast<size_t>(sqlite3_column_bytes(st, col))))
           : std::u16string();
}

// With a null out this only sums the size; the caller checks its buffer against it and calls again
// with the buffer. For name "P1", port "none" and driver "D" the ten strings take
// 3+1+5+2+1+1+1+1+4+1 = 20 WCHARs after the structure. The structure is copied in last, over the
// front of the block that the strings skipped.
size_t Fill(const PrinterRow& r, LPBYTE out) {
  PRINTER_INFO_2W info{};
  Packer pack(out);
  info.pServerName = nullptr;
  info.pPrinterName = pack.Add(r.name);
  info.pShareName = pack.Add(u"");
  info.pPortName = pack.Add(r.port);
  info.pDriverName = pack.Add(r.driver);
  info.pComment = pack.Add(u"");
  info.pLocation = pack.Add(u"");
  info.pSepFile = pack.Add(u"");
  info.pPrintProcessor = pack.Add(u"");
  info.pDatatype = pack.Add(u"RAW");
  info.pParameters = pack.Add(u"");
  info.Attributes = r.attributes;
  info.Priority = 1;
  info.cJobs = r.jobs;
  if (out) std::memcpy(out, &info, sizeof info);
  return pack.size();
}

}  // namespace
}  // namespace quv::spool::internal

using namespace quv::spool::internal;

extern "C" {

BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  // Sets the last error only on failure, and logs every outcome to the test recorder while it is
  // recording.
  auto result = [&](bool ok, DWORD e = 0) {
    if (!ok) SetLastError(e);
    if (quv::testing::Recording())
      quv::testing::Record({"GetPrinterW", reinterpret_cast<uintptr_t>(hPrinter), 0, cbBuf, ok, {}});
    return ok ? TRUE : FALSE;
  };
  // An injected test failure comes before any argument check.
  if (auto e = quv::testing::ShouldFail("GetPrinterW")) return result(false, *e);
  std::string key;
  // Also fills key, which the query binds below.
  auto db = PrinterOfHandle(hPrinter, key);
  if (!db) return result(false, ERROR_INVALID_HANDLE);
  if (!pcbNeeded) return result(false, ERROR_INVALID_PARAMETER);
  if (Level != 2) return result(false, ERROR_INVALID_LEVEL);
  PrinterRow row;
  try {
    bool found = db->Read([&] {
      sqlite3_stmt* st = db->Cached(kPrinterQuery);
      // Resets the cached statement and drops its binding on every way out, a throw included. The
      // next call then finds the statement ready, and nothing keeps pointing at key.
      struct Done {
        sqlite3_stmt* st;
        ~Done() {
          sqlite3_reset(st);
          sqlite3_clear_bindings(st);
        }
      } done{st};
      // One binding serves both uses of ?1. SQLITE_STATIC holds because key outlives the step and
      // Done clears the binding.
      sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      int rc = sqlite3_step(st);
      // No row means the printer was deleted after the handle was opened.
      if (rc == SQLITE_DONE) return false;
      if (rc != SQLITE_ROW)
        throw quv::spool::Error(ERROR_GEN_FAILURE, std::string("spool database: ") + sqlite3_errmsg(db->handle()));
      row.name = Column(st, 0);
      row.port = Column(st, 1);
      row.driver = Column(st, 2);
      row.attributes = static_cast<DWORD>(sqlite3_column_int64(st, 3));
      // Counts jobs still spooling, or completed but not yet delivered (delivery 0 or 1).
      row.jobs = static_cast<DWORD>(sqlite3_column_int64(st, 4));
      return true;
    });
    if (!found) return result(false, ERROR_PRINTER_DELETED);
  } catch (const quv::spool::Error& e) {
    return result(false, e.code());
  }
  // First pass only measures. pcbNeeded is set even when the buffer is too small, so a caller can
  // size its buffer and call again.
  size_t need = Fill(row, nullptr);
  *pcbNeeded = static_cast<DWORD>(need);
  if (!pPrinter || cbBuf < need) return result(false, ERROR_INSUFFICIENT_BUFFER);
  Fill(row, pPrinter);
  return result(true);
}

}  // extern "C"
