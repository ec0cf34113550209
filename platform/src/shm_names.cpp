// Linux implementation of the shared-memory name mapping.
#include "shm_names.h"

#include <climits>
#include <cstdlib>

#include "sha256.h"

namespace quv::internal {
namespace {

namespace fs = std::filesystem;

std::string ComputeRootTag(const fs::path& root) {
  std::error_code ec;
  fs::path abs = fs::absolute(root, ec);
  if (ec) abs = root;
  // The real path, so that a root reached through a symbolic link is the same root.
  std::string key;
  if (char* real = realpath(abs.c_str(), nullptr)) {
    key = real;
    std::free(real);
  } else {
    key = abs.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
  }
  return Sha256Hex(key.data(), key.size(), 8);
}

// The tag is asked for on every status read; the real path of a root does not change under a
// running program, so each thread remembers the last root it saw.
const std::string& RootTag(const fs::path& root) {
  thread_local std::string lastRoot;
  thread_local std::string lastTag;
  const std::string& r = root.native();
  if (!lastTag.empty() && r == lastRoot && !r.empty() && r[0] == '/') return lastTag;
  std::string tag = ComputeRootTag(root);
  lastRoot = r;
  lastTag = std::move(tag);
  return lastTag;
}

bool Plain(char16_t c) {
  return c >= 0x20 && c < 0x7F && c != u'/' && c != u'%' && c != u'#' && c != u'\\';
}

}  // namespace

std::string PosixShmPrefix(const fs::path& root) { return "/quv." + RootTag(root) + "."; }

std::string PosixShmName(const fs::path& root, std::u16string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = PosixShmPrefix(root);
  // Everything after the leading '/' is one file name of at most NAME_MAX bytes.
  const size_t room = NAME_MAX - (out.size() - 1);
  size_t escaped = 0;
  for (char16_t c : name) escaped += Plain(c) ? 1 : 5;
  if (escaped <= room) {
    out.reserve(out.size() + escaped);
    for (char16_t c : name) {
      if (Plain(c)) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
      }
    }
    return out;
  }
  std::string units;
  units.reserve(name.size() * 2);
  for (char16_t c : name) {
    units += static_cast<char>(c & 0xFF);
    units += static_cast<char>(c >> 8);
  }
  return out + "#" + Sha256Hex(units.data(), units.size());
}

}  // namespace quv::internal
