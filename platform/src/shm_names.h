// How a platform name of a shared-memory object becomes a POSIX shared-memory name.
//
// "/quv.<root tag>.<name>": the root tag (16 hex digits of a hash of the machine root's real
// path) keeps machine roots apart; <name> is the platform name with every UTF-16 code unit
// outside printable ASCII, and '/', '%', '#' and '\', written as %XXXX, so that distinct names
// stay distinct and the name stays readable in /dev/shm. A name whose escaped form would not fit
// in one file name is replaced by '#' and the SHA-256 of its UTF-16 code units.
#ifndef QUVPLATFORM_SHM_NAMES_H
#define QUVPLATFORM_SHM_NAMES_H

#include <filesystem>
#include <string>
#include <string_view>

namespace quv::internal {

// Where Linux keeps POSIX shared-memory objects; used where the POSIX calls have no equivalent
// (an atomic rename into place, listing a root's objects).
inline constexpr const char* kShmDir = "/dev/shm";

// "/quv.<root tag>." for the root.
std::string PosixShmPrefix(const std::filesystem::path& root);
// The POSIX name (with its leading '/') of a platform object name in the root.
std::string PosixShmName(const std::filesystem::path& root, std::u16string_view platformName);

}  // namespace quv::internal

#endif
