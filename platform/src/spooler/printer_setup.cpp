// Linux implementation of the setup calls (list, inspect and remove printers and drivers) on the
// embedded spool.
#include "quvplatform/printer_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "../ansi_text.h"
#include "printer_handles.h"
#include "quvplatform/kernel.h"
#include "quvplatform/machine.h"
#include "quvplatform/spool_services.h"
#include "quvplatform/testing.h"
#include "spool_db.h"

namespace quv::spool::internal {

// A desired access of 0 gives PRINTER_ACCESS_USE alone; any other rights pass through as asked.
DWORD GrantedAccess(DWORD desired) { return desired | PRINTER_ACCESS_USE; }

// Real uid 0 always qualifies. Otherwise the caller must own root/spool. A spool that cannot be
// inspected for a reason other than absence denies. With no spool yet, the owner of the root
// itself qualifies.
bool SpoolAdministrator() {
  uid_t me = getuid();
  if (me == 0) return true;
  const auto root = MachineRoot();
  struct stat st{};
  if (stat((root / "spool").c_str(), &st) == 0) return st.st_uid == me;
  if (errno != ENOENT) return false;
  return stat(root.c_str(), &st) == 0 && st.st_uid == me;  // no spool yet: whose root is it?
}

namespace {

// Sets the last error and returns FALSE, for one-line failure returns.
BOOL Fail(DWORD e) {
  SetLastError(e);
  return FALSE;
}

// A name with no ANSI form becomes an empty string.
std::string Ansi(const std::string& utf8) { return quv::internal::Utf8ToAnsi(utf8).value_or(""); }

// Lays records of type T and their strings into the caller's buffer: records first, strings after.
class Packer {
 public:
  // Does no bounds check: the caller must first make sure the buffer holds recordBytes plus every
  // string with its terminator.
  Packer(LPBYTE buf, size_t recordBytes) : buf_(buf), next_(recordBytes) {}
  // Copies the terminator too, so each string takes size + 1 bytes.
  LPSTR Put(const std::string& s) {
    LPSTR at = reinterpret_cast<LPSTR>(buf_ + next_);
    std::memcpy(at, s.c_str(), s.size() + 1);
    next_ += s.size() + 1;
    return at;
  }

 private:
  LPBYTE buf_;
  size_t next_;
};

// Compares case-folded, so "windows x64" matches "Windows x64".
bool KnownEnvironment(const std::string& env) {
  static const char* const kEnvironments[] = {"Windows x64", "Windows NT x86", "Windows ARM64",
                                              "Windows IA64", "Windows 4.0"};
  auto f = ToUtf8(FoldCase(FromUtf8(env)));
  for (const char* e : kEnvironments)
    if (f == ToUtf8(FoldCase(FromUtf8(e)))) return true;
  return false;
}

}  // namespace
}  // namespace quv::spool::internal

using namespace quv::spool::internal;
using quv::spool::Error;

