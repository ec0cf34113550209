// Linux implementation of the registry's store on SQLite. Compiled into the platform library and
// into the set-uid helper, so it depends on nothing else of the layer but the case folding.
#include "registry_store.h"

#include <cstring>
#include <sstream>

#include "quvplatform/machine.h"

namespace quv::reg {

namespace {

// The SID texts Granted recognises. They match what SidText produces on the calling side.
const char* kSidEveryone = "S-1-1-0";
const char* kSidSystem = "S-1-5-18";
const char* kSidAdmins = "S-1-5-32-544";
const char* kSidUsers = "S-1-5-32-545";

// Thrown inside a transaction to roll it back and return a code.
struct Fail {
  LONG code;
};

// Wraps one prepared statement. A failed prepare throws Fail, so it belongs inside Tx. The
// destructor finalizes the statement, also while an exception unwinds.
class Q {
 public:
  Q(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) throw Fail{ERROR_GEN_FAILURE};
  }
  ~Q() { sqlite3_finalize(st_); }
  Q(const Q&) = delete;
  Q& operator=(const Q&) = delete;
  Q& Bind(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Q& Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as Fold(name) may die
    // right after Bind.
    sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Q& Blob(int i, const std::string& v) {
    sqlite3_bind_blob(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Ends the transaction through Fail on any error. SQLITE_FULL becomes ERROR_DISK_FULL;
  // everything else becomes ERROR_GEN_FAILURE.
  bool Step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw Fail{rc == SQLITE_FULL ? static_cast<LONG>(ERROR_DISK_FULL) : static_cast<LONG>(ERROR_GEN_FAILURE)};
  }
  void Run() {
    while (Step()) {
    }
  }
  int64_t Int(int c) { return sqlite3_column_int64(st_, c); }
  // Read as a blob so embedded zero bytes in value data survive. A NULL column gives an empty
  // string.
  std::string Text(int c) {
    auto* p = static_cast<const char*>(sqlite3_column_blob(st_, c));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, c))) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// The case-folded UTF-8 form used for lookup, ordering and uniqueness. The name column keeps the
// letters as first given.
std::string Fold(const std::u16string& s) { return ToUtf8(FoldCase(s)); }

// UNIQUE(parent, fold) allows one child per folded name, and vals' primary key does the same for
// values. The root row has a NULL parent.
const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  dacl TEXT NOT NULL,
  UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS vals(
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, fold));
)sql";

struct KeyRow {
  int64_t id;
  Dacl dacl;
};

std::optional<KeyRow> LoadKey(sqlite3* db, int64_t id) {
  Q q(db, "SELECT dacl FROM keys WHERE id=?");
  q.Bind(1, id);
  if (!q.Step()) return std::nullopt;
  return KeyRow{id, DaclFromText(q.Text(0))};
}

std::optional<KeyRow> Child(sqlite3* db, int64_t parent, const std::u16string& name) {
  Q q(db, "SELECT id, dacl FROM keys WHERE parent=? AND fold=?");
  q.Bind(1, parent).Bind(2, Fold(name));
  if (!q.Step()) return std::nullopt;
  return KeyRow{q.Int(0), DaclFromText(q.Text(1))};
}

// A key removed since its handle was opened gives ERROR_KEY_DELETED.
KeyRow MustKey(sqlite3* db, int64_t id) {
  auto k = LoadKey(db, id);
  if (!k) throw Fail{ERROR_KEY_DELETED};
  return *k;
}

// Every requested bit must be granted, so a rights value of 0 always passes.
void Need(const KeyRow& k, uid_t uid, DWORD rights) {
  if ((Granted(k.dacl, uid) & rights) != rights) throw Fail{ERROR_ACCESS_DENIED};
}

// Every descendant of id, children before their parents' later siblings; deepest last.
void Descendants(sqlite3* db, int64_t id, std::vector<KeyRow>& out) {
  // The inner scope finalizes the query before recursing. The list comes out parents first, which
  // DeleteKey walks in reverse to remove children before their parents.
  std::vector<KeyRow> kids;
  {
    Q q(db, "SELECT id, dacl FROM keys WHERE parent=?");
    q.Bind(1, id);
    while (q.Step()) kids.push_back({q.Int(0), DaclFromText(q.Text(1))});
  }
  for (auto& k : kids) {
    out.push_back(k);
    Descendants(db, k.id, out);
  }
}

