// Linux implementation of the embedded spool's database and job delivery.
#include "spool_db.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "ports.h"
#include "quvplatform/machine.h"
#include "quvplatform/winspool.h"

namespace quv::spool::internal {

namespace fs = std::filesystem;

// Throws ERROR_GEN_FAILURE with SQLite's message when the SQL does not prepare.
Stmt::Stmt(sqlite3* db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
    throw Error(ERROR_GEN_FAILURE, std::string("spool database: ") + sqlite3_errmsg(db));
}
Stmt::~Stmt() { sqlite3_finalize(st_); }
Stmt& Stmt::Bind(int i, int64_t v) {
  sqlite3_bind_int64(st_, i, v);
  return *this;
}
// SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as a DriverKey result may be
// bound.
Stmt& Stmt::Bind(int i, const std::string& v) {
  sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}
bool Stmt::Step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // A constraint failure, such as a second printer with the same key, reports
  // ERROR_ALREADY_EXISTS.
  if (rc == SQLITE_CONSTRAINT) throw Error(ERROR_ALREADY_EXISTS, sqlite3_errmsg(db_));
  throw Error(ERROR_GEN_FAILURE, std::string("spool database: ") + sqlite3_errmsg(db_));
}
// Steps until SQLITE_DONE and discards any rows; errors throw from Step.
void Stmt::Run() {
  while (Step()) {
  }
}
int64_t Stmt::Int(int col) { return sqlite3_column_int64(st_, col); }
// Uses the byte count, so the text is kept whole; a NULL column gives an empty string.
std::string Stmt::Text(int col) {
  auto* p = sqlite3_column_text(st_, col);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(st_, col)))
           : std::string();
}

namespace {

// The process start time from /proc/PID/stat, in clock ticks since boot; nullopt when the process
// is gone or the line cannot be parsed. Paired with the pid, it tells one process from a later one
// that reuses the pid.
std::optional<int64_t> StartTime(int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: fields start after the last ')'.
  auto close = all.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // close + 2 skips the ')' and the space after it, so the first field read is the state.
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  // state is field 3; starttime is field 22, i.e. the 20th after the ')'.
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 22) return std::stoll(field);
  }
  return std::nullopt;
}

// delivery is 0 while a completed job waits, 1 while a process copies it (deliverer_pid and
// deliverer_start say which process), and 2 once the job is delivered. IF NOT EXISTS lets every
// connection run the schema.
const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS printers(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  key TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  driver TEXT NOT NULL,
  port TEXT NOT NULL,
  attributes INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS jobs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  printer_key TEXT NOT NULL,
  printer TEXT NOT NULL,
  document TEXT NOT NULL,
  datatype TEXT NOT NULL,
  state TEXT NOT NULL,
  bytes INTEGER NOT NULL DEFAULT 0,
  owner_pid INTEGER NOT NULL,
  owner_start INTEGER NOT NULL,
  delivery INTEGER NOT NULL DEFAULT 0,
  deliverer_pid INTEGER NOT NULL DEFAULT 0,
  deliverer_start INTEGER NOT NULL DEFAULT 0,
  submitted INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS jobs_waiting ON jobs(state, delivery);
CREATE INDEX IF NOT EXISTS jobs_by_printer ON jobs(printer_key, state, delivery);
)sql";

}  // namespace

// Computed once per process and then cached.
ProcessId SelfId() {
  static const ProcessId self = [] {
    ProcessId p;
    p.pid = getpid();
    p.start = StartTime(p.pid).value_or(0);
    return p;
  }();
  // After fork the child is another process.
  if (self.pid != getpid()) {
    ProcessId p;
    p.pid = getpid();
    p.start = StartTime(p.pid).value_or(0);
    return p;
  }
  return self;
}

// A non-positive pid or a process that is gone counts as dead. A live pid with another start time
// belongs to a new process, so it counts as dead too.
bool Alive(const ProcessId& p) {
  if (p.pid <= 0) return false;
  auto st = StartTime(p.pid);
  return st && *st == p.start;
}

