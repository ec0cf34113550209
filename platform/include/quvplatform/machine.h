// The machine root: the one directory that holds all of this machine's state (spool, registry,
// Windows directory). QUV_ROOT names it; otherwise $XDG_STATE_HOME/quv, ~/.local/state/quv, or
// /var/lib/quv for root.
#ifndef QUVPLATFORM_MACHINE_H
#define QUVPLATFORM_MACHINE_H

#include <filesystem>
#include <string>

#include "types.h"

namespace quv {

// The root as the environment names it now (read on every call, so tests can switch roots).
QUV_API std::filesystem::path MachineRoot();

// UTF-16 <-> UTF-8 helpers for the layer's own use and for tools.
QUV_API std::string ToUtf8(std::u16string_view s);
QUV_API std::u16string FromUtf8(std::string_view s);
// Lower-cases for case-insensitive name matching (ASCII and Latin-1/Greek/Cyrillic basics).
QUV_API std::u16string FoldCase(std::u16string_view s);

}  // namespace quv

#endif