// Values go first, then the key row, so no value is left pointing at a missing key.
void RemoveKeyRow(sqlite3* db, int64_t id) {
  Q(db, "DELETE FROM vals WHERE key=?").Bind(1, id).Run();
  Q(db, "DELETE FROM keys WHERE id=?").Bind(1, id).Run();
}

}  // namespace

// Expands generic bits into key rights, then strips the generic bits, the WOW64 flags and
// MAXIMUM_ALLOWED so only concrete key rights remain. Example: GENERIC_READ becomes KEY_READ.
DWORD MapGeneric(DWORD m) {
  if (m & GENERIC_READ) m |= KEY_READ;
  if (m & GENERIC_WRITE) m |= KEY_WRITE;
  if (m & GENERIC_EXECUTE) m |= KEY_EXECUTE;
  if (m & GENERIC_ALL) m |= KEY_ALL_ACCESS;
  return m & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | KEY_WOW64_32KEY |
               KEY_WOW64_64KEY | MAXIMUM_ALLOWED);
}

// No per-user SIDs exist. Everyone and Users ACEs apply to every uid; Administrators and System
// apply only to uid 0. A null ACL grants KEY_ALL_ACCESS, while an empty list grants nothing.
DWORD Granted(const Dacl& d, uid_t uid) {
  if (d.nullAcl) return KEY_ALL_ACCESS;
  DWORD g = 0;
  for (const auto& a : d.aces) {
    bool match = a.sid == kSidEveryone || a.sid == kSidUsers ||
                 (uid == 0 && (a.sid == kSidAdmins || a.sid == kSidSystem));
    if (match) g |= MapGeneric(a.mask);
  }
  return g;
}

// Written as "sid=mask;sid=mask". Example: one ACE {S-1-1-0, 1} gives "S-1-1-0=1". An empty list
// gives "", which reads back as an empty list.
std::string DaclToText(const Dacl& d) {
  if (d.nullAcl) return "null";
  std::ostringstream o;
  for (size_t i = 0; i < d.aces.size(); ++i) {
    if (i) o << ';';
    o << d.aces[i].sid << '=' << d.aces[i].mask;
  }
  return o.str();
}

// Items without '=' are skipped.
Dacl DaclFromText(const std::string& text) {
  Dacl d;
  if (text == "null") {
    d.nullAcl = true;
    return d;
  }
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ';')) {
    auto eq = item.find('=');
    if (eq == std::string::npos) continue;
    d.aces.push_back({item.substr(0, eq), static_cast<DWORD>(std::stoul(item.substr(eq + 1)))});
  }
  return d;
}

// Examples: "A\\B\\" gives {A, B}; "\\A" and "A\\\\B" return false; an empty path gives an empty
// list.
bool SplitPath(const std::u16string& path, std::vector<std::u16string>& out) {
  out.clear();
  if (path.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t bs = path.find(u'\\', start);
    std::u16string part = path.substr(start, bs == std::u16string::npos ? std::u16string::npos : bs - start);
    if (bs == std::u16string::npos) {
      if (!part.empty()) out.push_back(part);
      return true;  // a trailing backslash leaves an empty last part, which is allowed
    }
    if (part.empty()) return false;
    out.push_back(part);
    start = bs + 1;
  }
}

