// The machine root and the layer's string helpers.
#include "quvplatform/machine.h"

#include <unistd.h>

#include <cstdlib>

namespace quv {

// Picks the state directory in this order: QUV_ROOT, /var/lib/quv for the root user,
// $XDG_STATE_HOME/quv, ~/.local/state/quv, and /tmp/quv-state when none applies. Empty variables
// count as unset.
std::filesystem::path MachineRoot() {
  if (const char* r = std::getenv("QUV_ROOT"); r && *r) return r;
  if (geteuid() == 0) return "/var/lib/quv";
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) return std::filesystem::path(x) / "quv";
  if (const char* h = std::getenv("HOME"); h && *h)
    return std::filesystem::path(h) / ".local" / "state" / "quv";
  return "/tmp/quv-state";
}

std::string ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate followed by a low one combines into one code point. For example, D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is written as four bytes. Any unpaired
    // surrogate becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string FromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  // Lead bytes 0x80-0xBF and 0xF8-0xFF yield U+FFFD and skip one byte. A bad continuation byte
  // does the same, so the bytes after it are read again as new starts. A sequence cut off by the
  // end yields one U+FFFD and stops. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c;
    int extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    if (i + static_cast<size_t>(extra) >= s.size() && extra > 0) {  // truncated sequence
      out += u'\uFFFD';
      break;
    }
    bool bad = false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char cb = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((cb & 0xC0) != 0x80) {
        bad = true;
        break;
      }
      c = (c << 6) | (cb & 0x3F);
    }
    if (bad) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += static_cast<size_t>(extra) + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Lowers only ASCII, Latin-1 capitals except 0xD7, Greek capitals 0x391-0x3AB except 0x3A2, and
// Cyrillic 0x400-0x42F; the range 0x400-0x40F moves by 80 to 0x450-0x45F. Every other character is
// left as it is.
std::u16string FoldCase(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) {
    if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c + 32);
    } else if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
               (c >= 0x410 && c <= 0x42F)) {
      c = static_cast<char16_t>(c + 32);
    } else if (c >= 0x400 && c <= 0x40F) {
      c = static_cast<char16_t>(c + 80);
    }
  }
  return out;
}

}  // namespace quv
