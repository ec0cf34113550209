// The private device-mode sections that printer-driver plug-ins keep with a printer's settings.
// They live in their own table, keyed by the printer's sequence number, so a printer removed and
// added again under the same name does not inherit the old printer's settings.
#include <sqlite3.h>

#include "quvplatform/spool_admin.h"
#include "spool_db.h"

namespace quv::spool {

using namespace internal;

namespace {

const char* kTable =
    "CREATE TABLE IF NOT EXISTS printer_devmode("
    " printer_seq INTEGER PRIMARY KEY,"
    " data BLOB NOT NULL)";

int64_t PrinterSeq(Db& db, const std::string& printer) {
  Stmt s(db.handle(), "SELECT seq FROM printers WHERE key=?");
  s.Bind(1, PrinterKey(printer));
  if (!s.Step()) throw Error(ERROR_INVALID_PRINTER_NAME, "no printer named '" + printer + "'");
  return s.Int(0);
}

}  // namespace

std::optional<std::string> PrinterPrivateDevmode(const std::string& printer) {
  auto db = Db::Current();
  return db->Write([&]() -> std::optional<std::string> {
    db->Exec(kTable);
    int64_t seq = PrinterSeq(*db, printer);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db->handle(), "SELECT data FROM printer_devmode WHERE printer_seq=?", -1, &st, nullptr) !=
        SQLITE_OK)
      throw Error(ERROR_GEN_FAILURE, sqlite3_errmsg(db->handle()));
    sqlite3_bind_int64(st, 1, seq);
    std::optional<std::string> out;
    if (sqlite3_step(st) == SQLITE_ROW) {
      auto* p = static_cast<const char*>(sqlite3_column_blob(st, 0));
      out = p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, 0))) : std::string();
    }
    sqlite3_finalize(st);
    return out;
  });
}

void SetPrinterPrivateDevmode(const std::string& printer, const std::string& bytes) {
  auto db = Db::Current();
  db->Write([&] {
    db->Exec(kTable);
    int64_t seq = PrinterSeq(*db, printer);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db->handle(), "INSERT OR REPLACE INTO printer_devmode(printer_seq, data) VALUES(?, ?)", -1,
                           &st, nullptr) != SQLITE_OK)
      throw Error(ERROR_GEN_FAILURE, sqlite3_errmsg(db->handle()));
    sqlite3_bind_int64(st, 1, seq);
    sqlite3_bind_blob(st, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw Error(ERROR_GEN_FAILURE, sqlite3_errmsg(db->handle()));
  });
}

}  // namespace quv::spool
