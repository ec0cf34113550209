// Linux implementation of the file calls: platform paths resolved onto the Linux file system,
// attribute words in an extended attribute. Only POSIX and Linux xattr calls here.
#include "quvplatform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ansi_text.h"
#include "files_internal.h"
#include "handles.h"
#include "quvplatform/kernel.h"
#include "quvplatform/machine.h"
#include "quvplatform/testing.h"

namespace quv::internal {
namespace {

namespace fs = std::filesystem;

// Extended attribute that holds the attribute word as decimal text. The "user." namespace is the
// one unprivileged processes may write on Linux.
constexpr const char* kAttrName = "user.quv.attributes";

BOOL Fail(DWORD e) {
  SetLastError(e);
  return FALSE;
}

// notFound lets the caller decide whether ENOENT means a missing file or a missing path.
DWORD FromErrno(int e, DWORD notFound = ERROR_FILE_NOT_FOUND) {
  switch (e) {
    case ENOENT: return notFound;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    default: return ERROR_GEN_FAILURE;
  }
}

// Finds the name in dir that equals `name` letter case aside, if `name` itself is not there.
std::string MatchComponent(const std::string& dir, const std::string& name) {
  // The exact lstat comes first, so the usual case costs no directory scan. If dir cannot be
  // opened or nothing matches, name comes back unchanged and the later system call reports it
  // missing. If several entries differ only by case, the first one readdir returns wins. For
  // example, "README.TXT" in a directory holding "readme.txt" yields "readme.txt".
  struct stat st{};
  // An empty dir means the current directory. Joining onto "/" avoids producing "//name".
  std::string exact = dir.empty() ? name : (dir == "/" ? "/" + name : dir + "/" + name);
  if (lstat(exact.c_str(), &st) == 0) return name;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return name;
  auto want = FoldCase(FromUtf8(name));
  std::string found = name;
  while (dirent* e = readdir(d)) {
    if (FoldCase(FromUtf8(e->d_name)) == want) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

// A platform path (ANSI) as a Linux path (UTF-8), each missing component matched letter case
// aside. nullopt when the text cannot be read in the code page.
std::optional<std::string> ResolvePath(LPCSTR path) {
  // A null or empty path is treated like text the code page cannot read.
  if (!path || !*path) return std::nullopt;
  auto utf8 = AnsiToUtf8(path);
  if (!utf8) return std::nullopt;
  std::string p = *utf8;
  // Both separators are accepted: "Data\\Sub/file.txt" becomes "Data/Sub/file.txt".
  std::replace(p.begin(), p.end(), '\\', '/');
  // An absolute path keeps its leading slash, while a relative one stays relative to the current
  // directory.
  std::string out = p[0] == '/' ? "/" : "";
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string comp = p.substr(i, j - i);
    i = j + 1;
    // Empty components from doubled or trailing separators are dropped, so "a//b/" resolves like
    // "a/b".
    if (comp.empty()) continue;
    // The directory searched is the text built so far, without its trailing slash; only the root
    // stays "/".
    std::string dir = out.size() > 1 && out.back() == '/' ? out.substr(0, out.size() - 1) : out;
    // "." and ".." are kept literally and never matched against directory entries.
    std::string name = (comp == "." || comp == "..") ? comp : MatchComponent(dir, comp);
    // No separator is added at the start of a relative path or after the root "/".
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
  }
  return out.empty() ? std::string(".") : out;
}

std::optional<DWORD> StoredWord(const std::string& path) {
  char buf[32];
  // One byte of the buffer is kept for the terminator. lgetxattr reads the link itself rather than
  // its target. A missing, empty or oversized value gives n <= 0, which means no stored word.
  ssize_t n = lgetxattr(path.c_str(), kAttrName, buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  buf[n] = 0;
  char* end = nullptr;
  // Only leading decimal digits count; text that starts with none gives no stored word. The parsed
  // value is truncated to a DWORD.
  unsigned long v = std::strtoul(buf, &end, 10);
  if (end == buf) return std::nullopt;
  return static_cast<DWORD>(v);
}

// The attribute word of an entry as lstat saw it.
DWORD AttributesOf(const std::string& path, const struct stat& st) {
  // A symbolic link is reported as a reparse point, plus directory or archive depending on what it
  // points to. A dangling link counts as a file, and no stored word is read for a link.
  if (S_ISLNK(st.st_mode)) {
    struct stat target{};
    bool dir = stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    return FILE_ATTRIBUTE_REPARSE_POINT | (dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
  }
  // Without a stored word, read-only status comes only from the owner write bit.
  DWORD readOnly = (st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY;
  auto stored = StoredWord(path);
  if (S_ISDIR(st.st_mode)) {
    // For a directory, a stored word replaces the mode-based read-only bit, with NORMAL and
    // REPARSE_POINT removed from it.
    DWORD extra = stored ? (*stored & ~(FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_REPARSE_POINT)) : readOnly;
    return FILE_ATTRIBUTE_DIRECTORY | extra;
  }
  // FIFOs, sockets and device nodes are all reported as devices.
  if (!S_ISREG(st.st_mode)) return FILE_ATTRIBUTE_DEVICE;
  // A regular file without a stored word is ARCHIVE, plus READONLY when its mode is 0444, for
  // example.
  if (!stored) return FILE_ATTRIBUTE_ARCHIVE | readOnly;
  DWORD w = *stored & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  // A stored word of 0, as written by SetFileAttributesA with 0, reads back as
  // FILE_ATTRIBUTE_NORMAL.
  return w == 0 ? FILE_ATTRIBUTE_NORMAL : w;
}

namespace {

// Mask matching on UTF-16 code units, letter case aside.
bool Match(std::u16string_view mask, std::u16string_view name) {
  // Greedy matching that backtracks to the most recent '*' only: on a mismatch, that star absorbs
  // one more name unit and matching resumes after it. For example, "a*c" matches "abcbc" once the
  // star covers "bcb".
  size_t m = 0, n = 0, starM = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == u'?' || mask[m] == name[n])) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == u'*') {
      starM = m++;
      starN = n;
    } else if (starM != std::u16string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

// 11644473600 is the number of seconds between the 1601 and 1970 epochs.
void ToFileTime(const timespec& t, FILETIME& ft) {
  // 100-nanosecond steps since 1601-01-01.
  uint64_t v = (static_cast<uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull +
               static_cast<uint64_t>(t.tv_nsec) / 100;
  // The 64-bit count is split into its low and high 32-bit halves.
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
}

// Holds the sorted results gathered by FindFirstFileA; next is the index of the entry
// FindNextFileA hands out next.
struct Search {
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
};

// An open file; the descriptor closes with the last reference.
struct OpenFile {
  // Holds a read-only descriptor from CreateFileA, which the destructor closes.
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
};

HandleTable<OpenFile>& OpenFiles() {
  static auto* t = new HandleTable<OpenFile>(kFileHandleBase);
  return *t;
}

HandleTable<Search>& Searches() {
  static auto* t = new HandleTable<Search>(0x04000000);
  return *t;
}

}  // namespace

// True only when h was an open file handle; removing the entry drops the table's reference.
bool CloseFileHandle(HANDLE h) { return OpenFiles().Remove(h) != nullptr; }

bool MaskMatches(const std::string& maskUtf8, const std::string& nameUtf8) {
  const std::u16string mask = FoldCase(FromUtf8(maskUtf8));
  // "*.*" is checked first because Match alone would require a dot; this way it matches every
  // name, including names without a dot.
  if (mask == u"*.*") return true;
  return Match(mask, FoldCase(FromUtf8(nameUtf8)));
}

}  // namespace quv::internal

using namespace quv::internal;

extern "C" {

// Returns the absolute, normalized "windows" directory under the machine root, with trailing
// slashes removed. If lpBuffer is null or too small, it writes nothing and returns the size
// including the terminator. On success it returns the length without it. For a 20-byte path, uSize
// 20 returns 21, and uSize 21 copies 21 bytes and returns 20.
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  if (auto e = quv::testing::ShouldFail("GetWindowsDirectoryA")) {
    SetLastError(*e);
    return 0;
  }
  auto dir = std::filesystem::absolute(quv::MachineRoot() / "windows").lexically_normal().string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::u16string wide = quv::FromUtf8(dir);
  BOOL lossy = FALSE;
  // This first call only measures the output; lossy is set when a character has no form in the
  // ANSI code page.
  int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  std::string ansi(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), n, nullptr, nullptr);
  if (!lpBuffer || uSize < ansi.size() + 1) return static_cast<UINT>(ansi.size() + 1);
  std::memcpy(lpBuffer, ansi.c_str(), ansi.size() + 1);
  return static_cast<UINT>(ansi.size());
}

BOOL DeleteFileA(LPCSTR lpFileName) {
  if (auto e = quv::testing::ShouldFail("DeleteFileA")) return Fail(*e);
  auto path = ResolvePath(lpFileName);
  // A non-empty name that cannot be resolved is an invalid name, while a null or empty one reports
  // the path as not found.
  if (!path) return Fail(lpFileName && *lpFileName ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);
  struct stat st{};
  if (lstat(path->c_str(), &st) != 0) {
    int e = errno;
    struct stat parent{};
    // A missing parent directory turns ENOENT into ERROR_PATH_NOT_FOUND. A bare name with no slash
    // lives in the current directory, which counts as present.
    bool dirThere = lstat(std::filesystem::path(*path).parent_path().c_str(), &parent) == 0 || path->find('/') == std::string::npos;
    return Fail(FromErrno(e, dirThere ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND));
  }
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  // Read-only status follows AttributesOf, so a stored word overrides the mode bits. Links skip
  // this check, and unlink removes the link rather than its target.
  if (!S_ISLNK(st.st_mode) && (AttributesOf(*path, st) & FILE_ATTRIBUTE_READONLY)) return Fail(ERROR_ACCESS_DENIED);
  if (unlink(path->c_str()) != 0) return Fail(FromErrno(errno));
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  if (auto e = quv::testing::ShouldFail("GetFileAttributesA")) {
    SetLastError(*e);
    return INVALID_FILE_ATTRIBUTES;
  }
  auto path = ResolvePath(lpFileName);
  struct stat st{};
  // lstat is used so a symbolic link is described as a reparse point rather than as its target.
  if (!path || lstat(path->c_str(), &st) != 0) {
    SetLastError(path ? FromErrno(errno) : ERROR_INVALID_NAME);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(*path, st);
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  if (auto e = quv::testing::ShouldFail("SetFileAttributesA")) return Fail(*e);
  auto path = ResolvePath(lpFileName);
  struct stat st{};
  if (!path) return Fail(ERROR_INVALID_NAME);
  if (lstat(path->c_str(), &st) != 0) return Fail(FromErrno(errno));
  // Links are refused, so a stored word never sits on a link.
  if (S_ISLNK(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  // DIRECTORY and REPARSE_POINT are stripped because AttributesOf derives them from the file type.
  // Only the stored word changes; the mode bits are left as they are.
  std::string text = std::to_string(dwFileAttributes & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  if (lsetxattr(path->c_str(), kAttrName, text.data(), text.size(), 0) != 0)
    return Fail(errno == ENOTSUP ? ERROR_NOT_SUPPORTED : FromErrno(errno));
  return TRUE;
}

HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData) {
  auto fail = [](DWORD e) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  };
  if (auto e = quv::testing::ShouldFail("FindFirstFileA")) return fail(*e);
  if (!lpFileName || !lpFindFileData) return fail(ERROR_INVALID_PARAMETER);
  std::string text = lpFileName;
  auto sep = text.find_last_of("\\/");
  // The name is split at the last separator, and the directory part keeps that separator.
  // "Data\\*.TXT" gives the directory "Data\\" and the mask "*.TXT". With no separator, the search
  // runs in the current directory.
  std::string dirPart = sep == std::string::npos ? "." : text.substr(0, sep + 1);
  auto mask = AnsiToUtf8(sep == std::string::npos ? text : text.substr(sep + 1));
  // A name ending in a separator leaves an empty mask, which reports ERROR_FILE_NOT_FOUND.
  if (!mask || mask->empty()) return fail(ERROR_FILE_NOT_FOUND);
  auto dir = ResolvePath(dirPart.c_str());
  if (!dir) return fail(ERROR_PATH_NOT_FOUND);
  DIR* d = opendir(dir->c_str());
  if (!d) return fail(FromErrno(errno, ERROR_PATH_NOT_FOUND));
  std::vector<std::pair<std::u16string, WIN32_FIND_DATAA>> found;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // "." and ".." are never reported.
    if (name == "." || name == ".." || !MaskMatches(*mask, name)) continue;
    std::string full = *dir + "/" + name;
    struct stat st{};
    if (lstat(full.c_str(), &st) != 0) continue;  // gone meanwhile
    auto ansi = Utf8ToAnsi(name);
    // Names that the code page cannot represent, or that would not fit cFileName with its
    // terminator, are skipped.
    if (!ansi || ansi->size() >= MAX_PATH) continue;
    WIN32_FIND_DATAA fd{};
    fd.dwFileAttributes = AttributesOf(full, st);
    // Linux keeps no creation time here, so the status-change time st_ctim fills that field.
    ToFileTime(st.st_ctim, fd.ftCreationTime);
    ToFileTime(st.st_atim, fd.ftLastAccessTime);
    ToFileTime(st.st_mtim, fd.ftLastWriteTime);
    // Only regular files report a size; directories, links and devices show 0.
    uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    fd.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    fd.nFileSizeLow = static_cast<DWORD>(size);
    std::memcpy(fd.cFileName, ansi->c_str(), ansi->size() + 1);
    found.emplace_back(quv::FoldCase(quv::FromUtf8(name)), fd);
  }
  closedir(d);
  if (found.empty()) return fail(ERROR_FILE_NOT_FOUND);
  // Sorting on the case-folded UTF-16 name gives a case-insensitive order that does not depend on
  // readdir order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto search = std::make_shared<Search>();
  for (auto& f : found) search->entries.push_back(f.second);
  *lpFindFileData = search->entries[0];
  search->next = 1;
  return Searches().Add(search);
}

BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA* lpFindFileData) {
  if (auto e = quv::testing::ShouldFail("FindNextFileA")) return Fail(*e);
  auto s = Searches().Get(hFindFile);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  if (!lpFindFileData) return Fail(ERROR_INVALID_PARAMETER);
  // Once the list is used up, this call and every later one fail with ERROR_NO_MORE_FILES.
  if (s->next >= s->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *lpFindFileData = s->entries[s->next++];
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  // FindClose has no injected failure. An unknown handle, or one already closed, gives
  // ERROR_INVALID_HANDLE.
  if (!Searches().Remove(hFindFile)) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

}  // extern "C"

extern "C" {

// Only read-only opening of an existing file is supported. The share mode, security attributes,
// flags and template arguments are ignored.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, void*, DWORD dwCreationDisposition,
                   DWORD, HANDLE) {
  auto fail = [](DWORD e) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  };
  if (auto e = quv::testing::ShouldFail("CreateFileA")) return fail(*e);
  if (dwDesiredAccess != GENERIC_READ || dwCreationDisposition != OPEN_EXISTING)
    return fail(ERROR_NOT_SUPPORTED);
  auto path = ResolvePath(lpFileName);
  if (!path) return fail(ERROR_INVALID_NAME);
  int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    struct stat parent{};
    bool dirThere = lstat(std::filesystem::path(*path).parent_path().c_str(), &parent) == 0;
    return fail(FromErrno(e, dirThere ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND));
  }
  struct stat st{};
  // open with O_RDONLY succeeds on a directory, so directories are refused only after fstat.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return fail(ERROR_ACCESS_DENIED);
  }
  auto f = std::make_shared<OpenFile>();
  f->fd = fd;
  return OpenFiles().Add(f);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              void* lpOverlapped) {
  // The count is cleared before any check, so it reads 0 after every failure whenever the caller
  // passed a pointer.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  if (auto e = quv::testing::ShouldFail("ReadFile")) return Fail(*e);
  auto f = OpenFiles().Get(hFile);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  // Only synchronous reads are supported. A null buffer is allowed when the byte count is zero.
  if (lpOverlapped || !lpNumberOfBytesRead || (!lpBuffer && nNumberOfBytesToRead)) return Fail(ERROR_INVALID_PARAMETER);
  ssize_t n;
  do {
    n = read(f->fd, lpBuffer, nNumberOfBytesToRead);
  } while (n < 0 && errno == EINTR);
  // read is retried when a signal interrupts it. At end of file, 0 bytes is reported with TRUE,
  // and a read may return fewer bytes than requested.
  if (n < 0) return Fail(ERROR_READ_FAULT);
  *lpNumberOfBytesRead = static_cast<DWORD>(n);
  return TRUE;
}

}  // extern "C"
