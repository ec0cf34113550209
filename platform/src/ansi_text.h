// Conversions between the layer's UTF-8 (how names are stored on Linux) and the ANSI code page
// (how the system's 8-bit calls take and give text).
#ifndef QUVPLATFORM_ANSI_TEXT_H
#define QUVPLATFORM_ANSI_TEXT_H

#include <optional>
#include <string>
#include <string_view>

namespace quv::internal {

// ANSI bytes to UTF-8; bytes the code page does not know become U+FFFD. nullopt when the code
// page itself cannot be used.
std::optional<std::string> AnsiToUtf8(std::string_view ansi);
// UTF-8 to ANSI bytes; characters the code page lacks become '?'.
std::optional<std::string> Utf8ToAnsi(std::string_view utf8);

}  // namespace quv::internal

#endif
