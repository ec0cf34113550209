// Version resources: a module's version data as text in its own ELF section, readable from the
// file without loading it (as the platform's version resource is read from a file).
//
// A module declares it with QUV_VERSION_RESOURCE("FileVersion=1, 3, 0, 0\n" ...): one
// "Name=Value" line per entry, the string table's entries under their own names and the fixed
// part's versions as "FILEVERSION" and "PRODUCTVERSION".
#ifndef QUVPLATFORM_VERSION_RESOURCE_H
#define QUVPLATFORM_VERSION_RESOURCE_H

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "types.h"

#define QUV_VERSION_SECTION ".quv_version"
#define QUV_VERSION_RESOURCE(text) \
  extern "C" __attribute__((section(QUV_VERSION_SECTION), used)) const char quvVersionResource[] = text

namespace quv {

// The entries of a module file's version resource; nullopt when the file is not an ELF file or
// has none.
QUV_API std::optional<std::map<std::string, std::string>> ReadVersionResource(const std::filesystem::path& file);

}  // namespace quv

#endif
