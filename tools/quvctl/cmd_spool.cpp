// quvctl commands for printers and jobs.
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "quvctl.h"
#include "quvplatform/spool_admin.h"

namespace {

using namespace quvctl;
namespace spool = quv::spool;

// A relative file: path is taken from the current directory, so every process delivering to
// the port later writes to the same file.
std::string NormalisePort(const std::string& port) {
  // Run in /work, "file:out.bin" becomes "file:/work/out.bin". lexically_normal folds any "a/../"
  // parts, and absolute paths or a bare prefix pass through unchanged.
  if (port.rfind("file:", 0) == 0 && port.size() > 5 && port[5] != '/')
    return "file:" + std::filesystem::absolute(port.substr(5)).lexically_normal().string();
  if (port.rfind("preview:", 0) == 0 && port.size() > 8 && port[8] != '/')
    return "preview:" + std::filesystem::absolute(port.substr(8)).lexically_normal().string();
  return port;
}

int PrinterAdd(Args& a) {
  spool::PrinterInfo p;
  auto driver = a.Option("--driver");
  p.port = NormalisePort(a.Option("--port").value_or("none"));
  // The 0x400 attribute bit marks a printer offline; printer list reads the same bit.
  if (a.Flag("--offline")) p.attributes |= 0x400;
  p.name = a.Positional("printer name");  // after the options, so an option's value is not taken
  a.Done();
  if (!driver) throw Usage("--driver is required");
  p.driver = *driver;
  try {
    // A port the spooler rejects is reported as a usage error, with the spooler's message.
    spool::ValidatePort(p.port);
  } catch (const spool::Error& e) {
    throw Usage(e.what());
  }
  spool::AddPrinter(p);
  return 0;
}
QUVCTL_COMMAND("printer add", "NAME --driver DRIVER [--port none|file:PATH|preview:DIR] [--offline]", PrinterAdd);

int PrinterRemove(Args& a) {
  auto name = a.Positional("printer name");
  a.Done();
  spool::RemovePrinter(name);
  return 0;
}
QUVCTL_COMMAND("printer remove", "NAME", PrinterRemove);

int PrinterList(Args& a) {
  a.Done();
  for (const auto& p : spool::ListPrinters())
    std::cout << p.name << '\t' << p.driver << '\t' << p.port << '\t'
              << ((p.attributes & 0x400) ? "offline" : "online") << '\n';
  return 0;
}
QUVCTL_COMMAND("printer list", "", PrinterList);

int PrinterSet(Args& a) {
  auto name = a.Positional("printer name");
  bool off = a.Flag("--offline");
  bool on = a.Flag("--online");
  a.Done();
  // Both flags or neither are refused.
  if (off == on) throw Usage("give exactly one of --offline and --online");
  spool::SetOffline(name, off);
  return 0;
}
QUVCTL_COMMAND("printer set", "NAME --offline|--online", PrinterSet);

int Jobs(Args& a) {
  auto printer = a.Option("--printer");
  a.Done();
  // An unknown printer name is an error rather than an empty list.
  if (printer && !spool::FindPrinter(*printer)) throw Failure("no printer named '" + *printer + "'");
  for (const auto& j : spool::ListJobs(printer))
    std::cout << j.id << '\t' << j.printer << '\t' << j.document << '\t' << spool::ToString(j.state)
              << '\t' << j.bytes << '\n';
  return 0;
}
QUVCTL_COMMAND("jobs", "[--printer NAME]", Jobs);

int JobsPurge(Args& a) {
  a.Done();
  int n = spool::PurgeJobs();
  // The count goes to standard error, so standard output stays empty.
  std::cerr << "purged " << n << " job" << (n == 1 ? "" : "s") << "\n";
  return 0;
}
QUVCTL_COMMAND("jobs purge", "", JobsPurge);

int JobData(Args& a) {
  auto id = ParseNumber(a.Positional("job id"), "job id");
  a.Done();
  std::string data = spool::JobData(static_cast<DWORD>(id));
  // Raw bytes are written unchanged, so binary data can be piped. The exit status is 1 if the
  // stream failed.
  std::cout.write(data.data(), static_cast<std::streamsize>(data.size()));
  std::cout.flush();
  return std::cout ? 0 : 1;
}
QUVCTL_COMMAND("job data", "ID", JobData);

}  // namespace
