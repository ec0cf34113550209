// quv-regsvc STOREDIR: runs one registry operation for the calling user.
//
// Installed set-uid root. A process that may not write the registry's store sends one request on
// standard input; this program checks the key's access list against the caller's real uid and
// answers on standard output. It trusts nothing it is given: the store folder and its database
// must already exist (an administrator's process makes them on first use), belong to root and be
// writable by nobody else, and the folder is opened once and used through that descriptor, so a
// renamed path, a planted link or a folder named by the caller cannot send root's writes
// anywhere else.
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

bool OwnedByRootOnly(const struct stat& st) { return st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH)); }

// The store folder as a descriptor root can trust, or -1 with the reason in *rc.
int OpenStoreDir(const std::string& dir, LONG* rc) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *rc = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    return -1;
  }
  struct stat st{}, db{};
  if (fstat(fd, &st) != 0 || !OwnedByRootOnly(st) ||
      fstatat(fd, "registry.db", &db, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(db.st_mode) || !OwnedByRootOnly(db) ||
      db.st_nlink != 1) {
    *rc = ERROR_ACCESS_DENIED;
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
    int dirFd = OpenStoreDir(argv[1], &a.rc);
    if (dirFd >= 0) {
      std::string db = "/proc/self/fd/" + std::to_string(dirFd) + "/registry.db";
      if (auto st = Store::Open(db, false)) a = Execute(*st, caller, q);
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