// Opens the database with a full mutex. If the root row can be read, the store is used as is.
// Otherwise, and only when create is set, the schema and the first two keys are written. A failed
// probe, such as a missing table, falls through to that path.
std::shared_ptr<Store> Store::Open(const std::string& dbFile, bool create) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbFile.c_str(), &db,
                      SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  // Waits up to 30000 ms for another process's lock instead of failing at once.
  sqlite3_busy_timeout(db, 30000);
  // Owned from here on, so every early return closes the connection through ~Store.
  std::shared_ptr<Store> s(new Store(db));
  // WAL keeps readers and the one writer out of each other's way across processes; a commit is
  // durable and whole, so a crash never leaves a torn value.
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
  // A store that is already laid out needs no write to open (the helper opens it for every call).
  if (sqlite3_exec(db, "SELECT 1 FROM keys WHERE id=1", nullptr, nullptr, nullptr) == SQLITE_OK) {
    bool laidOut = false;
    s->Tx(false, [&] { laidOut = LoadKey(db, kRootKeyId).has_value(); });
    if (laidOut) return s;
  }
  if (!create) return nullptr;
  // Schema and first keys go in one immediate transaction, so other openers see all of them or
  // none. IF NOT EXISTS and the LoadKey recheck make a racing creator harmless.
  LONG rc = s->Tx(true, [&] {
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) throw Fail{ERROR_GEN_FAILURE};
    if (!LoadKey(db, kRootKeyId)) {
      // As on the platform: users may read the machine's keys, only administrators change them.
      std::string adminOnly = std::string(kSidAdmins) + "=" + std::to_string(KEY_ALL_ACCESS) + ";" +
                              kSidSystem + "=" + std::to_string(KEY_ALL_ACCESS) + ";" + kSidUsers +
                              "=" + std::to_string(KEY_READ);
      Q(db, "INSERT INTO keys(id, parent, name, fold, dacl) VALUES(1, NULL, 'HKEY_LOCAL_MACHINE', "
            "'hkey_local_machine', ?)")
          .Bind(1, adminOnly)
          .Run();
      Q(db, "INSERT INTO keys(parent, name, fold, dacl) VALUES(1, 'SOFTWARE', 'software', ?)")
          .Bind(1, adminOnly)
          .Run();
    }
  });
  return rc == ERROR_SUCCESS ? s : nullptr;
}

Store::~Store() { sqlite3_close(db_); }

// mu_ serializes this process's threads on the single connection. BEGIN IMMEDIATE takes the write
// lock up front for writing calls. A Fail's code is returned after rollback; any other exception
// gives ERROR_GEN_FAILURE.
template <class F>
LONG Store::Tx(bool write, F&& f) {
  std::lock_guard lock(mu_);
  if (sqlite3_exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
    return ERROR_GEN_FAILURE;
  try {
    f();
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return ERROR_GEN_FAILURE;
    }
    return ERROR_SUCCESS;
  } catch (const Fail& e) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return e.code;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return ERROR_GEN_FAILURE;
  }
}

// Walks path from parent one folded name at a time. A missing part is created only when create is
// set, and each creation needs KEY_CREATE_SUB_KEY on its parent. The final key's DACL must grant
// all of sam's concrete rights.
LONG Store::OpenKey(uid_t uid, int64_t parent, const std::vector<std::u16string>& path, REGSAM sam,
                    bool create, const std::optional<Dacl>& dacl, int64_t* id, DWORD* granted,
                    DWORD* disposition) {
  return Tx(create, [&] {
    KeyRow cur = MustKey(db_, parent);
    bool created = false;
    for (const auto& name : path) {
      if (auto child = Child(db_, cur.id, name)) {
        cur = *child;
        continue;
      }
      if (!create) throw Fail{ERROR_FILE_NOT_FOUND};
      Need(cur, uid, KEY_CREATE_SUB_KEY);
      // The given DACL applies to every key this call creates along the path, not only the last;
      // otherwise each new key copies its parent's.
      Dacl d = dacl ? *dacl : cur.dacl;
      Q(db_, "INSERT INTO keys(parent, name, fold, dacl) VALUES(?, ?, ?, ?)")
          .Bind(1, cur.id)
          .Bind(2, ToUtf8(name))
          .Bind(3, Fold(name))
          .Bind(4, DaclToText(d))
          .Run();
      cur = KeyRow{sqlite3_last_insert_rowid(db_), d};
      created = true;
    }
    // granted is everything the DACL gives this uid when MAXIMUM_ALLOWED was asked, and otherwise
    // exactly the rights requested.
    DWORD have = Granted(cur.dacl, uid);
    DWORD want = MapGeneric(sam);
    // The created keys are rolled back with the refusal, so a refused call changes nothing.
    if ((have & want) != want) throw Fail{ERROR_ACCESS_DENIED};
    *id = cur.id;
    *granted = (sam & MAXIMUM_ALLOWED) ? have : want;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  });
}

LONG Store::QueryValue(uid_t uid, int64_t key, const std::u16string& name, DWORD* type,
                       std::string* data) {
  return Tx(false, [&] {
    Need(MustKey(db_, key), uid, KEY_QUERY_VALUE);
    Q q(db_, "SELECT type, data FROM vals WHERE key=? AND fold=?");
    q.Bind(1, key).Bind(2, Fold(name));
    if (!q.Step()) throw Fail{ERROR_FILE_NOT_FOUND};
    *type = static_cast<DWORD>(q.Int(0));
    *data = q.Text(1);
  });
}

