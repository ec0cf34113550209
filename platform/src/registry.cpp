// Linux implementation of the registry calls: key handles, the choice between running an
// operation on the store directly and asking the set-uid helper, and the ANSI forms.
#include "quvplatform/registry.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "handles.h"
#include "quvplatform/kernel.h"
#include "quvplatform/machine.h"
#include "quvplatform/testing.h"
#include "registry_wire.h"

// Passed to posix_spawnp so the helper starts with this process's environment, including
// QUV_REGSVC and anything else the caller has set.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quv::reg;

// Where the operations of a key go: the store's folder, and whether this process may use it
// itself or must go through the helper.
struct Target {
  // The "registry" folder under the machine root. It is either opened here as a store or passed to
  // the helper as its only argument.
  std::string dir;
  // True when the store belongs to another user, or when there is no store yet and the machine
  // root belongs to another user. Every operation is then sent to the helper process instead of
  // opening the database here.
  bool helper = false;
};

// What an open key handle holds: the store's row id for the key, the rights granted at open time,
// and where its operations go. A child key opened through this handle copies the target, so it
// uses the same store decision.
struct KeyObj {
  int64_t id;
  // Key() gives the HKEY_LOCAL_MACHINE pseudo key MAXIMUM_ALLOWED, which makes OnKey leave every
  // rights check to the store.
  DWORD granted;
  Target target;
};

// Process-wide table of opened keys, built on first use. The handles it hands out are what callers
// receive as HKEY values, and RegCloseKey removes them again.
quv::internal::HandleTable<KeyObj>& Keys() {
  static quv::internal::HandleTable<KeyObj> table(0x05000000);
  return table;
}

// Decides, on every call, where the store lives and whether this process may open it. Example: uid
// 1000 with a store folder owned by uid 0 gives helper = true. The same uid with neither the
// folder nor the machine root present gives helper = false, and DirectStore later creates a store
// of its own.
Target Resolve() {
  fs::path root = quv::MachineRoot();
  Target t{(root / "registry").string(), false};
  uid_t me = getuid();
  // The superuser always opens the store directly.
  if (me == 0) return t;
  struct stat st{};
  if (stat(t.dir.c_str(), &st) == 0) {
    t.helper = st.st_uid != me;
  } else if (errno == ENOENT) {
    // No store yet: a machine root of our own gets a store of our own.
    t.helper = stat(root.c_str(), &st) == 0 && st.st_uid != me;
  } else {
    // Any stat failure other than a missing folder sends the call to the helper rather than
    // guessing.
    t.helper = true;
  }
  return t;
}

// Keeps one open Store per folder for this process, under a mutex, so repeated calls share a
// connection. A failed open is not cached, so the next call tries again.
std::shared_ptr<Store> DirectStore(const std::string& dir) {
  static std::mutex mu;
  static pid_t owner = 0;
  static auto* open = new std::map<std::string, std::shared_ptr<Store>>;
  std::lock_guard lock(mu);
  // A differing pid means this is a forked child.
  if (owner != getpid()) {
    // A forked child must not use its parent's database connections; they are left unclosed,
    // since closing them here could disturb the parent's files.
    open = new std::map<std::string, std::shared_ptr<Store>>;
    owner = getpid();
  }
  if (auto it = open->find(dir); it != open->end()) return it->second;
  std::error_code ec;
  // A failure here is ignored; the mkdir below reports it.
  fs::create_directories(fs::path(dir).parent_path(), ec);
  // Only the store's owner (and through the helper, everyone else) may read or change it.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return nullptr;
  // The database file always sits inside the 0700 folder, so its access follows the folder's
  // owner.
  auto st = Store::Open((fs::path(dir) / "registry.db").string());
  if (st) open->emplace(dir, st);
  return st;
}

