// quvctl commands for files of the machine: the attribute word the platform layer keeps.
#include <iostream>

#include "quvctl.h"
#include "quvplatform/files.h"
#include "quvplatform/kernel.h"

namespace {

using namespace quvctl;

// With only a path, prints the attribute word in decimal; with a second word, sets it and prints
// nothing.
int FileAttr(Args& a) {
  auto path = a.Positional("path");
  auto word = a.OptionalPositional();
  a.Done();
  if (word) {
    auto value = ParseNumber(*word, "attribute word");
    // Checked before the cast to DWORD so that a larger number is refused rather than cut short;
    // 0x100000000 would otherwise become 0.
    if (value > 0xFFFFFFFFul) throw Usage("the attribute word is a 32-bit number");
    if (!SetFileAttributesA(path.c_str(), static_cast<DWORD>(value)))
      throw Failure("cannot set the attributes of " + path + " (error " + std::to_string(GetLastError()) + ")");
    return 0;
  }
  // INVALID_FILE_ATTRIBUTES is the only failure result; on failure, GetLastError gives the reason.
  DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES)
    throw Failure("cannot read the attributes of " + path + " (error " + std::to_string(GetLastError()) + ")");
  std::cout << attrs << '\n';
  return 0;
}
QUVCTL_COMMAND("file attr", "PATH [WORD]", FileAttr);

}  // namespace
