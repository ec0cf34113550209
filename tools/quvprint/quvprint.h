// quvprint's command table. Each cmd_*.cpp adds commands with QUVPRINT_COMMAND; main() takes the
// global options (--printer NAME), then the command named by the first word, or the default
// command "" when the first word names no command.
#ifndef QUVPRINT_H
#define QUVPRINT_H

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quvprint {

struct Context {
  std::optional<std::string> printer;  // --printer NAME
  std::vector<std::string> args;       // the command's own arguments
  // The printer or a Usage error.
  const std::string& Printer() const;
};

struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Command {
  std::string word;   // "" for the default command
  std::string usage;  // the usage line after "quvprint"
  std::function<int(Context&)> run;
};

bool Register(Command c);

// "QUV_ERR_WRITE (-13): writing to the printer failed" for a result code.
std::string DescribeResult(int32_t code);
// Prints the description of a failing code on standard error and returns the exit status (1).
int ReportFailure(const char* function, int32_t code);

}  // namespace quvprint

#define QUVPRINT_CAT2(a, b) a##b
#define QUVPRINT_CAT(a, b) QUVPRINT_CAT2(a, b)
#define QUVPRINT_COMMAND(word, usage, fn) \
  static const bool QUVPRINT_CAT(quvprint_registered_, __LINE__) = ::quvprint::Register({word, usage, fn})

#endif