extern "C" {

BOOL EnumPrintersA(DWORD flags, LPSTR pName, DWORD level, LPBYTE pPrinterEnum, DWORD cbBuf,
                   LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (auto e = quv::testing::ShouldFail("EnumPrintersA")) return Fail(*e);
  // Both counters are zeroed next, so every later failure reports 0 needed and 0 returned.
  if (!pcbNeeded || !pcReturned) return Fail(ERROR_INVALID_PARAMETER);
  *pcbNeeded = 0;
  *pcReturned = 0;
  // Only the local machine is served; any non-empty server name is refused.
  if (pName && *pName) return Fail(ERROR_INVALID_NAME);
  if (level != 4) return Fail(ERROR_INVALID_LEVEL);
  // Flags naming neither local printers nor connections succeed with nothing returned.
  if (!(flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS))) return TRUE;  // nothing asked for
  try {
    auto db = Db::Current();
    if (!SpoolerRunningIn(*db)) return Fail(RPC_S_SERVER_UNAVAILABLE);
    std::vector<std::pair<std::string, DWORD>> printers;
    if (flags & PRINTER_ENUM_LOCAL) {
      // Printers come in creation order, since seq grows with each insert.
      printers = db->Read([&] {
        std::vector<std::pair<std::string, DWORD>> out;
        Stmt s(db->handle(), "SELECT name, attributes FROM printers ORDER BY seq");
        while (s.Step()) out.emplace_back(Ansi(s.Text(0)), static_cast<DWORD>(s.Int(1)));
        return out;
      });
    }
    // Records come first, then each ANSI name with its terminator. Two printers "A" and "BC" need
    // 2*sizeof(PRINTER_INFO_4A) + 2 + 3 bytes.
    size_t need = printers.size() * sizeof(PRINTER_INFO_4A);
    for (auto& p : printers) need += p.first.size() + 1;
    *pcbNeeded = static_cast<DWORD>(need);
    // With PRINTER_ENUM_CONNECTIONS alone the list is empty and need is 0, so a null buffer
    // succeeds with nothing returned.
    if (need > cbBuf || (!pPrinterEnum && need > 0)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto* rec = reinterpret_cast<PRINTER_INFO_4A*>(pPrinterEnum);
    Packer pack(pPrinterEnum, printers.size() * sizeof(PRINTER_INFO_4A));
    for (size_t i = 0; i < printers.size(); ++i) {
      rec[i].pPrinterName = pack.Put(printers[i].first);
      rec[i].pServerName = nullptr;
      // Every printer here is local, so that bit is added to the stored attributes.
      rec[i].Attributes = printers[i].second | PRINTER_ATTRIBUTE_LOCAL;
    }
    *pcReturned = static_cast<DWORD>(printers.size());
    return TRUE;
  } catch (const Error& e) {
    return Fail(e.code());
  }
}

BOOL OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, PRINTER_DEFAULTSA* pDefault) {
  if (auto e = quv::testing::ShouldFail("OpenPrinterA")) return Fail(*e);
  if (!pPrinterName || !phPrinter) return Fail(ERROR_INVALID_PARAMETER);
  // A name that cannot be converted comes out empty.
  auto toWide = [](LPCSTR s) { return quv::FromUtf8(quv::internal::AnsiToUtf8(s).value_or("")); };
  std::u16string name = toWide(pPrinterName);
  // Empty output from non-empty input means the conversion failed. An empty input is passed on as
  // it is.
  if (name.empty() && *pPrinterName) return Fail(ERROR_INVALID_PRINTER_NAME);
  // datatype holds the converted text until OpenPrinterW returns, since wide.pDatatype points into
  // it.
  std::u16string datatype;
  PRINTER_DEFAULTSW wide{};
  if (pDefault) {
    if (pDefault->pDatatype) {
      datatype = toWide(pDefault->pDatatype);
      wide.pDatatype = datatype.data();
    }
    wide.pDevMode = pDefault->pDevMode;
    wide.DesiredAccess = pDefault->DesiredAccess;
  }
  return OpenPrinterW(name.c_str(), phPrinter, pDefault ? &wide : nullptr);
}

