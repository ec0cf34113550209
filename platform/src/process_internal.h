// Process pieces shared inside the layer: the handle range, closing, and the command-line rules
// (exposed for the layer's tests and tools).
#ifndef QUVPLATFORM_PROCESS_INTERNAL_H
#define QUVPLATFORM_PROCESS_INTERNAL_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quvplatform/types.h"

namespace quv::internal {

inline constexpr uintptr_t kProcessHandleBase = 0x03000000;

// Splits a command line into the program and its arguments as the platform does.
QUV_API std::vector<std::string> ParseCommandLine(const std::string& line);
// Where CreateProcessA finds a program named so (UTF-8 name).
QUV_API std::optional<std::filesystem::path> FindProgram(const std::string& name);

// Closes h when it is a process or thread handle; false (last error untouched) otherwise.
bool CloseProcessHandle(HANDLE h);

}  // namespace quv::internal

#endif
