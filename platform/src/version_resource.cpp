// Linux implementation of reading a module's version resource: the ELF file's section headers
// are read from disk, so nothing of the module runs.
#include "quvplatform/version_resource.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace quv {

// Returns nullopt when the file cannot be opened, is not a 64-bit ELF file, has an unusable
// section-name table, or has no section named QUV_VERSION_SECTION.
std::optional<std::map<std::string, std::string>> ReadVersionResource(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (all.size() < sizeof(Elf64_Ehdr) || std::memcmp(all.data(), ELFMAG, SELFMAG) != 0 ||
      all[EI_CLASS] != ELFCLASS64)
    return std::nullopt;
  Elf64_Ehdr eh;
  std::memcpy(&eh, all.data(), sizeof eh);
  // Bounds are checked by comparing against the bytes that remain rather than by adding offsets. A
  // SHT_NOBITS section takes no file bytes, so only its offset has to lie inside the file.
  auto sectionAt = [&](size_t i, Elf64_Shdr& sh) {
    uint64_t off = eh.e_shoff + i * static_cast<uint64_t>(eh.e_shentsize);
    if (eh.e_shentsize < sizeof sh || off > all.size() || all.size() - off < sizeof sh) return false;
    std::memcpy(&sh, all.data() + off, sizeof sh);
    return sh.sh_offset <= all.size() && all.size() - sh.sh_offset >= (sh.sh_type == SHT_NOBITS ? 0 : sh.sh_size);
  };
  Elf64_Shdr names;
  if (eh.e_shstrndx >= eh.e_shnum || !sectionAt(eh.e_shstrndx, names)) return std::nullopt;
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    if (!sectionAt(i, sh) || sh.sh_name >= names.sh_size) continue;
    const char* name = all.data() + names.sh_offset + sh.sh_name;
    size_t maxLen = names.sh_size - sh.sh_name;
    // A name that runs to the end of the table without a terminator is skipped instead of being
    // read past it.
    if (strnlen(name, maxLen) == maxLen || std::strcmp(name, QUV_VERSION_SECTION) != 0) continue;
    std::string text(all.data() + sh.sh_offset, sh.sh_size);
    // Text ends at the first NUL. When there is none, npos keeps the whole section.
    text = text.substr(0, text.find('\0'));
    std::map<std::string, std::string> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      auto eq = line.find('=');
      // Lines without '=' are ignored, and a repeated key keeps its last value. The value is
      // everything after the first '=', so "a=b=c" gives key a the value "b=c".
      if (eq != std::string::npos) entries[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return entries;
  }
  return std::nullopt;
}

}  // namespace quv