Db::Db(const fs::path& root) : root_(root) {
  std::error_code ec;
  // Also makes the jobs folder that JobFile names.
  fs::create_directories(root / "spool" / "jobs", ec);
  if (ec) throw Error(ERROR_PATH_NOT_FOUND, "cannot create " + (root / "spool").string() + ": " + ec.message());
  auto file = (root / "spool" / "spool.db").string();
  // FULLMUTEX lets several threads share the one connection.
  if (sqlite3_open_v2(file.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error(ERROR_ACCESS_DENIED, "cannot open " + file + ": " + msg);
  }
  // While other processes write the same spool, this one waits up to 30 s before a call fails as
  // busy.
  sqlite3_busy_timeout(db_, 30000);
  // WAL lets readers go on while one process writes.
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=NORMAL");
  std::lock_guard lock(mu_);
  // BEGIN IMMEDIATE takes the write lock at once, so processes opening a fresh spool create the
  // schema one at a time.
  Exec("BEGIN IMMEDIATE");
  sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
  Exec("COMMIT");
}

Db::~Db() {
  for (auto& [sql, st] : cached_) sqlite3_finalize(st);  // a connection with live statements stays open
  sqlite3_close(db_);
}

// Prepares a statement once and keeps it until the Db is destroyed. A failed prepare leaves no
// entry, so the next call tries again. The caller resets the statement after use, as GetPrinterW
// does.
sqlite3_stmt* Db::Cached(const char* sql) {
  sqlite3_stmt*& st = cached_[sql];
  if (!st && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    cached_.erase(sql);
    throw Error(ERROR_GEN_FAILURE, "spool database: " + msg);
  }
  return st;
}

// Runs SQL that has no results and throws ERROR_GEN_FAILURE with SQLite's message on failure.
void Db::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw Error(ERROR_GEN_FAILURE, "spool database: " + msg);
  }
}

// Job 42 lives in ROOT/spool/jobs/42.spl.
fs::path Db::JobFile(DWORD id) const {
  return root_ / "spool" / "jobs" / (std::to_string(id) + ".spl");
}

std::shared_ptr<Db> Db::ForRoot(const fs::path& root) {
  // Connections stay open for reuse (opening one costs far more than a query), but only a few
  // idle ones: a process that walks through many roots, as a test run does, must not run out
  // of descriptors.
  constexpr size_t kIdleLimit = 8;
  struct Entry {
    std::shared_ptr<Db> db;
    uint64_t lastUse = 0;
  };
  static std::mutex mu;
  static auto* open = new std::map<std::string, Entry>;  // lives to process end
  static uint64_t clock = 0;
  // A normalized absolute path, so "/m/x/../r" and "/m/r" share one connection.
  auto key = fs::absolute(root).lexically_normal().string();
  std::lock_guard lock(mu);
  auto& slot = (*open)[key];
  if (!slot.db) slot.db.reset(new Db(key));
  slot.lastUse = ++clock;
  auto result = slot.db;
  // Evicts the least recently used connection that nothing but this map holds (use_count 1). The
  // one just returned is also held by result, so it stays. When every entry is in use, the map may
  // grow past the limit.
  while (open->size() > kIdleLimit) {
    auto oldest = open->end();
    for (auto it = open->begin(); it != open->end(); ++it)
      if (it->second.db.use_count() == 1 && (oldest == open->end() || it->second.lastUse < oldest->second.lastUse))
        oldest = it;
    if (oldest == open->end()) break;  // all in use
    open->erase(oldest);
  }
  return result;
}

std::shared_ptr<Db> Db::Current() { return ForRoot(MachineRoot()); }

// Case-folded name, so printers whose names differ only in case get the same key.
std::string PrinterKey(const std::string& name) { return ToUtf8(FoldCase(FromUtf8(name))); }

// Any text other than the three named states reads as Spooling.
JobState StateFromText(const std::string& s) {
  if (s == "completed") return JobState::Completed;
  if (s == "cancelled") return JobState::Cancelled;
  if (s == "abandoned") return JobState::Abandoned;
  return JobState::Spooling;
}

// Expects the columns id, printer, document, datatype, state, bytes, delivery, submitted, in that
// order. Only delivery 2 counts as delivered.
JobInfo RowToJob(Stmt& s) {
  JobInfo j;
  j.id = static_cast<DWORD>(s.Int(0));
  j.printer = s.Text(1);
  j.document = s.Text(2);
  j.datatype = s.Text(3);
  j.state = StateFromText(s.Text(4));
  j.bytes = static_cast<uint64_t>(s.Int(5));
  j.delivered = s.Int(6) == 2;
  j.submitted = s.Int(7);
  return j;
}

