// Printer ports of the embedded spool: where a completed job's bytes go.
//   none        the job stays in the spool only
//   file:PATH   the bytes are appended to PATH (a regular file, or a device such as /dev/usb/lp0)
//   preview:DIR the job is rendered to DIR/<job id>.png (preview_port.h)
#ifndef QUVPLATFORM_PORTS_H
#define QUVPLATFORM_PORTS_H

#include <filesystem>
#include <string>

#include "quvplatform/types.h"

namespace quv::spool::internal {

// Throws Error(ERROR_INVALID_PARAMETER) for a malformed port.
void CheckPort(const std::string& port);

// True for a port that reaches a printer, whose delivery a port monitor would answer with a
// status block: file:PATH (the port "none" reaches nothing).
bool PortReachesPrinter(const std::string& port);

// Copies the job file to the port. Jobs delivered to one port at the same time never
// interleave: the port is locked for the whole copy. Returns false with a reason on failure.
bool WriteToPort(const std::filesystem::path& root, const std::string& port,
                 const std::filesystem::path& jobFile, std::string& error);

// Called after each delivery attempt, successful or not; what a port monitor does after it has
// handed a job to its printer: a port that reaches a printer (re)publishes its status block.
void AfterDelivery(const std::filesystem::path& root, const std::string& printer,
                   const std::string& port, DWORD jobId, bool ok);

}  // namespace quv::spool::internal

#endif
