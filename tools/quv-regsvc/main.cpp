// quv-regsvc STOREDIR: runs one registry operation for the calling user.
//
// Installed set-uid root. A process that may not write the registry's store sends one request on
// standard input; this program checks the key's access list against the caller's real uid and
// answers on standard output. It trusts nothing it is given: the store folder must belong to root
// and be writable by nobody else, and it is opened once and used through that descriptor, so a
// renamed path or a planted link cannot send root's writes elsewhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "registry_wire.h"

namespace {

bool ReadAll(int fd, std::string& out) {
  char buf[8192];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > quv::reg::kMaxMessage) return false;
  }
}

bool Trusted(int fd) {
  struct stat st{};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// The store folder as a descriptor root can trust, made when its parent is trusted.
int OpenStoreDir(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    auto slash = dir.find_last_of('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    std::string leaf = slash == std::string::npos ? dir : dir.substr(slash + 1);
    int pfd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pfd < 0) return -1;
    if (!Trusted(pfd) || leaf.empty() || leaf == "." || leaf == "..") {
      close(pfd);
      return -1;
    }
    if (mkdirat(pfd, leaf.c_str(), 0700) != 0 && errno != EEXIST) {
      close(pfd);
      return -1;
    }
    fd = openat(pfd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(pfd);
  }
  if (fd >= 0 && !Trusted(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quv::reg;
  if (argc != 2) return 2;
  uid_t caller = getuid();
  std::string request;
  Request q;
  if (!ReadAll(0, request) || !Decode(request, q)) return 3;
  Response a;
  a.rc = ERROR_ACCESS_DENIED;
  // Without root behind us we cannot act for anyone; the caller then gets a plain refusal.
  if (geteuid() == 0) {
    int dirFd = OpenStoreDir(argv[1]);
    if (dirFd >= 0) {
      std::string db = "/proc/self/fd/" + std::to_string(dirFd) + "/registry.db";
      if (auto st = Store::Open(db)) a = Execute(*st, caller, q);
    }
  }
  std::string reply = Encode(a);
  size_t off = 0;
  while (off < reply.size()) {
    ssize_t n = write(1, reply.data() + off, reply.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 4;
    off += static_cast<size_t>(n);
  }
  return 0;
}
