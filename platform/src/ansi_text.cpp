// The ANSI <-> UTF-8 helpers, on top of the layer's own code-page conversions.
#include "ansi_text.h"

#include "quvplatform/kernel.h"
#include "quvplatform/machine.h"

namespace quv::internal {

// Empty input returns at once because the measuring call below would report a count of 0, which
// this function reads as failure. The caller's last error is saved here and restored only after a
// successful conversion.
std::optional<std::string> AnsiToUtf8(std::string_view ansi) {
  if (ansi.empty()) return std::string();
  DWORD saved = GetLastError();
  // Two passes: the call with a null buffer only measures the UTF-16 length, and the second fills
  // a string of exactly that size. Differing counts give nullopt.
  int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::u16string wide(static_cast<size_t>(n), u'\0');
  if (MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n) != n)
    return std::nullopt;
  SetLastError(saved);
  return ToUtf8(wide);
}

// Same two-pass pattern in reverse. UTF-8 goes to UTF-16 first, then WideCharToMultiByte is
// measured and then filled.
std::optional<std::string> Utf8ToAnsi(std::string_view utf8) {
  if (utf8.empty()) return std::string();
  DWORD saved = GetLastError();
  std::u16string wide = FromUtf8(utf8);
  int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                          nullptr, nullptr) != n)
    return std::nullopt;
  SetLastError(saved);
  return out;
}

}  // namespace quv::internal
