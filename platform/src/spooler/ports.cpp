// Linux implementation of the printer ports.
#include "ports.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "preview_port.h"
#include "quvplatform/spool_admin.h"
#include "status_block.h"

namespace quv::spool::internal {

namespace {

// Closes the descriptor when it goes out of scope, so every early return in WriteToPort releases
// its files and the port lock.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// write may take fewer bytes than asked; this loops until all n are written and retries after a
// signal.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// "file:/dev/usb/lp0" passes. "file:" throws, and so does "file:out.prn", because index 5 is not
// '/'.
void CheckPort(const std::string& port) {
  if (port == "none") return;
  if (IsPreviewPort(port)) return CheckPreviewPort(port);
  if (port.rfind("file:", 0) == 0) {
    if (port.size() == 5) throw Error(ERROR_INVALID_PARAMETER, "port 'file:' needs a path");
    if (port[5] != '/') throw Error(ERROR_INVALID_PARAMETER, "port path must be absolute: " + port);
    return;
  }
  throw Error(ERROR_INVALID_PARAMETER, "unknown port '" + port + "' (expected none, file:PATH or preview:DIR)");
}

// Only file: ports; the preview and none ports publish no status.
bool PortReachesPrinter(const std::string& port) { return port.rfind("file:", 0) == 0; }

bool WriteToPort(const std::filesystem::path&, const std::string& port,
                 const std::filesystem::path& jobFile, std::string& error) {
  // "none" keeps the job in the spool only, so there is nothing to copy and the delivery counts as
  // done.
  if (port == "none") return true;
  if (IsPreviewPort(port)) return WriteToPreview(port, jobFile, error);
  if (port.rfind("file:", 0) != 0) {
    error = "unknown port " + port;
    return false;
  }
  std::string path = port.substr(5);
  Fd in{open(jobFile.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) {
    error = jobFile.string() + ": " + std::strerror(errno);
    return false;
  }
  // O_APPEND keeps jobs from overwriting one another in a regular file. O_NOCTTY stops a terminal
  // device from becoming the controlling terminal. 0644 applies only when the file is created.
  Fd out{open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644)};
  if (out.fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // The lock is on the port itself, so deliveries from every process (and every machine root)
  // that share the port take turns.
  while (flock(out.fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      error = path + ": lock: " + std::strerror(errno);
      return false;
    }
  }
  // Copies in 64 KiB chunks. A read interrupted by a signal is retried, and a read of 0 ends the
  // copy.
  char buf[1 << 16];
  for (;;) {
    ssize_t r = read(in.fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error = jobFile.string() + ": " + std::strerror(errno);
      return false;
    }
    if (r == 0) break;
    if (!WriteAll(out.fd, buf, static_cast<size_t>(r))) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;  // the lock goes with the descriptor
}

void AfterDelivery(const std::filesystem::path& root, const std::string& printer, const std::string& port,
                   DWORD, bool ok) {
  // Publishes the status block after a failed delivery as well as after a successful one.
  if (PortReachesPrinter(port)) PublishDelivery(*Db::ForRoot(root), printer, ok);
}

}  // namespace quv::spool::internal