BOOL GetPrinterA(HANDLE hPrinter, DWORD level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  if (auto e = quv::testing::ShouldFail("GetPrinterA")) return Fail(*e);
  // Gives the database, key and granted access; null for anything that is not an open printer.
  auto h = HandleDetails(hPrinter);
  if (!h) return Fail(ERROR_INVALID_HANDLE);
  if (!pcbNeeded) return Fail(ERROR_INVALID_PARAMETER);
  if (level != 2) return Fail(ERROR_INVALID_LEVEL);
  try {
    // A stopped spooler is reported the way the platform reports a service it cannot reach.
    if (!SpoolerRunningIn(*h->db)) return Fail(RPC_S_SERVER_UNAVAILABLE);
    struct Row {
      std::string name, driver, port;
      DWORD attributes = 0, jobs = 0;
    };
    // Reads the printer row and its pending job count in one read, so both come from the same
    // state of the spool.
    auto row = h->db->Read([&]() -> std::optional<Row> {
      Stmt s(h->db->handle(), "SELECT name, driver, port, attributes FROM printers WHERE key=?");
      s.Bind(1, h->key);
      if (!s.Step()) return std::nullopt;
      Row r{s.Text(0), s.Text(1), s.Text(2), static_cast<DWORD>(s.Int(3)), 0};
      Stmt j(h->db->handle(),
             "SELECT COUNT(*) FROM jobs WHERE printer_key=? AND "
             "(state='spooling' OR (state='completed' AND delivery<>2))");
      j.Bind(1, h->key);
      if (j.Step()) r.jobs = static_cast<DWORD>(j.Int(0));
      return r;
    });
    if (!row) return Fail(ERROR_INVALID_PRINTER_NAME);  // deleted since it was opened
    const std::string name = Ansi(row->name), driver = Ansi(row->driver), port = Ansi(row->port);
    const std::string empty, processor = "winprint", datatype = "RAW";
    // The structure plus eight strings with their terminators. For name "P", port "none" and
    // driver "D" that is sizeof(PRINTER_INFO_2A) + 2+1+5+2+1+1+9+4 = 25 more bytes. pSepFile and
    // pParameters stay null from info{}.
    size_t need = sizeof(PRINTER_INFO_2A);
    for (const std::string* s : {&name, &empty, &port, &driver, &empty, &empty, &processor, &datatype})
      need += s->size() + 1;
    *pcbNeeded = static_cast<DWORD>(need);
    if (!pPrinter || cbBuf < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    PRINTER_INFO_2A info{};
    // Strings are laid behind the space of the structure, which memcpy fills last.
    Packer pack(pPrinter, sizeof info);
    info.pPrinterName = pack.Put(name);
    info.pShareName = pack.Put(empty);
    info.pPortName = pack.Put(port);
    info.pDriverName = pack.Put(driver);
    info.pComment = pack.Put(empty);
    info.pLocation = pack.Put(empty);
    info.pPrintProcessor = pack.Put(processor);
    info.pDatatype = pack.Put(datatype);
    info.Attributes = row->attributes | PRINTER_ATTRIBUTE_LOCAL;
    info.Priority = 1;
    info.cJobs = row->jobs;
    std::memcpy(pPrinter, &info, sizeof info);
    return TRUE;
  } catch (const Error& e) {
    return Fail(e.code());
  }
}

BOOL DeletePrinter(HANDLE hPrinter) {
  if (auto e = quv::testing::ShouldFail("DeletePrinter")) return Fail(*e);
  auto h = HandleDetails(hPrinter);
  if (!h) return Fail(ERROR_INVALID_HANDLE);
  // The handle must have been granted DELETE when it was opened.
  if (!(h->access & DELETE)) return Fail(ERROR_ACCESS_DENIED);
  try {
    auto& db = *h->db;
    if (!SpoolerRunningIn(db)) return Fail(RPC_S_SERVER_UNAVAILABLE);
    std::vector<int64_t> dropped;
    // The row delete, the job lookup and the cancellation share one write transaction.
    bool gone = db.Write([&] {
      Stmt(db.handle(), "DELETE FROM printers WHERE key=?").Bind(1, h->key).Run();
      // No row removed means the printer is already gone.
      if (sqlite3_changes(db.handle()) == 0) return false;
      // With the printer gone its waiting jobs have nowhere to go.
      Stmt s(db.handle(),
             "SELECT id FROM jobs WHERE printer_key=? AND "
             "(state='spooling' OR (state='completed' AND delivery=0))");
      s.Bind(1, h->key);
      while (s.Step()) dropped.push_back(s.Int(0));
      // Uses the same condition as the select, so dropped lists exactly the jobs cancelled here.
      // Jobs in delivery (delivery=1) and jobs already delivered are left as they are.
      Stmt(db.handle(),
           "UPDATE jobs SET state='cancelled' WHERE printer_key=? AND "
           "(state='spooling' OR (state='completed' AND delivery=0))")
          .Bind(1, h->key)
          .Run();
      return true;
    });
    if (!gone) return Fail(ERROR_INVALID_PRINTER_NAME);
    // Job files are removed only after the transaction has committed; a file that cannot be
    // removed is skipped.
    for (auto id : dropped) {
      std::error_code ec;
      std::filesystem::remove(db.JobFile(static_cast<DWORD>(id)), ec);
    }
    return TRUE;
  } catch (const Error& e) {
    return Fail(e.code());
  }
}

BOOL DeletePrinterDriverA(LPSTR pName, LPSTR pEnvironment, LPSTR pDriverName) {
  if (auto e = quv::testing::ShouldFail("DeletePrinterDriverA")) return Fail(*e);
  // Only the local machine is served; any non-empty server name is refused.
  if (pName && *pName) return Fail(ERROR_INVALID_NAME);
  if (!pDriverName || !*pDriverName) return Fail(ERROR_INVALID_PARAMETER);
  std::string env = quv::spool::kNativeEnvironment;
  // An environment that cannot be converted becomes empty and fails the known-environment check
  // below.
  if (pEnvironment && *pEnvironment) env = quv::internal::AnsiToUtf8(pEnvironment).value_or("");
  if (!KnownEnvironment(env)) return Fail(ERROR_INVALID_ENVIRONMENT);
  // Arguments are checked before rights, so a bad environment reports ERROR_INVALID_ENVIRONMENT
  // even to a non-administrator.
  if (!SpoolAdministrator()) return Fail(ERROR_ACCESS_DENIED);
  try {
    auto db = Db::Current();
    if (!SpoolerRunningIn(*db)) return Fail(RPC_S_SERVER_UNAVAILABLE);
    auto name = quv::internal::AnsiToUtf8(pDriverName);
    // A driver name with no UTF-8 form cannot match any stored driver.
    if (!name) return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
    // Throws Error for a driver that is not installed or still in use; the catch turns it into the
    // last error.
    quv::spool::RemoveDriver(*name, env);
    return TRUE;
  } catch (const Error& e) {
    return Fail(e.code());
  }
}

}  // extern "C"
