// quvprint's script commands: print command scripts through the library, or show what a script
// compiles to.
#include <QuvPrinterLib.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "quvprint.h"
#include "script_compiler.h"

namespace {

using namespace quvprint;

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != stdin) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The ANSI code page is the user's character set, as for any program on the platform: printer
// names and include names are converted from it.
void UseLocaleCharset() { std::setlocale(LC_CTYPE, ""); }

// Opens a script argument; "-" is standard input.
File OpenScript(const std::string& path) {
  if (path == "-") return File(stdin);
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) throw std::runtime_error(path + ": " + std::strerror(errno));
  return f;
}

std::string ReadScript(const std::string& path) {
  File f = OpenScript(path);
  std::string data;
  char buf[64 * 1024];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) data.append(buf, n);
  if (std::ferror(f.get())) throw std::runtime_error(path + ": read error");
  if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw std::runtime_error(path + ": a script is limited to 2 GiB");
  return data;
}

// The code's name and what it means for a script; the shared table's wording where it fits.
std::string DescribeScriptResult(int32_t code) {
  const char* meaning = nullptr;
  switch (code) {
    case QUV_ERR_OPEN_FILE:
      meaning = "an included file could not be opened or read (relative names are taken from the "
                "current directory)";
      break;
    case QUV_ERR_CREATE_FILE:
      meaning = "the temporary files for the script could not be created or written (is the "
                "temporary directory, $TMPDIR or /tmp, writable and not full?)";
      break;
    default: return DescribeResult(code);
  }
  std::string d = DescribeResult(code);
  return d.substr(0, d.find(": ")) + ": " + meaning;
}

// Every script is read before the printer is contacted, so a missing file prints nothing; a
// script the library refuses cancels the whole job, so no half document reaches the printer.
int PrintScripts(Context& ctx) {
  UseLocaleCharset();
  const std::string& printer = ctx.Printer();
  if (ctx.args.empty()) throw Usage("give at least one script file ('-' for standard input)");
  for (const auto& a : ctx.args)
    if (a.size() > 1 && a[0] == '-') throw Usage("unknown option '" + a + "'");
  std::vector<std::string> scripts;
  for (const auto& path : ctx.args) scripts.push_back(ReadScript(path));

  int32_t job = 0;
  if (int32_t r = QuvStartDoc(printer.c_str(), &job); r != QUV_OK) return ReportFailure("QuvStartDoc", r);
  for (size_t i = 0; i < scripts.size(); ++i) {
    const std::string& s = scripts[i];
    int32_t r = QuvPrint(printer.c_str(), s.data(), static_cast<int32_t>(s.size()), nullptr);
    if (r != QUV_OK) {
      QuvCancelDoc(printer.c_str());
      std::cerr << "quvprint: " << ctx.args[i] << ": QuvPrint failed: " << DescribeScriptResult(r)
                << "; job " << job << " cancelled, nothing was printed\n";
      return 1;
    }
  }
  if (int32_t r = QuvEndDoc(printer.c_str()); r != QUV_OK) return ReportFailure("QuvEndDoc", r);
  std::cout << job << "\n";
  return 0;
}
QUVPRINT_COMMAND("", "--printer NAME FILE...   print command scripts as one job ('-' = standard input)",
                 PrintScripts);

int CompileCommand(Context& ctx) {
  UseLocaleCharset();
  if (ctx.args.size() != 1) throw Usage("give exactly one script file ('-' for standard input)");
  File in = OpenScript(ctx.args[0]);
  quv::lib::ByteReader reader(in.get());
  quv::lib::ByteWriter writer(stdout);
  int32_t r = quv::lib::CompileScript(reader, writer);
  if (r == QUV_ERR_CREATE_FILE) throw std::runtime_error("writing to standard output failed");
  if (r < 0) {
    std::cerr << "quvprint: " << ctx.args[0] << ": " << DescribeScriptResult(r) << "\n";
    return 1;
  }
  return 0;
}
QUVPRINT_COMMAND("compile", "compile FILE   the bytes a command script stands for, on standard output",
                 CompileCommand);

}  // namespace
