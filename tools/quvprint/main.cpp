// quvprint: prints through libQuvPrinterLib from the command line.
#include <QuvPrinterLib.h>

#include <iostream>

#include "quvprint.h"

namespace quvprint {
namespace {
// Built on first use, so QUVPRINT_COMMAND initialisers in any source file can add to it during
// static initialisation.
std::vector<Command>& Table() {
  static std::vector<Command> t;
  return t;
}
}  // namespace

bool Register(Command c) {
  Table().push_back(std::move(c));
  return true;
}

// Throwing Usage lets commands call this first and have main print their usage line with exit 2.
const std::string& Context::Printer() const {
  if (!printer) throw Usage("--printer NAME is required");
  return *printer;
}

std::string DescribeResult(int32_t code) {
  struct Entry {
    int32_t code;
    const char* name;
    const char* meaning;
  };
  // Codes shared by several meanings list them all; the function that returned it tells which.
  static const Entry kTable[] = {
      {0, "QUV_OK", "success"},
      {1, "QUV_INFO", "nothing new was done (document already open, or none open), or the status "
                      "was read after waking the port monitor"},
      {-1, "QUV_ERR_NO_TABLE", "the calling thread has no document table, or the device context is null"},
      {-2, "QUV_ERR_OPEN_PRINTER", "opening the printer failed (is the printer name right?)"},
      {-3, "QUV_ERR_START_DOC", "the spooler refused to start the document (for status: opening the printer failed)"},
      {-4, "QUV_ERR_START_PAGE", "the spooler refused to start the page"},
      {-5, "QUV_ERR_OPEN_FILE", "a file could not be opened for reading (for status: the printer is set to work offline)"},
      {-6, "QUV_ERR_INCLUDE_UNCLOSED", "an include \"<\" is not closed by \">\" before the script ends"},
      {-7, "QUV_ERR_CREATE_FILE", "the file for the compiled data could not be created"},
      {-9, "QUV_ERR_PRINTER_INFO", "the printer's settings could not be read, or the wake-up job did not start"},
      {-11, "QUV_ERR_MAP", "mapping the status block failed"},
      {-12, "QUV_ERR_NO_STATUS_BLOCK", "the status block does not exist (no port monitor answered)"},
      {-13, "QUV_ERR_WRITE", "writing to the printer failed"},
      {-14, "QUV_ERR_ARGUMENT", "an argument outside the interface: information number outside 1 to 31, "
                                "a null buffer, or a printer name of 256 characters or more"},
      {-30, "QUV_ERR_SIZE", "the width or the height is less than 1, or beyond what the printer commands can carry"},
      {-31, "QUV_ERR_NO_MEMORY", "memory (or a drawing surface) was not available"},
  };
  // E.g. -13 gives "QUV_ERR_WRITE (-13): writing to the printer failed". DescribeScriptResult
  // keeps only the text before the first ": ", so that separator must stay after the name and
  // code.
  for (const auto& e : kTable)
    if (e.code == code) return std::string(e.name) + " (" + std::to_string(code) + "): " + e.meaning;
  // Unknown codes still show their number.
  return "unknown result code " + std::to_string(code);
}

// Always returns 1, so commands can end with return ReportFailure(...).
int ReportFailure(const char* function, int32_t code) {
  std::cerr << "quvprint: " << function << " failed: " << DescribeResult(code) << "\n";
  return 1;
}

}  // namespace quvprint

namespace {
void PrintUsage(std::ostream& out) {
  out << "usage:\n";
  // Each usage string already holds its command word or, for the default command, starts with
  // --printer.
  for (const auto& c : quvprint::Table()) out << "  quvprint " << c.usage << "\n";
}
}  // namespace

int main(int argc, char** argv) {
  quvprint::Context ctx;
  std::vector<std::string> args(argv + 1, argv + argc);
  // Every argument is scanned, not just the leading ones. Each --printer pair is removed, so the
  // last one given wins. --help or -h anywhere prints usage to standard output and exits 0 at
  // once.
  for (size_t i = 0; i < args.size();) {
    if (args[i] == "--printer") {
      if (i + 1 >= args.size()) {
        std::cerr << "quvprint: --printer needs a name\n";
        return 2;
      }
      ctx.printer = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    } else if (args[i] == "--help" || args[i] == "-h") {
      PrintUsage(std::cout);
      return 0;
    } else {
      ++i;
    }
  }
  const quvprint::Command* cmd = nullptr;
  const quvprint::Command* fallback = nullptr;
  // If several commands share a word, or several have an empty one, the last registered is used.
  for (const auto& c : quvprint::Table()) {
    if (c.word.empty()) fallback = &c;
    else if (!args.empty() && args[0] == c.word) cmd = &c;
  }
  if (cmd) {
    // Only a named command loses its word; with the default command the first word stays as its
    // first argument, such as a script file.
    args.erase(args.begin());
  } else {
    cmd = fallback;
  }
  // Usage with exit 2 when no default command is registered, or when the default is chosen with
  // nothing to act on, e.g. "quvprint --printer P".
  if (!cmd || (cmd == fallback && args.empty())) {
    PrintUsage(std::cerr);
    return 2;
  }
  ctx.args = std::move(args);
  // Usage exits 2 with the chosen command's usage line; any other std::exception exits 1 with a
  // single line.
  try {
    return cmd->run(ctx);
  } catch (const quvprint::Usage& e) {
    std::cerr << "quvprint: " << e.what() << "\nusage: quvprint " << cmd->usage << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "quvprint: " << e.what() << "\n";
    return 1;
  }
}
