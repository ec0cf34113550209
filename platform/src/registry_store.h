// The registry's store: one SQLite database per machine root (QUV_ROOT/registry/registry.db)
// that holds the key tree, each key's access list and the typed values.
//
// Every operation names the caller's uid and checks the key's access list itself, so the store is
// equally safe in a process of the store's owner and in the set-uid helper acting for another
// user. Each change is one transaction: a crash leaves the old tree or the new one, never a torn
// value, and any number of processes may use the store at once.
#ifndef QUVPLATFORM_REGISTRY_STORE_H
#define QUVPLATFORM_REGISTRY_STORE_H

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quvplatform/registry.h"

namespace quv::reg {

inline constexpr int64_t kRootKeyId = 1;  // HKEY_LOCAL_MACHINE

struct Ace {
  std::string sid;  // "S-1-5-32-545"
  DWORD mask = 0;
};
// nullAcl: a present but null DACL, which grants everyone everything.
struct Dacl {
  bool nullAcl = false;
  std::vector<Ace> aces;
};

std::string DaclToText(const Dacl& d);
Dacl DaclFromText(const std::string& text);
// The rights the DACL grants a uid (generic rights mapped to key rights).
DWORD Granted(const Dacl& d, uid_t uid);
DWORD MapGeneric(DWORD mask);

// Splits "a\b\c" (one trailing backslash allowed) into its names; false for an empty inner name.
bool SplitPath(const std::u16string& path, std::vector<std::u16string>& out);

class Store {
 public:
  // The store in dbFile, created (with HKEY_LOCAL_MACHINE and SOFTWARE) when missing and create
  // is set. nullptr when the database cannot be opened.
  static std::shared_ptr<Store> Open(const std::string& dbFile, bool create = true);
  ~Store();

  // Opens (or, with create, creates) the key `path` below `parent` for uid and checks `sam`.
  // Created keys get `dacl`, or their parent's when there is none. On success *id is the key,
  // *granted the rights the handle carries, *disposition REG_CREATED_NEW_KEY or
  // REG_OPENED_EXISTING_KEY.
  LONG OpenKey(uid_t uid, int64_t parent, const std::vector<std::u16string>& path, REGSAM sam,
               bool create, const std::optional<Dacl>& dacl, int64_t* id, DWORD* granted,
               DWORD* disposition);
  LONG QueryValue(uid_t uid, int64_t key, const std::u16string& name, DWORD* type,
                  std::string* data);
  LONG SetValue(uid_t uid, int64_t key, const std::u16string& name, DWORD type,
                const std::string& data);
  LONG DeleteValue(uid_t uid, int64_t key, const std::u16string& name);
  // tree: the key and everything below it, or with an empty path everything below `parent`.
  LONG DeleteKey(uid_t uid, int64_t parent, const std::vector<std::u16string>& path, bool tree);
  LONG EnumKey(uid_t uid, int64_t key, DWORD index, std::u16string* name);
  LONG EnumValue(uid_t uid, int64_t key, DWORD index, std::u16string* name, DWORD* type,
                 std::string* data);
  LONG GetDacl(uid_t uid, int64_t key, Dacl* dacl);

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  template <class F>
  LONG Tx(bool write, F&& f);
  sqlite3* db_;
  std::mutex mu_;
};

}  // namespace quv::reg

#endif
