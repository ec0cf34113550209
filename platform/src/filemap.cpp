// Linux implementation of named file mappings on POSIX shared memory (see shm_names.h for how
// a platform name becomes a POSIX name).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "handles.h"
#include "kernel_objects.h"
#include "quvplatform/kernel.h"
#include "quvplatform/machine.h"
#include "quvplatform/memory.h"
#include "quvplatform/testing.h"
#include "shm_names.h"

namespace quv::internal {
namespace {

// Owns a descriptor returned by shm_open and closes it on destruction. Copying is deleted so that
// no two Mapping objects close the same descriptor.
struct Mapping {
  int fd = -1;
  explicit Mapping(int f) : fd(f) {}
  ~Mapping() {
    if (fd >= 0) close(fd);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
};

// Allocated with new and never deleted, so the table stays usable while other statics are being
// destroyed at exit.
HandleTable<Mapping>& Mappings() {
  static auto* t = new HandleTable<Mapping>(0x02000000);  // lives to process end
  return *t;
}

// Views by address, with their lengths, for UnmapViewOfFile.
struct Views {
  std::mutex mu;
  std::unordered_map<uintptr_t, size_t> lengths;
};
// Keyed by the base address MapViewOfFile returned, because munmap needs the length and
// UnmapViewOfFile is given only the address. Leaked on purpose, as the table above is.
Views& LiveViews() {
  static auto* v = new Views;
  return *v;
}

// Any errno not listed here becomes ERROR_GEN_FAILURE.
DWORD FromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return 4u;  // ERROR_TOO_MANY_OPEN_FILES
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
    case EINVAL: return ERROR_INVALID_NAME;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace

// True only when h named a live mapping. Removing the entry drops the table's reference to the
// Mapping.
bool CloseMappingHandle(HANDLE h) { return Mappings().Remove(h) != nullptr; }

}  // namespace quv::internal

using namespace quv::internal;

extern "C" {

// Opens an existing object read-only. The inherit flag is ignored, and only FILE_MAP_READ access
// is accepted.
HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
  if (auto e = quv::testing::ShouldFail("OpenFileMappingW")) {
    SetLastError(*e);
    return nullptr;
  }
  if (!lpName || !*lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (dwDesiredAccess != FILE_MAP_READ) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::u16string_view name(lpName);
  // "Local\\" is six code units long, so "Local\\cache" and "cache" open the same object.
  if (name.starts_with(u"Local\\")) name.remove_prefix(6);  // the unprefixed namespace
  // PosixShmName turns the machine root and the platform name into a POSIX object name. O_CLOEXEC
  // keeps the descriptor out of programs started by exec.
  int fd = shm_open(PosixShmName(quv::MachineRoot(), name).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(FromErrno(errno));
    return nullptr;
  }
  // The descriptor is closed and ERROR_NOT_ENOUGH_MEMORY is returned when the table cannot take
  // the new entry.
  try {
    return Mappings().Add(std::make_shared<Mapping>(fd));
  } catch (const std::bad_alloc&) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, size_t dwNumberOfBytesToMap) {
  if (auto e = quv::testing::ShouldFail("MapViewOfFile")) {
    SetLastError(*e);
    return nullptr;
  }
  auto m = Mappings().Get(hFileMappingObject);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (dwDesiredAccess != FILE_MAP_READ) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The page size is read once and then reused by every later call.
  static const uint64_t kPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // The offset is built from two halves. With high 1 and low 0x1000, the offset is 0x100001000,
  // which is a multiple of a 4096-byte page.
  uint64_t offset = (uint64_t{dwFileOffsetHigh} << 32) | dwFileOffsetLow;
  if (offset % kPage != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // A view past the end of the object would fault on first touch; refuse it up front as the
  // platform refuses a view larger than its section.
  struct stat st{};
  if (fstat(m->fd, &st) != 0) {
    SetLastError(FromErrno(errno));
    return nullptr;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // A zero byte count means the rest of the object. With a size of 10000 and an offset of 4096,
  // the length is 5904. An offset at or past the end gives 0, which the next check refuses.
  uint64_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : (offset < size ? size - offset : 0);
  // offset > size is tested before size - offset is computed, so the subtraction cannot wrap.
  // Comparing against that difference also avoids adding offset and length.
  if (!S_ISREG(st.st_mode) || length == 0 || offset > size || length > size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // MAP_SHARED lets the view show later changes that the object's creator makes.
  void* p = mmap(nullptr, length, PROT_READ, MAP_SHARED, m->fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    SetLastError(FromErrno(errno));
    return nullptr;
  }
  // If the length cannot be recorded, the view is unmapped right away, so no view exists that
  // UnmapViewOfFile could not find.
  try {
    auto& v = LiveViews();
    std::lock_guard lock(v.mu);
    v.lengths.emplace(reinterpret_cast<uintptr_t>(p), static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    munmap(p, length);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return p;
}

// Only an exact base address from MapViewOfFile is accepted. An interior pointer, or a second
// unmap of the same view, fails with ERROR_INVALID_ADDRESS.
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  if (auto e = quv::testing::ShouldFail("UnmapViewOfFile")) {
    SetLastError(*e);
    return FALSE;
  }
  size_t length = 0;
  {
    auto& v = LiveViews();
    std::lock_guard lock(v.mu);
    auto it = v.lengths.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
    if (it == v.lengths.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    length = it->second;
    // The entry is erased under the lock before munmap runs, so two concurrent calls for one
    // address cannot both unmap it.
    v.lengths.erase(it);
  }
  munmap(const_cast<void*>(lpBaseAddress), length);
  return TRUE;
}

}  // extern "C"
