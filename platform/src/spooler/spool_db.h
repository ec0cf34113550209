// The embedded spool's database: one SQLite file per machine root (QUV_ROOT/spool/spool.db) that
// holds the printers and the jobs' records; the jobs' bytes live beside it in jobs/<id>.spl.
//
// SQLite in WAL mode gives what the spool must promise across processes: every change is one
// atomic transaction, a crash leaves the old or the new state, and AUTOINCREMENT ids are never
// handed out twice, even after jobs are purged.
#ifndef QUVPLATFORM_SPOOL_DB_H
#define QUVPLATFORM_SPOOL_DB_H

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quvplatform/spool_admin.h"

namespace quv::spool::internal {

// A prepared statement that finalizes itself.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& Bind(int i, int64_t v);
  Stmt& Bind(int i, const std::string& v);
  bool Step();  // true while a row is available
  void Run();   // steps to the end
  int64_t Int(int col);
  std::string Text(int col);

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// Identity of a living process: pid plus its start time, so a reused pid is not mistaken for
// the process that owned a job.
struct ProcessId {
  int64_t pid = 0;
  int64_t start = 0;
};
ProcessId SelfId();
bool Alive(const ProcessId& p);

class Db {
 public:
  // The database of the root; opened once per process and root, created on first use.
  static std::shared_ptr<Db> ForRoot(const std::filesystem::path& root);
  static std::shared_ptr<Db> Current();  // for MachineRoot()

  ~Db();
  sqlite3* handle() const { return db_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path JobFile(DWORD id) const;

  // Runs f inside one write transaction; retried while another process holds the lock.
  template <class F>
  auto Write(F&& f) {
    std::lock_guard lock(mu_);
    Exec("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(f())>) {
        f();
        Exec("COMMIT");
      } else {
        auto r = f();
        Exec("COMMIT");
        return r;
      }
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
  template <class F>
  auto Read(F&& f) {
    std::lock_guard lock(mu_);
    return f();
  }

  void Exec(const char* sql);

  // A statement prepared once for this connection and kept until it closes, for queries on hot
  // paths. Use it only inside Read or Write, and reset it when done. Throws Error.
  sqlite3_stmt* Cached(const char* sql);

 private:
  explicit Db(const std::filesystem::path& root);
  std::filesystem::path root_;
  sqlite3* db_ = nullptr;
  std::mutex mu_;
  std::map<std::string, sqlite3_stmt*> cached_;
};

// Lower-cased UTF-8 key under which a printer name is matched.
std::string PrinterKey(const std::string& name);

JobInfo RowToJob(Stmt& s);  // columns: id, printer, document, datatype, state, bytes, delivered, submitted
JobState StateFromText(const std::string& s);

// Marks jobs abandoned whose owning process is gone (call inside Write).
void ReapAbandoned(Db& db);

// Delivers the completed jobs waiting for online printers, in id order. Returns how many were
// delivered. Safe against other processes delivering at the same time.
int Deliver(Db& db);

}  // namespace quv::spool::internal

#endif
