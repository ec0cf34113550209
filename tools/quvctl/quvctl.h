// quvctl's command table. Each cmd_*.cpp adds its commands with QUVCTL_COMMAND; main() picks
// the longest command whose words start the argument list.
#ifndef QUVCTL_H
#define QUVCTL_H

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quvctl {

// Arguments after the command words. Options are taken out as they are read; whatever is left
// when the command is done is reported as unexpected.
class Args {
 public:
  explicit Args(std::vector<std::string> a) : a_(std::move(a)) {}
  // Takes --name (true when present).
  bool Flag(const std::string& name);
  // Takes --name VALUE.
  std::optional<std::string> Option(const std::string& name);
  // Takes the next positional argument; throws Usage when missing.
  std::string Positional(const char* what);
  std::optional<std::string> OptionalPositional();
  // Throws Usage when anything is left over.
  void Done() const;

 private:
  std::vector<std::string> a_;
};

// A usage mistake: reported with the command's usage line, exit 2.
struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A failure of the operation: one line on standard error, exit 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Command {
  std::string words;  // e.g. "printer add"
  std::string usage;  // the rest of the usage line
  std::function<int(Args&)> run;
};

bool Register(Command c);

// Parses a non-negative decimal or 0x-prefixed number; throws Usage.
unsigned long ParseNumber(const std::string& text, const char* what);

}  // namespace quvctl

#define QUVCTL_CAT2(a, b) a##b
#define QUVCTL_CAT(a, b) QUVCTL_CAT2(a, b)
#define QUVCTL_COMMAND(words, usage, fn) \
  static const bool QUVCTL_CAT(quvctl_registered_, __LINE__) = ::quvctl::Register({words, usage, fn})

#endif
