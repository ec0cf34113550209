// quvctl: lays out and inspects a machine root (printers, jobs, and what later services add).
#include <cstdlib>
#include <iostream>
#include <map>

#include "quvctl.h"
#include "quvplatform/spool_admin.h"

namespace quvctl {
namespace {
// The table is a function-local static, built on first use, so QUVCTL_COMMAND initialisers in
// other source files can add to it during static initialisation whatever order those files run in.
std::vector<Command>& Table() {
  static std::vector<Command> t;
  return t;
}
}  // namespace

// Returns true only so the macro has a value for its static bool; commands sit in the order their
// registrations ran, which is also the order the usage text lists them.
bool Register(Command c) {
  Table().push_back(std::move(c));
  return true;
}

// Removes only the first exact match, so a flag given twice leaves its second copy in a_ for
// Done() to report as unexpected.
bool Args::Flag(const std::string& name) {
  for (auto it = a_.begin(); it != a_.end(); ++it) {
    if (*it == name) {
      a_.erase(it);
      return true;
    }
  }
  return false;
}

// Takes the first of either "--name VALUE" or "--name=VALUE", erasing two entries or one; e.g.
// {"--out", "x"} and {"--out=x"} both yield "x" and leave a_ empty. The value is copied before the
// erase, which invalidates the iterator.
std::optional<std::string> Args::Option(const std::string& name) {
  for (auto it = a_.begin(); it != a_.end(); ++it) {
    if (*it == name) {
      if (it + 1 == a_.end()) throw Usage(name + " needs a value");
      std::string v = *(it + 1);
      a_.erase(it, it + 2);
      return v;
    }
    if (it->rfind(name + "=", 0) == 0) {
      std::string v = it->substr(name.size() + 1);
      a_.erase(it);
      return v;
    }
  }
  return std::nullopt;
}

// Anything longer than one character that starts with '-' is skipped as an option, so positionals
// may come before or after options and come out in the order written; a lone "-" counts as
// positional.
std::optional<std::string> Args::OptionalPositional() {
  for (auto it = a_.begin(); it != a_.end(); ++it) {
    if (it->size() > 1 && (*it)[0] == '-' && *it != "-") continue;
    std::string v = *it;
    a_.erase(it);
    return v;
  }
  return std::nullopt;
}

std::string Args::Positional(const char* what) {
  auto v = OptionalPositional();
  if (!v) throw Usage(std::string("missing ") + what);
  return *v;
}

void Args::Done() const {
  // Only the first leftover argument is named.
  if (!a_.empty()) throw Usage("unexpected argument '" + a_.front() + "'");
}

// Base 0 lets strtoul read decimal, 0x hexadecimal and leading-zero octal, so "0x10" gives 16 and
// "010" gives 8. errno is cleared first because strtoul only sets it, to ERANGE, on overflow.
unsigned long ParseNumber(const std::string& text, const char* what) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  // Without text.empty(), "" would pass as 0, since end stays at the terminating NUL. strtoul
  // accepts a minus sign and wraps the value, so "-1" would become ULONG_MAX; the text[0] check
  // refuses it.
  if (text.empty() || *end || errno || text[0] == '-')
    throw Usage(std::string("bad ") + what + " '" + text + "'");
  return v;
}

}  // namespace quvctl

namespace {

void PrintUsage(std::ostream& out) {
  out << "usage: quvctl [--root DIR] COMMAND ...\n"
         "The machine root is DIR, else $QUV_ROOT, else the user's state directory.\n\ncommands:\n";
  for (const auto& c : quvctl::Table()) out << "  quvctl [--root DIR] " << c.words << " " << c.usage << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // --root may stand anywhere before the command's own arguments.
  for (size_t i = 0; i < args.size(); ++i) {
    // The whole argument list is scanned, and the break means only the first --root is taken; any
    // later one stays in args for the command to see.
    if (args[i] == "--root" || args[i].rfind("--root=", 0) == 0) {
      std::string root;
      if (args[i] == "--root") {
        if (i + 1 >= args.size()) {
          std::cerr << "quvctl: --root needs a directory\n";
          return 2;
        }
        root = args[i + 1];
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      } else {
        // substr(7) drops the seven characters of "--root=", so "--root=/m" gives "/m"; "--root="
        // alone gives an empty root.
        root = args[i].substr(7);
        args.erase(args.begin() + static_cast<long>(i));
      }
      // The root reaches the rest of the program through the environment; overwrite 1 replaces any
      // inherited QUV_ROOT.
      setenv("QUV_ROOT", root.c_str(), 1);
      break;
    }
  }
  // With no arguments, usage goes to standard error with exit 2; an explicit request for help goes
  // to standard output with exit 0.
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintUsage(args.empty() ? std::cerr : std::cout);
    return args.empty() ? 2 : 0;
  }
  // The longest registered command whose words begin the arguments.
  const quvctl::Command* best = nullptr;
  size_t bestWords = 0;
  // Each entry's words are split at every space: "printer add" gives {"printer", "add"}, and ""
  // gives {""}. The <= in the loop condition keeps the word after the last space.
  for (const auto& c : quvctl::Table()) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= c.words.size()) {
      size_t sp = c.words.find(' ', start);
      if (sp == std::string::npos) sp = c.words.size();
      words.push_back(c.words.substr(start, sp - start));
      start = sp + 1;
    }
    // Requiring strictly more words than the best so far picks the longest match whatever the
    // registration order; e.g. "printer add x" runs "printer add" rather than "printer". Between
    // equal lengths the first registered wins.
    if (words.size() > args.size() || words.size() <= bestWords) continue;
    if (std::equal(words.begin(), words.end(), args.begin())) {
      best = &c;
      bestWords = words.size();
    }
  }
  if (!best) {
    std::cerr << "quvctl: unknown command '" << args[0] << "' (quvctl --help lists them)\n";
    return 2;
  }
  // Only the arguments after the matched words are passed on; --root has already been removed.
  quvctl::Args rest(std::vector<std::string>(args.begin() + static_cast<long>(bestWords), args.end()));
  // Usage and Failure derive from std::runtime_error, so they must be caught before std::exception
  // to keep their own exit codes.
  try {
    return best->run(rest);
  } catch (const quvctl::Usage& e) {
    std::cerr << "quvctl: " << e.what() << "\nusage: quvctl [--root DIR] " << best->words << " "
              << best->usage << "\n";
    return 2;
  } catch (const quvctl::Failure& e) {
    std::cerr << "quvctl: " << e.what() << "\n";
    return 1;
  } catch (const quv::spool::Error& e) {
    std::cerr << "quvctl: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "quvctl: " << e.what() << "\n";
    return 1;
  }
}
