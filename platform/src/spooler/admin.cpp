// Administration of the embedded spool (printers, ports, jobs).
#include <fstream>
#include <iterator>

#include "ports.h"
#include "quvplatform/spool_admin.h"
#include "quvplatform/winspool.h"
#include "spool_db.h"
#include "status_block.h"

namespace quv::spool {

using namespace internal;

// Any value outside the four named states yields "?" rather than a null pointer.
const char* ToString(JobState s) {
  switch (s) {
    case JobState::Spooling: return "spooling";
    case JobState::Completed: return "completed";
    case JobState::Cancelled: return "cancelled";
    case JobState::Abandoned: return "abandoned";
  }
  return "?";
}

void ValidatePort(const std::string& port) { CheckPort(port); }

// Everything that needs no database is checked first, so a bad name, an empty driver or a bad port
// fails before the store is touched.
void AddPrinter(const PrinterInfo& printer) {
  if (printer.name.empty() || printer.name.find_first_of(",\\") != std::string::npos)
    throw Error(ERROR_INVALID_PRINTER_NAME, "invalid printer name '" + printer.name +
                                                "' (empty, or holds a comma or backslash)");
  if (printer.driver.empty()) throw Error(ERROR_INVALID_PARAMETER, "a printer needs a driver name");
  CheckPort(printer.port);
  auto db = Db::Current();
  db->Write([&] {
    Stmt exists(db->handle(), "SELECT name FROM printers WHERE key=?");
    // Existence is tested by PrinterKey, not by the raw name, so a name that maps to an existing
    // key is refused, and the message quotes the name already stored.
    exists.Bind(1, PrinterKey(printer.name));
    if (exists.Step())
      throw Error(ERROR_PRINTER_ALREADY_EXISTS, "printer '" + exists.Text(0) + "' already exists");
    Stmt(db->handle(), "INSERT INTO printers(key, name, driver, port, attributes) VALUES(?,?,?,?,?)")
        .Bind(1, PrinterKey(printer.name))
        .Bind(2, printer.name)
        .Bind(3, printer.driver)
        .Bind(4, printer.port)
        .Bind(5, printer.attributes)
        .Run();
    // A block left by an earlier printer of the name (or an earlier root at this path) must not
    // pass for this printer's: it has none until its first job is delivered.
    RemoveBlock(db->root(), printer.name);
  });
}

void RemovePrinter(const std::string& name) {
  auto db = Db::Current();
  db->Write([&] {
    // The stored name is fetched before the delete so that RemoveBlock gets the name as the
    // printer was added, not as the caller spelled it.
    std::string stored;
    {
      Stmt s(db->handle(), "SELECT name FROM printers WHERE key=?");
      s.Bind(1, PrinterKey(name));
      if (s.Step()) stored = s.Text(0);
    }
    Stmt(db->handle(), "DELETE FROM printers WHERE key=?").Bind(1, PrinterKey(name)).Run();
    // No deleted row means no such printer; the throw comes before RemoveBlock, so the still empty
    // stored name is never used.
    if (sqlite3_changes(db->handle()) == 0)
      throw Error(ERROR_INVALID_PRINTER_NAME, "no printer named '" + name + "'");
    RemoveBlock(db->root(), stored);
  });
}

namespace {
// Column positions follow the SELECT lists in ListPrinters and FindPrinter: name, driver, port,
// attributes.
PrinterInfo RowToPrinter(Stmt& s) {
  return PrinterInfo{s.Text(0), s.Text(1), s.Text(2), static_cast<DWORD>(s.Int(3))};
}
}  // namespace

std::vector<PrinterInfo> ListPrinters() {
  auto db = Db::Current();
  return db->Read([&] {
    std::vector<PrinterInfo> out;
    Stmt s(db->handle(), "SELECT name, driver, port, attributes FROM printers ORDER BY seq");
    while (s.Step()) out.push_back(RowToPrinter(s));
    return out;
  });
}

std::optional<PrinterInfo> FindPrinter(const std::string& name) {
  auto db = Db::Current();
  return db->Read([&]() -> std::optional<PrinterInfo> {
    Stmt s(db->handle(), "SELECT name, driver, port, attributes FROM printers WHERE key=?");
    s.Bind(1, PrinterKey(name));
    if (!s.Step()) return std::nullopt;
    return RowToPrinter(s);
  });
}

void SetOffline(const std::string& name, bool offline) {
  auto db = Db::Current();
  db->Write([&] {
    // Offline is bit 1024 of attributes and only that bit changes: 3 becomes 1027 going offline,
    // and 1027 becomes 3 coming back.
    Stmt(db->handle(),
         offline ? "UPDATE printers SET attributes = attributes | 1024 WHERE key=?"
                 : "UPDATE printers SET attributes = attributes & ~1024 WHERE key=?")
        .Bind(1, PrinterKey(name))
        .Run();
    if (sqlite3_changes(db->handle()) == 0)
      throw Error(ERROR_INVALID_PRINTER_NAME, "no printer named '" + name + "'");
  });
  // Delivery is tried only when the printer comes back online, and only after Write has returned.
  if (!offline) Deliver(*db);
}

// Ends in a space so that the WHERE or ORDER BY clause appended to it stays a separate word.
static const char* kJobColumns =
    "SELECT id, printer, document, datatype, state, bytes, delivery, submitted FROM jobs ";

std::vector<JobInfo> ListJobs(const std::optional<std::string>& printer) {
  auto db = Db::Current();
  // Write, not Read, because ReapAbandoned runs first in the same call and the query then sees its
  // result.
  return db->Write([&] {
    ReapAbandoned(*db);
    std::vector<JobInfo> out;
    std::string sql = std::string(kJobColumns) + (printer ? "WHERE printer_key=? " : "") + "ORDER BY id";
    Stmt s(db->handle(), sql.c_str());
    // Bound only when the WHERE clause was added, since without a printer the statement has no
    // parameter.
    if (printer) s.Bind(1, PrinterKey(*printer));
    while (s.Step()) out.push_back(RowToJob(s));
    return out;
  });
}

std::optional<JobInfo> FindJob(DWORD id) {
  auto db = Db::Current();
  return db->Write([&]() -> std::optional<JobInfo> {
    ReapAbandoned(*db);
    std::string sql = std::string(kJobColumns) + "WHERE id=?";
    Stmt s(db->handle(), sql.c_str());
    s.Bind(1, id);
    if (!s.Step()) return std::nullopt;
    return RowToJob(s);
  });
}

std::string JobData(DWORD id) {
  // FindJob comes first both to refuse an unknown id and to know the job's state if its file
  // cannot be opened.
  auto job = FindJob(id);
  if (!job) throw Error(ERROR_INVALID_PARAMETER, "no job " + std::to_string(id));
  auto db = Db::Current();
  std::ifstream in(db->JobFile(id), std::ios::binary);
  if (!in) {
    // A cancelled job's data was discarded; an abandoned one may have died before it had any.
    if (job->state == JobState::Cancelled || job->state == JobState::Abandoned) return {};
    throw Error(ERROR_FILE_NOT_FOUND, "the data of job " + std::to_string(id) + " is missing");
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int PurgeJobs() {
  auto db = Db::Current();
  // The ids are selected with the same condition as the delete and in the same Write call, so they
  // name the removed rows; spooling jobs, and completed ones whose delivery is not 2, stay.
  std::vector<DWORD> gone = db->Write([&] {
    ReapAbandoned(*db);
    std::vector<DWORD> ids;
    Stmt s(db->handle(),
           "SELECT id FROM jobs WHERE state IN ('cancelled','abandoned') OR "
           "(state='completed' AND delivery=2)");
    while (s.Step()) ids.push_back(static_cast<DWORD>(s.Int(0)));
    Stmt(db->handle(),
         "DELETE FROM jobs WHERE state IN ('cancelled','abandoned') OR (state='completed' AND delivery=2)")
        .Run();
    return ids;
  });
  // Files go after the records: a crash in between leaves only orphan files, never a record
  // without its data.
  for (DWORD id : gone) {
    std::error_code ec;
    // A file already gone is ignored through ec, so the count returned is of records removed, not
    // of files.
    std::filesystem::remove(db->JobFile(id), ec);
  }
  return static_cast<int>(gone.size());
}

int DeliverPending() { return Deliver(*Db::Current()); }

}  // namespace quv::spool
