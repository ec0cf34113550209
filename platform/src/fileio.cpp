// Linux implementation of the file services: temporary directory and names, deleting files, and
// opening byte streams by wide or ANSI path. Only generic POSIX calls here.
#include "quvplatform/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "quvplatform/kernel.h"
#include "quvplatform/machine.h"
#include "quvplatform/testing.h"

namespace {

constexpr DWORD kErrorTooManyOpenFiles = 4;

// Anything not listed here becomes ERROR_GEN_FAILURE. EMFILE and ENFILE both map to
// kErrorTooManyOpenFiles.
DWORD LastErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG:
    case EILSEQ: return ERROR_INVALID_NAME;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
  }
}

// Fails a stream opener the way the C runtime does: errno and the last error both tell why.
FILE* FailOpen(int e, DWORD lastError) {
  errno = e;
  SetLastError(lastError);
  return nullptr;
}

// "rb", "w+b", "rt" ... to the Linux mode with close-on-exec; empty when the mode is not valid.
std::string LinuxMode(std::u16string_view mode) {
  // Each of '+' and one of 'b'/'t' may appear once, in either order; 'b'/'t' is dropped and
  // glibc's 'e' (close-on-exec) is appended. For example, "rb+" gives "r+e", while "rbb" or "rx"
  // give empty.
  if (mode.empty() || (mode[0] != u'r' && mode[0] != u'w' && mode[0] != u'a')) return {};
  std::string out(1, static_cast<char>(mode[0]));
  bool plus = false, kind = false;
  for (char16_t c : mode.substr(1)) {
    if (c == u'+' && !plus) {
      plus = true;
    } else if ((c == u'b' || c == u't') && !kind) {
      kind = true;
    } else {
      return {};
    }
  }
  if (plus) out += '+';
  out += 'e';
  return out;
}

FILE* OpenStream(const std::string& path, std::u16string_view mode) {
  std::string m = LinuxMode(mode);
  if (m.empty()) return FailOpen(EINVAL, ERROR_INVALID_PARAMETER);
  // The mode is checked first, so an invalid mode wins over an empty path.
  if (path.empty()) return FailOpen(ENOENT, ERROR_PATH_NOT_FOUND);
  FILE* f = std::fopen(path.c_str(), m.c_str());
  if (!f) {
    int e = errno;
    return FailOpen(e, LastErrorFromErrno(e));
  }
  // Linux opens a directory for reading; the platform does not.
  struct stat st{};
  // If fstat fails, the stream is returned as it is.
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return FailOpen(EACCES, ERROR_ACCESS_DENIED);
  }
  return f;
}

// Starting point of the unique numbers this process tries: different per process and advancing
// per call, so concurrent callers rarely try the same name twice.
std::atomic<unsigned> gNextUnique{static_cast<unsigned>(time(nullptr) * 2654435761u) ^
                                  static_cast<unsigned>(getpid() * 40503u)};

// Upper-case hex without padding: 0x1A2B gives "1A2B", 0xF gives "F".
std::u16string Hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return quv::FromUtf8(buf);
}

}  // namespace