// Finds the helper program. A non-empty QUV_REGSVC wins. Next come ../bin/quv-regsvc and then
// quv-regsvc beside the library this code was loaded from, found by dladdr on Resolve; the first
// executable one is used. Otherwise the bare name is returned for posix_spawnp to look up through
// PATH.
std::string HelperPath() {
  if (const char* p = std::getenv("QUV_REGSVC"); p && *p) return p;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Resolve), &info) && info.dli_fname) {
    fs::path lib = fs::path(info.dli_fname).parent_path();
    for (const fs::path& c : {lib / ".." / "bin" / "quv-regsvc", lib / "quv-regsvc"})
      if (access(c.c_str(), X_OK) == 0) return c.lexically_normal().string();
  }
  return "quv-regsvc";
}

// Writes the whole string despite partial writes, retrying on EINTR. It returns false on any other
// error or on a zero-length write.
bool WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Runs one request through the helper. The helper's stdin and stdout are pipes, and the store
// folder is argv[1]. The encoded request is written, stdin is closed to mark its end, all output
// is read until EOF, and the child is reaped. Only an exit status of 0 with a reply that Decode
// accepts is believed. A pipe, spawn or decode failure, or a non-zero exit, yields
// ERROR_ACCESS_DENIED.
Response CallHelper(const Target& t, const Request& q) {
  Response a;
  a.rc = ERROR_ACCESS_DENIED;  // no helper to vouch for us means no access
  int in[2], out[2];
  // O_CLOEXEC keeps these pipe ends out of the helper. The dup2 actions give it fresh descriptors
  // 0 and 1, which do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return a;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return a;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::string helper = HelperPath();
  std::string dir = t.dir;
  // argv needs mutable char pointers, so both strings are local copies that outlive the spawn.
  char* argv[] = {helper.data(), dir.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, helper.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends. Without this, the read loop would never see EOF on out[0]
  // after the helper exits.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return a;
  }
  WriteAll(in[1], Encode(q));
  // Closing the write end tells the helper the request is complete.
  close(in[1]);
  std::string reply;
  char buf[8192];
  while (true) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  // Retrying on EINTR makes sure the child is always reaped and its status read.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Response got;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && Decode(reply, got)) return got;
  return a;
}

// Sends a request to the helper, or runs it on the directly opened store. A store that cannot be
// opened answers ERROR_ACCESS_DENIED, the same as a failed helper call.
Response Run(const Target& t, const Request& q) {
  if (t.helper) return CallHelper(t, q);
  auto st = DirectStore(t.dir);
  if (!st) {
    Response a;
    a.rc = ERROR_ACCESS_DENIED;
    return a;
  }
  // The store's owner is the administrator of its machine.
  return Execute(*st, 0, q);
}

// The key a handle stands for; HKEY_LOCAL_MACHINE is always there.
std::shared_ptr<KeyObj> Key(HKEY h) {
  // HKEY_LOCAL_MACHINE is never stored in the table. A fresh pseudo key is built on each call, and
  // Resolve is run again, so the store choice follows current ownership. Unknown handles give
  // null, which callers turn into ERROR_INVALID_HANDLE.
  if (h == HKEY_LOCAL_MACHINE)
    return std::make_shared<KeyObj>(KeyObj{kRootKeyId, KEY_ALL_ACCESS | MAXIMUM_ALLOWED, Resolve()});
  return Keys().Get(reinterpret_cast<HANDLE>(h));
}

// Turns a binary SID into "S-1-auth-sub-…" text. Byte 1 is the sub-authority count, and bytes 2 to
// 7 hold the authority, big-endian. Then come count four-byte sub-authorities in host order. An
// empty string means the buffer is too short or the header is bad. Example: revision, count 2,
// authority 5, then 32 and 544 gives "S-1-5-32-544", the text the store's Granted matches for
// administrators.
std::string SidText(const BYTE* p, size_t avail) {
  if (avail < 8) return {};
  BYTE count = p[1];
  if (p[0] != SID_REVISION || count > SID_MAX_SUB_AUTHORITIES || avail < 8u + 4u * count) return {};
  uint64_t auth = 0;
  for (int i = 2; i < 8; ++i) auth = (auth << 8) | p[i];
  std::string s = "S-1-" + std::to_string(auth);
  for (BYTE i = 0; i < count; ++i) {
    DWORD sub;
    std::memcpy(&sub, p + 8 + 4 * i, 4);
    s += "-" + std::to_string(sub);
  }
  return s;
}

