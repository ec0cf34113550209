// Linux implementation of code-page facts, derived from iconv: a byte is a lead byte when iconv
// reports it, alone, as the incomplete start of a character.
#include "quvplatform/nls.h"

#include <iconv.h>
#include <langinfo.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "quvplatform/kernel.h"

namespace {

// Chooses the charset in the same order as the kernel conversions: CP_UTF8, else
// QUV_ANSI_CODEPAGE, else the locale's codeset, else ASCII.
std::string CharsetOf(UINT codePage) {
  if (codePage == CP_UTF8) return "UTF-8";
  if (const char* cp = std::getenv("QUV_ANSI_CODEPAGE"); cp && *cp) return cp;
  const char* cs = nl_langinfo(CODESET);
  return (cs && *cs) ? cs : "ANSI_X3.4-1968";
}

// Each high byte is fed alone after resetting the converter's state. EINVAL means iconv saw the
// start of a longer character, so the byte is a lead byte. Bytes below 0x80, and all bytes of a
// charset iconv cannot open, stay false.
std::array<bool, 256> LeadBytes(const std::string& charset) {
  std::array<bool, 256> lead{};
  iconv_t cd = iconv_open("UTF-16LE", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return lead;
  for (int b = 0x80; b < 256; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char* inp = &in;
    char* outp = out;
    size_t inLeft = 1, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1) && errno == EINVAL)
      lead[static_cast<size_t>(b)] = true;
  }
  iconv_close(cd);
  return lead;
}

}  // namespace

extern "C" BOOL IsDBCSLeadByteEx(UINT codePage, BYTE b) {
  static std::mutex mu;
  // Each charset name gets its table built once and kept for the process; the mutex guards lookup
  // and insertion alike.
  static auto* cache = new std::map<std::string, std::array<bool, 256>>;
  std::string cs = CharsetOf(codePage);
  std::lock_guard lock(mu);
  auto it = cache->find(cs);
  if (it == cache->end()) it = cache->emplace(cs, LeadBytes(cs)).first;
  return it->second[b] ? TRUE : FALSE;
}