extern "C" {

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  if (auto e = quv::testing::ShouldFail("GetTempPathW")) {
    SetLastError(*e);
    return 0;
  }
  std::string dir = "/tmp";
  // TMPDIR counts only when set and non-empty. A relative value is made absolute against the
  // current directory.
  if (const char* t = std::getenv("TMPDIR"); t && *t) dir = t;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(dir, ec);
  if (ec) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  std::string text = p.lexically_normal().string();
  if (text.empty() || text.back() != '/') text += '/';
  std::u16string wide = quv::FromUtf8(text);
  // When the buffer is too small or null, the function returns the size needed including the
  // terminator. On success it returns the length without the terminator. For "/tmp/" these are 6
  // and 5, so callers tell the two apart by comparing with nBufferLength.
  if (wide.size() + 1 > nBufferLength || !lpBuffer) return static_cast<DWORD>(wide.size() + 1);
  std::memcpy(lpBuffer, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  return static_cast<DWORD>(wide.size());
}

UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) {
  if (auto e = quv::testing::ShouldFail("GetTempFileNameW")) {
    SetLastError(*e);
    return 0;
  }
  if (!lpPathName || !lpTempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string base(lpPathName);
  if (base.empty() || base.back() != u'/') base += u'/';
  // At most the first three prefix characters are used.
  if (lpPrefixString) base += std::u16string_view(lpPrefixString).substr(0, 3);
  std::string dirUtf8 = quv::ToUtf8(lpPathName);
  struct stat st{};
  // The directory must exist. An empty path is checked as the current directory.
  if (stat(dirUtf8.empty() ? "." : dirUtf8.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // Only the low 16 bits form the name: 0x12345 gives "<dir>/<pfx>2345.TMP".
  auto nameFor = [&](unsigned n) { return base + Hex(n & 0xFFFFu) + u".TMP"; };
  auto store = [&](const std::u16string& name) {
    if (name.size() + 1 > MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return false;
    }
    std::memcpy(lpTempFileName, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    return true;
  };
  // With a given number the name is only built. No file is created, nothing is checked for
  // existence, and uUnique is returned unmasked.
  if (uUnique != 0) return store(nameFor(uUnique)) ? uUnique : 0;

  // Every 16-bit number but 0 is tried once at most, from a point that moves on with each call.
  unsigned start = gNextUnique.fetch_add(1, std::memory_order_relaxed);
  for (unsigned i = 0; i < 0x10000u; ++i) {
    unsigned n = (start + i) & 0xFFFFu;
    // 0 is skipped because a return of 0 means failure.
    if (n == 0) continue;
    std::u16string name = nameFor(n);
    if (name.size() + 1 > MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    // O_EXCL makes creating the file the uniqueness test, so two callers cannot claim one name.
    // The file is left empty and closed for the caller.
    int fd = open(quv::ToUtf8(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      SetLastError(LastErrorFromErrno(errno));
      return 0;
    }
    close(fd);
    // Cannot fail here, since the length was already checked above.
    store(name);
    return n;
  }
  // Reached only when all 65535 names already exist.
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  if (auto e = quv::testing::ShouldFail("DeleteFileW")) {
    SetLastError(*e);
    return FALSE;
  }
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::string path = quv::ToUtf8(lpFileName);
  struct stat st{};
  // lstat is used so that a symlink to a directory is unlinked as a link. A real directory is
  // refused with ERROR_ACCESS_DENIED.
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(path.c_str()) != 0) {
    SetLastError(LastErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

FILE* _wfopen(LPCWSTR path, LPCWSTR mode) {
  // An injected failure sets errno to EACCES and the last error to the armed value.
  if (auto e = quv::testing::ShouldFail("_wfopen")) return FailOpen(EACCES, *e);
  if (!path || !mode) return FailOpen(EINVAL, ERROR_INVALID_PARAMETER);
  return OpenStream(quv::ToUtf8(path), mode);
}

FILE* fopen_ansi(LPCSTR path, LPCSTR mode) {
  if (auto e = quv::testing::ShouldFail("fopen_ansi")) return FailOpen(EACCES, *e);
  if (!path || !mode) return FailOpen(EINVAL, ERROR_INVALID_PARAMETER);
  if (!*path) return FailOpen(ENOENT, ERROR_PATH_NOT_FOUND);
  // A length of -1 makes the count include the terminator, which is why the string is shortened by
  // one below.
  int need = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (need <= 0) return FailOpen(EILSEQ, ERROR_INVALID_NAME);
  std::u16string wide(static_cast<size_t>(need), u'\0');
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), need) != need)
    return FailOpen(EILSEQ, ERROR_INVALID_NAME);
  wide.resize(static_cast<size_t>(need - 1));  // the terminator
  std::u16string wmode;
  // Each mode byte is widened as it stands. A non-ASCII byte then matches no mode letter and is
  // rejected by LinuxMode.
  for (const char* m = mode; *m; ++m) wmode += static_cast<char16_t>(static_cast<unsigned char>(*m));
  return OpenStream(quv::ToUtf8(wide), wmode);
}

}  // extern "C"