// Reads the DACL out of the caller's security attributes. nullopt: inherit from the parent.
// false: the descriptor or its list is malformed.
bool DaclOf(const SECURITY_ATTRIBUTES* sa, std::optional<Dacl>& out) {
  // Cleared first, so an inherit or failure result never leaves an earlier list behind.
  out.reset();
  if (!sa || !sa->lpSecurityDescriptor) return true;
  auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(sa->lpSecurityDescriptor);
  if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) return false;
  if (!(sd->Control & SE_DACL_PRESENT)) return true;
  Dacl d;
  if (!sd->Dacl) {
    d.nullAcl = true;
    out = d;
    return true;
  }
  auto* base = reinterpret_cast<const BYTE*>(sd->Dacl);
  size_t size = sd->Dacl->AclSize, off = sizeof(ACL);
  for (WORD i = 0; i < sd->Dacl->AceCount; ++i) {
    if (off + sizeof(ACE_HEADER) > size) return false;
    ACE_HEADER h;
    std::memcpy(&h, base + off, sizeof h);
    if (h.AceSize < 12 || off + h.AceSize > size) return false;
    if (h.AceType == ACCESS_ALLOWED_ACE_TYPE) {
      DWORD mask;
      std::memcpy(&mask, base + off + 4, 4);
      // The SID follows the four-byte header and the mask. Its length limit is the ACE's own
      // remaining size, so SidText cannot read into the next ACE.
      std::string sid = SidText(base + off + 8, h.AceSize - 8u);
      if (sid.empty()) return false;
      d.aces.push_back({sid, mask});
    }
    off += h.AceSize;
  }
  out = d;
  return true;
}

// Converts ANSI-code-page text to UTF-16. Null and empty both give an empty string, so callers
// that must tell a missing name apart check the pointer themselves. The measuring call counts the
// terminator because the length is -1. Example: "Run" gives n = 4, and the resize leaves 3 units.
std::optional<std::u16string> Wide(LPCSTR s) {
  if (!s) return std::u16string();
  if (!*s) return std::u16string();
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::u16string w(static_cast<size_t>(n), u'\0');
  if (MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n) <= 0) return std::nullopt;
  w.resize(static_cast<size_t>(n - 1));
  return w;
}

// The length is passed explicitly, so no terminator is counted and no trim is needed.
std::optional<std::string> Narrow(const std::u16string& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string s(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr) <= 0)
    return std::nullopt;
  return s;
}

// Value types the store keeps as UTF-16 bytes, which the ANSI set and query forms convert.
bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Shared body of the open and create forms. *result is cleared first so every failure leaves it
// null. A null subKey on open means the key itself, as an empty path. The caller's DACL is only
// used for keys that get created. The new handle keeps the parent's target.
LONG OpenOrCreate(HKEY hKey, LPCWSTR subKey, REGSAM sam, bool create, const SECURITY_ATTRIBUTES* sa,
                  PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (create && !subKey) return ERROR_INVALID_PARAMETER;
  auto key = Key(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  Request q;
  q.op = Op::OpenKey;
  q.key = key->id;
  // SplitPath rejects an empty middle part, so "a\\\\b" gives ERROR_BAD_PATHNAME.
  if (subKey && !SplitPath(std::u16string(subKey), q.path)) return ERROR_BAD_PATHNAME;
  q.sam = sam;
  q.create = create;
  if (!DaclOf(sa, q.dacl)) return ERROR_INVALID_SECURITY_DESCR;
  Response a = Run(key->target, q);
  if (a.rc != ERROR_SUCCESS) return a.rc;
  *result = reinterpret_cast<HKEY>(Keys().Add(std::make_shared<KeyObj>(KeyObj{a.id, a.granted, key->target})));
  if (disposition) *disposition = a.disposition;
  return ERROR_SUCCESS;
}

// Runs a handle-based operation after checking that the handle carries the rights it needs.
LONG OnKey(HKEY hKey, DWORD rights, Request& q, Response& a) {
  auto key = Key(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->granted & MAXIMUM_ALLOWED) && (key->granted & rights) != rights) return ERROR_ACCESS_DENIED;
  q.key = key->id;
  a = Run(key->target, q);
  return a.rc;
}

