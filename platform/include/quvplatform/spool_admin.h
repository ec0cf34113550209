// Administration of the machine's print spool: printers, their ports and their jobs.
//
// This is what quvctl and tests use to lay out a machine; applications use winspool.h.
// Every function works on the machine root named by quv::MachineRoot() at the time of the call
// and throws quv::spool::Error (with a platform last-error code) on failure. Every change is one
// atomic transaction of the spool's database; many threads and processes may call at once.
#ifndef QUVPLATFORM_SPOOL_ADMIN_H
#define QUVPLATFORM_SPOOL_ADMIN_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "types.h"

namespace quv::spool {

class QUV_API Error : public std::runtime_error {
 public:
  Error(DWORD code, const std::string& what) : std::runtime_error(what), code_(code) {}
  DWORD code() const { return code_; }

 private:
  DWORD code_;
};

// Names are UTF-8 here; the spool matches printer names without regard to letter case.
struct PrinterInfo {
  std::string name;
  std::string driver;
  std::string port = "none";  // "none", "file:PATH" or "preview:DIR" (see preview.h)
  DWORD attributes = 0;       // PRINTER_ATTRIBUTE_* bits, 0x400 = work offline
};

enum class JobState { Spooling, Completed, Cancelled, Abandoned };
QUV_API const char* ToString(JobState s);

struct JobInfo {
  DWORD id = 0;
  std::string printer;
  std::string document;
  std::string datatype;
  JobState state = JobState::Spooling;
  uint64_t bytes = 0;
  bool delivered = false;  // reached the printer's port
  int64_t submitted = 0;   // seconds since the epoch
};

// Checks a port text; throws Error(ERROR_INVALID_PARAMETER) with the reason when it is malformed.
QUV_API void ValidatePort(const std::string& port);

QUV_API void AddPrinter(const PrinterInfo& printer);  // ERROR_PRINTER_ALREADY_EXISTS
QUV_API void RemovePrinter(const std::string& name);  // ERROR_INVALID_PRINTER_NAME
QUV_API std::vector<PrinterInfo> ListPrinters();      // in the order they were added
QUV_API std::optional<PrinterInfo> FindPrinter(const std::string& name);
// Sets or clears work-offline; going online delivers the jobs that waited.
QUV_API void SetOffline(const std::string& name, bool offline);

// Jobs in id order; a job whose process died while spooling is reported (and kept) as abandoned.
QUV_API std::vector<JobInfo> ListJobs(const std::optional<std::string>& printer = std::nullopt);
QUV_API std::optional<JobInfo> FindJob(DWORD id);
QUV_API std::string JobData(DWORD id);  // ERROR_INVALID_PARAMETER for an unknown job
// Forgets completed (and delivered), cancelled and abandoned jobs; returns how many.
QUV_API int PurgeJobs();
// Delivers every completed job that waits for an online printer; returns how many went out.
QUV_API int DeliverPending();

// The private device-mode section a printer-driver plug-in keeps with the printer's settings,
// as opaque bytes; nullopt when none was stored yet. ERROR_INVALID_PRINTER_NAME for an unknown
// printer. A printer added again under a removed printer's name starts without one.
QUV_API std::optional<std::string> PrinterPrivateDevmode(const std::string& printer);
QUV_API void SetPrinterPrivateDevmode(const std::string& printer, const std::string& bytes);

}  // namespace quv::spool

#endif