// Runs within the caller's write transaction. A spooling job whose owning process is gone becomes
// abandoned.
void ReapAbandoned(Db& db) {
  std::vector<std::pair<int64_t, ProcessId>> spooling;
  {
    // Rows are collected first and updated afterwards, so the select is finished before any update
    // runs.
    Stmt s(db.handle(), "SELECT id, owner_pid, owner_start FROM jobs WHERE state='spooling'");
    while (s.Step()) spooling.push_back({s.Int(0), ProcessId{s.Int(1), s.Int(2)}});
  }
  for (auto& [id, owner] : spooling) {
    if (Alive(owner)) continue;
    // state='spooling' in the WHERE leaves untouched any job that changed state after the select.
    Stmt(db.handle(), "UPDATE jobs SET state='abandoned' WHERE id=? AND state='spooling'").Bind(1, id).Run();
  }
  // A delivery whose process died half-way is tried again.
  std::vector<std::pair<int64_t, ProcessId>> delivering;
  {
    Stmt s(db.handle(), "SELECT id, deliverer_pid, deliverer_start FROM jobs WHERE delivery=1");
    while (s.Step()) delivering.push_back({s.Int(0), ProcessId{s.Int(1), s.Int(2)}});
  }
  for (auto& [id, who] : delivering) {
    if (Alive(who)) continue;
    Stmt(db.handle(), "UPDATE jobs SET delivery=0 WHERE id=? AND delivery=1").Bind(1, id).Run();
  }
}

// Delivers completed jobs one at a time, lowest id first, and returns how many reached their port.
int Deliver(Db& db) {
  struct Claim {
    int64_t id;
    std::string printer, port;
  };
  int delivered = 0;
  std::set<std::string> failedPorts;
  for (;;) {
    // Claims a job in a write transaction. The job is marked delivery=1 with this process's
    // identity, so other processes skip it, and ReapAbandoned can hand it back if this process
    // dies.
    auto claim = db.Write([&]() -> std::optional<Claim> {
      ReapAbandoned(db);
      // Only printers whose attribute bit 1024 is clear get their jobs sent.
      Stmt s(db.handle(),
             "SELECT j.id, p.name, p.port FROM jobs j JOIN printers p ON p.key = j.printer_key "
             "WHERE j.state='completed' AND j.delivery=0 AND (p.attributes & 1024) = 0 "
             "ORDER BY j.id");
      while (s.Step()) {
        Claim c{s.Int(0), s.Text(1), s.Text(2)};
        // A port that failed in this round is skipped, so a failing port cannot loop forever,
        // while jobs for other ports still go out.
        if (failedPorts.count(c.port)) continue;
        auto self = SelfId();
        Stmt(db.handle(),
             "UPDATE jobs SET delivery=1, deliverer_pid=?, deliverer_start=? WHERE id=? AND delivery=0")
            .Bind(1, self.pid)
            .Bind(2, self.start)
            .Bind(3, c.id)
            .Run();
        return c;
      }
      return std::nullopt;
    });
    if (!claim) break;
    std::string err;
    // The copy runs outside any transaction, so other processes are not held up for its length.
    bool ok = WriteToPort(db.root(), claim->port, db.JobFile(static_cast<DWORD>(claim->id)), err);
    // A delivered job becomes 2. A failed one goes back to 0 and waits for a later Deliver call.
    db.Write([&] {
      Stmt(db.handle(), "UPDATE jobs SET delivery=? WHERE id=?")
          .Bind(1, ok ? 2 : 0)
          .Bind(2, claim->id)
          .Run();
    });
    // Runs after the outcome is stored, for failures as well as successes.
    AfterDelivery(db.root(), claim->printer, claim->port, static_cast<DWORD>(claim->id), ok);
    if (ok) {
      ++delivered;
    } else {
      failedPorts.insert(claim->port);  // tried again on the next delivery round
    }
  }
  return delivered;
}

}  // namespace quv::spool::internal