// Follows the platform's size protocol. The needed size is written whenever lpcbData is given, and
// a null lpData makes the call a size query. Example: *lpcbData = 4 with 10 bytes of data sets it
// to 10, copies nothing and returns ERROR_MORE_DATA.
LONG CopyOut(const std::string& data, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpcbData) return ERROR_SUCCESS;
  DWORD have = *lpcbData;
  *lpcbData = static_cast<DWORD>(data.size());
  if (!lpData) return ERROR_SUCCESS;
  if (have < data.size()) return ERROR_MORE_DATA;
  std::memcpy(lpData, data.data(), data.size());
  return ERROR_SUCCESS;
}

// Test hook. When quv::testing::ShouldFail yields a code for this name, the function returns that
// code before doing anything else.
#define QUV_REG_FAULT(name)                                  \
  if (auto e = quv::testing::ShouldFail(name)) return static_cast<LONG>(*e)

}  // namespace

extern "C" {

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES* sa, PHKEY phkResult, LPDWORD lpdwDisposition) {
  QUV_REG_FAULT("RegCreateKeyExW");
  return OpenOrCreate(hKey, subKey, samDesired, true, sa, phkResult, lpdwDisposition);
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR subKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  QUV_REG_FAULT("RegOpenKeyExW");
  return OpenOrCreate(hKey, subKey, samDesired, false, nullptr, phkResult, nullptr);
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR subKey, DWORD reserved, LPSTR, DWORD options, REGSAM sam,
                     const SECURITY_ATTRIBUTES* sa, PHKEY phkResult, LPDWORD disposition) {
  // Checked here because Wide turns null into an empty name, which the W form would accept.
  if (!subKey) return ERROR_INVALID_PARAMETER;
  auto w = Wide(subKey);
  if (!w) return ERROR_NO_UNICODE_TRANSLATION;
  return RegCreateKeyExW(hKey, w->c_str(), reserved, nullptr, options, sam, sa, phkResult, disposition);
}

LONG RegOpenKeyExA(HKEY hKey, LPCSTR subKey, DWORD options, REGSAM sam, PHKEY phkResult) {
  auto w = Wide(subKey);
  if (!w) return ERROR_NO_UNICODE_TRANSLATION;
  // A null subKey stays null, keeping the meaning "open hKey itself".
  return RegOpenKeyExW(hKey, subKey ? w->c_str() : nullptr, options, sam, phkResult);
}