LONG Store::SetValue(uid_t uid, int64_t key, const std::u16string& name, DWORD type,
                     const std::string& data) {
  return Tx(true, [&] {
    Need(MustKey(db_, key), uid, KEY_SET_VALUE);
    // An existing value keeps the letter case it was first stored with, as on the platform.
    Q(db_, "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?) "
           "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data")
        .Bind(1, key)
        .Bind(2, ToUtf8(name))
        .Bind(3, Fold(name))
        .Bind(4, type)
        .Blob(5, data)
        .Run();
  });
}

// No deleted row means the value did not exist.
LONG Store::DeleteValue(uid_t uid, int64_t key, const std::u16string& name) {
  return Tx(true, [&] {
    Need(MustKey(db_, key), uid, KEY_SET_VALUE);
    Q(db_, "DELETE FROM vals WHERE key=? AND fold=?").Bind(1, key).Bind(2, Fold(name)).Run();
    if (sqlite3_changes(db_) == 0) throw Fail{ERROR_FILE_NOT_FOUND};
  });
}

// Resolves the target, then checks every right before removing anything. Without the tree flag,
// the path must be non-empty and the key must have no subkeys. With an empty path, the key's
// values and subkeys are cleared under KEY_SET_VALUE. The root key can never be removed.
LONG Store::DeleteKey(uid_t uid, int64_t parent, const std::vector<std::u16string>& path, bool tree) {
  return Tx(true, [&] {
    KeyRow target = MustKey(db_, parent);
    for (const auto& name : path) {
      auto child = Child(db_, target.id, name);
      if (!child) throw Fail{ERROR_FILE_NOT_FOUND};
      target = *child;
    }
    std::vector<KeyRow> below;
    Descendants(db_, target.id, below);
    if (!tree) {
      if (path.empty()) throw Fail{ERROR_INVALID_PARAMETER};
      if (!below.empty()) throw Fail{ERROR_ACCESS_DENIED};
    }
    for (const auto& k : below) Need(k, uid, DELETE);
    if (!path.empty()) {
      if (target.id == kRootKeyId) throw Fail{ERROR_ACCESS_DENIED};
      Need(target, uid, DELETE);
    } else {
      Need(target, uid, KEY_SET_VALUE);
    }
    for (auto it = below.rbegin(); it != below.rend(); ++it) RemoveKeyRow(db_, it->id);
    if (!path.empty())
      RemoveKeyRow(db_, target.id);
    else
      Q(db_, "DELETE FROM vals WHERE key=?").Bind(1, target.id).Run();
  });
}

// Indexes count through children sorted by folded name, so a change between calls shifts later
// indexes. Past the end gives ERROR_NO_MORE_ITEMS.
LONG Store::EnumKey(uid_t uid, int64_t key, DWORD index, std::u16string* name) {
  return Tx(false, [&] {
    Need(MustKey(db_, key), uid, KEY_ENUMERATE_SUB_KEYS);
    Q q(db_, "SELECT name FROM keys WHERE parent=? ORDER BY fold LIMIT 1 OFFSET ?");
    q.Bind(1, key).Bind(2, index);
    if (!q.Step()) throw Fail{ERROR_NO_MORE_ITEMS};
    *name = FromUtf8(q.Text(0));
  });
}

LONG Store::EnumValue(uid_t uid, int64_t key, DWORD index, std::u16string* name, DWORD* type,
                      std::string* data) {
  return Tx(false, [&] {
    Need(MustKey(db_, key), uid, KEY_QUERY_VALUE);
    // The same ordering and index rule as EnumKey, applied to the key's values.
    Q q(db_, "SELECT name, type, data FROM vals WHERE key=? ORDER BY fold LIMIT 1 OFFSET ?");
    q.Bind(1, key).Bind(2, index);
    if (!q.Step()) throw Fail{ERROR_NO_MORE_ITEMS};
    *name = FromUtf8(q.Text(0));
    *type = static_cast<DWORD>(q.Int(1));
    *data = q.Text(2);
  });
}

// Needs READ_CONTROL on the key itself.
LONG Store::GetDacl(uid_t uid, int64_t key, Dacl* dacl) {
  return Tx(false, [&] {
    KeyRow k = MustKey(db_, key);
    Need(k, uid, READ_CONTROL);
    *dacl = k.dacl;
  });
}

}  // namespace quv::reg
