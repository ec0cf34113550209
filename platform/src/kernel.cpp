// Linux implementation of the kernel services: last error, Sleep, local date, code pages, TLS.
// Only generic POSIX and glibc calls here.
#include <iconv.h>
#include <langinfo.h>
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "quvplatform/kernel.h"
#include "quvplatform/testing.h"
#include "testing_internal.h"

namespace {
// Each thread keeps its own last error, so a failure on one thread never overwrites the code
// another thread is about to read.
thread_local DWORD tLastError = 0;
}

extern "C" {

DWORD GetLastError(void) { return tLastError; }
void SetLastError(DWORD code) { tLastError = code; }

// Milliseconds are split into seconds and nanoseconds, e.g. 1500 ms becomes 1 s and 500000000 ns.
// Zero only yields the processor. A sleep cut short by a signal resumes with the remaining time
// that nanosleep wrote back into ts.
void Sleep(DWORD ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000L)};
  if (ms == 0) {
    sched_yield();
    return;
  }
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

// Fills the fields from the real-time clock read as local time. When the test hook supplies a
// fixed date, only year, month and day are replaced and the time of day stays current. The weekday
// is then taken from a copy that timegm normalises, so it matches the new date.
void GetLocalTime(SYSTEMTIME* out) {
  if (!out) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  if (auto fixed = quv::testing::internal::FixedDate()) {
    local.tm_year = fixed->year - 1900;
    local.tm_mon = fixed->month - 1;
    local.tm_mday = fixed->day;
    local.tm_isdst = -1;
    tm copy = local;
    timegm(&copy);  // normalises and yields the weekday
    local.tm_wday = copy.tm_wday;
  }
  out->wYear = static_cast<WORD>(local.tm_year + 1900);
  out->wMonth = static_cast<WORD>(local.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  out->wDay = static_cast<WORD>(local.tm_mday);
  out->wHour = static_cast<WORD>(local.tm_hour);
  out->wMinute = static_cast<WORD>(local.tm_min);
  out->wSecond = static_cast<WORD>(local.tm_sec);
  out->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

}  // extern "C"

namespace {

// The ANSI code page's iconv name, read per call so a test can switch it.
std::string AnsiCharset() {
  // The charset is chosen per call in this order: QUV_ANSI_CODEPAGE if set and non-empty, then the
  // locale's codeset, then ASCII under its iconv name.
  if (const char* cp = std::getenv("QUV_ANSI_CODEPAGE"); cp && *cp) return cp;
  const char* cs = nl_langinfo(CODESET);
  return (cs && *cs) ? cs : "ANSI_X3.4-1968";
}

// Only CP_UTF8 is recognised by number; any other value maps to the ANSI charset.
std::string CharsetFor(UINT codePage) {
  if (codePage == CP_UTF8) return "UTF-8";
  return AnsiCharset();
}

// Converts with iconv; invalid or incomplete input is replaced (or reported when strict).
// Returns false when the conversion is impossible (unknown charset) or input is invalid in
// strict mode.
bool Convert(const std::string& from, const std::string& to, const char* in, size_t inLen,
             std::string& out, bool strict, const char* replacement, size_t replacementLen,
             size_t inUnit, bool* replaced) {
  // An unknown charset returns false before out is touched.
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  out.reserve(inLen * 2 + 8);
  char buf[4096];
  char* inp = const_cast<char*>(in);
  size_t inLeft = inLen;
  bool ok = true;
  while (inLeft > 0) {
    char* outp = buf;
    size_t outLeft = sizeof buf;
    // Output goes through a 4096-byte buffer that is appended after each iconv call. E2BIG only
    // means that buffer filled, so the loop calls again with the input left.
    size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    out.append(buf, static_cast<size_t>(outp - buf));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      if (errno == EILSEQ || errno == EINVAL) {
        if (strict) {
          ok = false;
          break;
        }
        if (replaced) *replaced = true;
        out.append(replacement, replacementLen);
        // Invalid or incomplete input costs inUnit bytes, or fewer at the very end. With inUnit 2,
        // one bad UTF-16 unit is replaced and the next unit is read normally.
        size_t skip = inLeft < inUnit ? inLeft : inUnit;
        inp += skip;
        inLeft -= skip;
        continue;
      }
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  return ok;
}

}  // namespace

extern "C" {

// With cb == -1 the length includes the terminating NUL, so the result counts it too: "ab" gives 3
// bytes in, 6 bytes of UTF-16LE out and a result of 3. A cchWide of 0 asks only for that count. A
// buffer that is too small is refused whole and nothing is copied.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cb, LPWSTR wide, int cchWide) {
  if (auto e = quv::testing::ShouldFail("MultiByteToWideChar")) {
    SetLastError(*e);
    return 0;
  }
  if (!src || cb == 0 || cb < -1 || cchWide < 0 || (cchWide > 0 && !wide)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // MB_ERR_INVALID_CHARS is the only flag accepted. It makes Convert strict, so a bad byte fails
  // the call instead of becoming U+FFFD.
  if (flags & ~MB_ERR_INVALID_CHARS) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t len = cb == -1 ? std::strlen(src) + 1 : static_cast<size_t>(cb);
  static const char16_t kReplacement = u'\uFFFD';
  std::string out;
  if (!Convert(CharsetFor(codePage), "UTF-16LE", src, len, out, (flags & MB_ERR_INVALID_CHARS) != 0,
               reinterpret_cast<const char*>(&kReplacement), 2, 1, nullptr)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  size_t need = out.size() / 2;
  if (cchWide == 0) return static_cast<int>(need);
  if (need > static_cast<size_t>(cchWide)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(wide, out.data(), need * 2);
  return static_cast<int>(need);
}

// Flags must be zero. Each UTF-16 unit that cannot be converted becomes the first byte of
// defaultChar (or '?'), and usedDefault reports whether that happened. usedDefault is set before
// the size check, so it is set even when the buffer is refused.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int cch, LPSTR outBuf, int cbOut,
                        LPCSTR defaultChar, BOOL* usedDefault) {
  if (auto e = quv::testing::ShouldFail("WideCharToMultiByte")) {
    SetLastError(*e);
    return 0;
  }
  if (!src || cch == 0 || cch < -1 || cbOut < 0 || (cbOut > 0 && !outBuf)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t len = 0;
  if (cch == -1) {
    while (src[len]) ++len;
    ++len;
  } else {
    len = static_cast<size_t>(cch);
  }
  bool replaced = false;
  const char* def = defaultChar ? defaultChar : "?";
  std::string out;
  std::string to = CharsetFor(codePage);
  if (!Convert("UTF-16LE", to, reinterpret_cast<const char*>(src), len * 2, out, false, def, 1, 2,
               &replaced)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (usedDefault) *usedDefault = replaced ? TRUE : FALSE;
  if (cbOut == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cbOut)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(outBuf, out.data(), out.size());
  return static_cast<int>(out.size());
}

// The pthread key itself is the index. TLS_OUT_OF_INDEXES marks failure, and TlsFree and
// TlsSetValue refuse it.
DWORD TlsAlloc(void) {
  if (auto e = quv::testing::ShouldFail("TlsAlloc")) {
    SetLastError(*e);
    return TLS_OUT_OF_INDEXES;
  }
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return TLS_OUT_OF_INDEXES;
  }
  return static_cast<DWORD>(key);
}

BOOL TlsFree(DWORD index) {
  if (index == TLS_OUT_OF_INDEXES || pthread_key_delete(static_cast<pthread_key_t>(index)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
  // The platform clears the last error on success so that a null value can be told apart.
  SetLastError(ERROR_SUCCESS);
  return pthread_getspecific(static_cast<pthread_key_t>(index));
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  if (auto e = quv::testing::ShouldFail("TlsSetValue")) {
    SetLastError(*e);
    return FALSE;
  }
  if (index == TLS_OUT_OF_INDEXES ||
      pthread_setspecific(static_cast<pthread_key_t>(index), value) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