LONG RegCloseKey(HKEY hKey) {
  // The pseudo handle was never added to the table, so closing it succeeds and changes nothing.
  if (hKey == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  return Keys().Remove(reinterpret_cast<HANDLE>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR valueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  QUV_REG_FAULT("RegQueryValueExW");
  // A data buffer without a size cannot be bounds-checked.
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  Request q;
  q.op = Op::Query;
  q.name = valueName ? valueName : u"";
  Response a;
  if (LONG rc = OnKey(hKey, KEY_QUERY_VALUE, q, a); rc != ERROR_SUCCESS) return rc;
  if (lpType) *lpType = a.type;
  return CopyOut(a.data, lpData, lpcbData);
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR valueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  QUV_REG_FAULT("RegQueryValueExA");
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  auto name = Wide(valueName);
  if (!name) return ERROR_NO_UNICODE_TRANSLATION;
  Request q;
  q.op = Op::Query;
  q.name = *name;
  Response a;
  if (LONG rc = OnKey(hKey, KEY_QUERY_VALUE, q, a); rc != ERROR_SUCCESS) return rc;
  if (lpType) *lpType = a.type;
  std::string data = a.data;
  // The store holds text as UTF-16 bytes. The A caller gets code-page bytes instead, and the size
  // reported is the narrowed size. Example: "ab" plus terminator, 6 bytes, becomes 3 units and
  // then 3 bytes.
  if (IsText(a.type)) {
    std::u16string w(data.size() / 2, u'\0');
    std::memcpy(w.data(), data.data(), w.size() * 2);
    auto n = Narrow(w);
    if (!n) return ERROR_NO_UNICODE_TRANSLATION;
    data = *n;
  }
  return CopyOut(data, lpData, lpcbData);
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR valueName, DWORD, DWORD type, const BYTE* lpData, DWORD cbData) {
  QUV_REG_FAULT("RegSetValueExW");
  // Null data is allowed only with a zero size, which stores an empty value.
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  Request q;
  q.op = Op::Set;
  q.name = valueName ? valueName : u"";
  q.type = type;
  q.data.assign(reinterpret_cast<const char*>(lpData), cbData);
  Response a;
  return OnKey(hKey, KEY_SET_VALUE, q, a);
}

LONG RegSetValueExA(HKEY hKey, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* lpData,
                    DWORD cbData) {
  auto name = Wide(valueName);
  if (!name) return ERROR_NO_UNICODE_TRANSLATION;
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  // Non-text and empty data pass through unchanged. Text is widened, so the store holds UTF-16
  // whichever form wrote it. The length is explicit, so a terminator the caller included is kept.
  // Example: "abc" plus terminator, 4 bytes, becomes 4 units stored as 8 bytes.
  if (!IsText(type) || cbData == 0)
    return RegSetValueExW(hKey, name->c_str(), reserved, type, lpData, cbData);
  std::string bytes(reinterpret_cast<const char*>(lpData), cbData);
  int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return ERROR_NO_UNICODE_TRANSLATION;
  std::u16string w(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  return RegSetValueExW(hKey, name->c_str(), reserved, type, reinterpret_cast<const BYTE*>(w.data()),
                        static_cast<DWORD>(w.size() * 2));
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR valueName) {
  Request q;
  q.op = Op::DeleteValue;
  q.name = valueName ? valueName : u"";
  Response a;
  return OnKey(hKey, KEY_SET_VALUE, q, a);
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR subKey) {
  QUV_REG_FAULT("RegDeleteKeyW");
  // Deleting the key itself is left to RegDeleteTreeW; the store refuses an empty path without the
  // tree flag.
  if (!subKey || !*subKey) return ERROR_INVALID_PARAMETER;
  Request q;
  q.op = Op::DeleteKey;
  if (!SplitPath(subKey, q.path)) return ERROR_BAD_PATHNAME;
  Response a;
  // No rights are needed on the handle; the store checks DELETE on the target and every key below
  // it.
  return OnKey(hKey, 0, q, a);
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR subKey) {
  if (!subKey || !*subKey) return ERROR_INVALID_PARAMETER;
  auto w = Wide(subKey);
  if (!w) return ERROR_NO_UNICODE_TRANSLATION;
  return RegDeleteKeyW(hKey, w->c_str());
}

LONG RegDeleteTreeW(HKEY hKey, LPCWSTR subKey) {
  QUV_REG_FAULT("RegDeleteTreeW");
  Request q;
  q.op = Op::DeleteKey;
  q.tree = true;
  // A null subKey leaves the path empty. The store then removes every subkey and value of hKey but
  // keeps the key.
  if (subKey && !SplitPath(subKey, q.path)) return ERROR_BAD_PATHNAME;
  Response a;
  return OnKey(hKey, 0, q, a);
}

LONG RegDeleteTreeA(HKEY hKey, LPCSTR subKey) {
  auto w = Wide(subKey);
  if (!w) return ERROR_NO_UNICODE_TRANSLATION;
  return RegDeleteTreeW(hKey, subKey ? w->c_str() : nullptr);
}

LONG RegEnumKeyExW(HKEY hKey, DWORD index, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                   LPDWORD lpcchClass, FILETIME* ft) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  Request q;
  q.op = Op::EnumKey;
  q.index = index;
  Response a;
  if (LONG rc = OnKey(hKey, KEY_ENUMERATE_SUB_KEYS, q, a); rc != ERROR_SUCCESS) return rc;
  // The capacity is in characters including the terminator. Example: "Run" needs 4. When the
  // buffer is too small, *lpcchName is left unchanged.
  if (a.name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
  std::memcpy(lpName, a.name.c_str(), (a.name.size() + 1) * 2);
  *lpcchName = static_cast<DWORD>(a.name.size());
  // No class is stored, so the class comes back as an empty string.
  if (lpClass && lpcchClass && *lpcchClass) {
    lpClass[0] = 0;
    *lpcchClass = 0;
  }
  // No last-write time is kept, so the time is zero.
  if (ft) *ft = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG RegEnumKeyExA(HKEY hKey, DWORD index, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                   LPDWORD lpcchClass, FILETIME* ft) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  Request q;
  q.op = Op::EnumKey;
  q.index = index;
  Response a;
  if (LONG rc = OnKey(hKey, KEY_ENUMERATE_SUB_KEYS, q, a); rc != ERROR_SUCCESS) return rc;
  // The name is narrowed before the size check, so the capacity is measured in ANSI bytes.
  auto n = Narrow(a.name);
  if (!n) return ERROR_NO_UNICODE_TRANSLATION;
  if (n->size() + 1 > *lpcchName) return ERROR_MORE_DATA;
  std::memcpy(lpName, n->c_str(), n->size() + 1);
  *lpcchName = static_cast<DWORD>(n->size());
  if (lpClass && lpcchClass && *lpcchClass) {
    lpClass[0] = 0;
    *lpcchClass = 0;
  }
  if (ft) *ft = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG RegEnumValueW(HKEY hKey, DWORD index, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  Request q;
  q.op = Op::EnumValue;
  q.index = index;
  Response a;
  if (LONG rc = OnKey(hKey, KEY_QUERY_VALUE, q, a); rc != ERROR_SUCCESS) return rc;
  if (a.name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
  std::memcpy(lpValueName, a.name.c_str(), (a.name.size() + 1) * 2);
  *lpcchValueName = static_cast<DWORD>(a.name.size());
  if (lpType) *lpType = a.type;
  // Value data is copied raw, without text conversion.
  return CopyOut(a.data, lpData, lpcbData);
}

// ---- security descriptors ----

BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID, PSID pSid, DWORD* cbSid) {
  BYTE auth;
  std::vector<DWORD> subs;
  // Only four kinds are known. The authority fills the last of the six big-endian authority bytes.
  // Example: WinBuiltinUsersSid gives authority 5 and subs {32, 545}, 16 bytes in all, which
  // SidText reads as "S-1-5-32-545".
  switch (type) {
    case WinWorldSid: auth = 1, subs = {0}; break;
    case WinLocalSystemSid: auth = 5, subs = {18}; break;
    case WinBuiltinAdministratorsSid: auth = 5, subs = {32, 544}; break;
    case WinBuiltinUsersSid: auth = 5, subs = {32, 545}; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  if (!cbSid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD need = 8 + 4 * static_cast<DWORD>(subs.size());
  // A null buffer or a short size reports the needed size with ERROR_INSUFFICIENT_BUFFER, so
  // callers measure first and then call again.
  if (!pSid || *cbSid < need) {
    *cbSid = need;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* p = static_cast<BYTE*>(pSid);
  p[0] = SID_REVISION;
  p[1] = static_cast<BYTE>(subs.size());
  std::memset(p + 2, 0, 6);
  p[7] = auth;
  std::memcpy(p + 8, subs.data(), 4 * subs.size());
  *cbSid = need;
  return TRUE;
}

// Checks only the revision and count bytes; it does not check the length.
BOOL IsValidSid(PSID pSid) {
  if (!pSid) return FALSE;
  auto* p = static_cast<const BYTE*>(pSid);
  return p[0] == SID_REVISION && p[1] <= SID_MAX_SUB_AUTHORITIES;
}

// An 8-byte header plus 4 bytes per sub-authority: a count of 2 gives 16. An invalid SID gives 0.
DWORD GetLengthSid(PSID pSid) {
  if (!IsValidSid(pSid)) return 0;
  return 8 + 4 * static_cast<const BYTE*>(pSid)[1];
}

// The size must fit the WORD AclSize field and be a multiple of 4. Only the header is zeroed,
// leaving AceCount at 0.
BOOL InitializeAcl(PACL pAcl, DWORD cbAcl, DWORD revision) {
  if (!pAcl || cbAcl < sizeof(ACL) || cbAcl > 0xFFFF || cbAcl % 4) {
    SetLastError(cbAcl < sizeof(ACL) ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (revision != ACL_REVISION && revision != 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(pAcl, 0, sizeof(ACL));
  pAcl->AclRevision = static_cast<BYTE>(revision);
  pAcl->AclSize = static_cast<WORD>(cbAcl);
  return TRUE;
}

// Finds the end of the list by walking the existing ACEs and validating each one. It then appends
// the header, the mask and the SID, 8 + sidLen bytes in all; a 16-byte SID makes a 24-byte ACE.
// The ACE flags argument is ignored.
BOOL AddAccessAllowedAce(PACL pAcl, DWORD, ACCESS_MASK mask, PSID pSid) {
  if (!pAcl || (pAcl->AclRevision != ACL_REVISION && pAcl->AclRevision != 4)) {
    SetLastError(ERROR_INVALID_ACL);
    return FALSE;
  }
  if (!IsValidSid(pSid)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  auto* base = reinterpret_cast<BYTE*>(pAcl);
  size_t used = sizeof(ACL);
  for (WORD i = 0; i < pAcl->AceCount; ++i) {
    ACE_HEADER h;
    std::memcpy(&h, base + used, sizeof h);
    if (h.AceSize < sizeof h || used + h.AceSize > pAcl->AclSize) {
      SetLastError(ERROR_INVALID_ACL);
      return FALSE;
    }
    used += h.AceSize;
  }
  DWORD sidLen = GetLengthSid(pSid);
  size_t size = 8 + sidLen;
  if (used + size > pAcl->AclSize) {
    SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
    return FALSE;
  }
  ACE_HEADER h{ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(size)};
  std::memcpy(base + used, &h, sizeof h);
  std::memcpy(base + used + 4, &mask, 4);
  std::memcpy(base + used + 8, pSid, sidLen);
  ++pAcl->AceCount;
  return TRUE;
}

// Resets the descriptor so that no DACL is present, which DaclOf reads as "inherit from the
// parent".
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSD, DWORD revision) {
  if (auto e = quv::testing::ShouldFail("InitializeSecurityDescriptor")) {
    SetLastError(*e);
    return FALSE;
  }
  if (!pSD) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSD);
  *sd = SECURITY_DESCRIPTOR{};
  sd->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

// Both DACL flags are cleared first, so a later call replaces an earlier one. Only the pointer is
// stored, so the ACL must stay alive while the descriptor is used. A present flag with a null
// pDacl gives a null DACL.
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSD, BOOL daclPresent, PACL pDacl, BOOL daclDefaulted) {
  if (auto e = quv::testing::ShouldFail("SetSecurityDescriptorDacl")) {
    SetLastError(*e);
    return FALSE;
  }
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSD);
  if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  sd->Control = static_cast<WORD>(sd->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  if (daclPresent) {
    sd->Control |= SE_DACL_PRESENT;
    if (daclDefaulted) sd->Control |= SE_DACL_DEFAULTED;
    sd->Dacl = pDacl;
  } else {
    sd->Dacl = nullptr;
  }
  return TRUE;
}

}  // extern "C"
