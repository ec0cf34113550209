// Linux implementation of the status blocks that the embedded spooler publishes as a port
// monitor would, on POSIX shared memory.
//
// Blocks are written with pwrite, never through a writable mapping: a full /dev/shm then fails a
// write with ENOSPC instead of killing the delivering process with SIGBUS. Every change happens
// inside the spool's write transaction, which orders all publishers of a root.
#include "status_block.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "../shm_names.h"
#include "quvplatform/machine.h"
#include "quvplatform/spool_admin.h"
#include "quvplatform/status_admin.h"

namespace quv::spool {
namespace internal {
namespace {

namespace fs = std::filesystem;
using Block = std::array<uint8_t, kStatusBlockSize>;

// The block layout of the port monitors: record k's data at block offset kPlaces[k-1].offset.
constexpr RecordPlace kPlaces[31] = {
    {4, 4},    {12, 32},  {48, 8},   {60, 8},   {72, 4},   {80, 4},   {88, 4},   {96, 4},
    {104, 16}, {124, 16}, {144, 64}, {212, 32}, {248, 32}, {284, 32}, {320, 16}, {340, 16},
    {360, 16}, {380, 16}, {400, 8},  {412, 8},  {424, 8},  {436, 8},  {448, 8},  {460, 4},
    {468, 4},  {476, 4},  {484, 4},  {492, 2},  {498, 2},  {504, 2},  {510, 2}};

constexpr bool PlacesChain() {
  size_t at = 4;
  for (const auto& p : kPlaces) {
    if (p.offset != at) return false;
    at += p.length + 4u;
  }
  return at == kStatusBlockSize;
}
static_assert(PlacesChain(), "records must follow each other with their trailing words, to byte 516");

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

DWORD ErrnoCode(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOSPC: return ERROR_DISK_FULL;
    default: return ERROR_GEN_FAILURE;
  }
}

[[noreturn]] void Fail(const std::string& what) {
  int e = errno;
  throw Error(ErrnoCode(e), "status block: " + what + ": " + std::strerror(e));
}

std::string PosixName(const fs::path& root, const std::string& storedName) {
  return quv::internal::PosixShmName(root, u"Global\\SHMEM/" + FromUtf8(storedName) + u"/monitor/status");
}

// The printer's name as the spool stores it; call inside a transaction of the spool.
std::optional<std::string> StoredName(Db& db, const std::string& printer) {
  Stmt s(db.handle(), "SELECT name FROM printers WHERE key=?");
  s.Bind(1, PrinterKey(printer));
  if (!s.Step()) return std::nullopt;
  return s.Text(0);
}

std::string StoredNameOrThrow(Db& db, const std::string& printer) {
  auto name = StoredName(db, printer);
  if (!name) throw Error(ERROR_INVALID_PRINTER_NAME, "no printer named '" + printer + "'");
  return *name;
}

bool WriteAt(int fd, const uint8_t* p, size_t n, off_t at) {
  while (n > 0) {
    ssize_t w = pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

// Applies `change` to the printer's block and writes back the bytes it changed. A missing block
// is made whole under a temporary name and renamed into place, so no reader ever opens a block
// shorter than 516 bytes. Call inside the spool's write transaction.
template <class F>
void Modify(const fs::path& root, const std::string& storedName, F&& change) {
  static std::atomic<unsigned> serial{0};
  const std::string name = PosixName(root, storedName);
  Fd f{shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0)};
  std::string temp;
  if (f.fd < 0) {
    if (errno != ENOENT) Fail(name);
    temp = quv::internal::PosixShmPrefix(root) + "tmp." + std::to_string(getpid()) + "." +
           std::to_string(serial++);
    f.fd = shm_open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (f.fd < 0) Fail(temp);
  }
  auto dropTemp = [&] {
    if (!temp.empty()) shm_unlink(temp.c_str());
  };
  Block before{};
  ssize_t got = 0;
  if (temp.empty()) {
    while ((got = pread(f.fd, before.data(), before.size(), 0)) < 0 && errno == EINTR) {
    }
    if (got < 0) Fail(name);
  }
  Block after = before;
  change(after);
  // A block someone made too short is filled up to its full size.
  size_t first = 0, last = kStatusBlockSize;
  if (temp.empty() && static_cast<size_t>(got) >= kStatusBlockSize) {
    while (first < kStatusBlockSize && before[first] == after[first]) ++first;
    while (last > first && before[last - 1] == after[last - 1]) --last;
  }
  if (first < last && !WriteAt(f.fd, after.data() + first, last - first, static_cast<off_t>(first))) {
    int e = errno;
    dropTemp();
    errno = e;
    Fail(name);
  }
  if (!temp.empty()) {
    std::string from = std::string(quv::internal::kShmDir) + temp;
    std::string to = std::string(quv::internal::kShmDir) + name;
    if (rename(from.c_str(), to.c_str()) != 0) {
      int e = errno;
      dropTemp();
      errno = e;
      Fail(name);
    }
  }
}

void PutWord(Block& b, size_t at, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetWord(const Block& b, size_t at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t{b[at + static_cast<size_t>(i)]} << (8 * i);
  return static_cast<int32_t>(u);
}

}  // namespace

void PublishDelivery(Db& db, const std::string& printer, bool ok) {
  try {
    db.Write([&] {
      auto stored = StoredName(db, printer);
      if (!stored) return;  // removed while its job was on the way
      Modify(db.root(), *stored, [&](Block& b) {
        int32_t w = GetWord(b, 0);
        PutWord(b, 0, ok ? (w & ~kStatusPortFailed) : (w | kStatusPortFailed));
      });
    });
  } catch (...) {
    // The job reached (or failed to reach) its port either way; a status block that cannot be
    // written reads as one that is missing, which the reader already handles.
  }
}

void RemoveBlock(const fs::path& root, const std::string& storedName) {
  shm_unlink(PosixName(root, storedName).c_str());
}

}  // namespace internal

using namespace internal;

std::optional<RecordPlace> StatusRecordPlace(int number) {
  if (number < 1 || number > 31) return std::nullopt;
  return kPlaces[number - 1];
}

std::string StatusBlockPosixName(const std::string& printer) {
  auto db = Db::Current();
  return PosixName(db->root(), db->Read([&] { return StoredNameOrThrow(*db, printer); }));
}

std::optional<std::string> ReadStatusBlock(const std::string& printer) {
  std::string name = StatusBlockPosixName(printer);
  Fd f{shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0)};
  if (f.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    Fail(name);
  }
  struct stat st{};
  if (fstat(f.fd, &st) != 0) Fail(name);
  std::string out(std::min(static_cast<size_t>(st.st_size), kStatusBlockSize), '\0');
  size_t have = 0;
  while (have < out.size()) {
    ssize_t r = pread(f.fd, out.data() + have, out.size() - have, static_cast<off_t>(have));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) Fail(name);
    if (r == 0) break;
    have += static_cast<size_t>(r);
  }
  out.resize(have);
  return out;
}

void PublishStatusWord(const std::string& printer, int32_t word) {
  auto db = Db::Current();
  db->Write([&] { Modify(db->root(), StoredNameOrThrow(*db, printer), [&](Block& b) { PutWord(b, 0, word); }); });
}

void PublishRecord(const std::string& printer, int number, std::string_view data, std::optional<int32_t> value) {
  auto place = StatusRecordPlace(number);
  if (!place) throw Error(ERROR_INVALID_PARAMETER, "information records are numbered 1 to 31, not " +
                                                       std::to_string(number));
  if (data.size() > place->length)
    throw Error(ERROR_INVALID_PARAMETER, "record " + std::to_string(number) + " holds " +
                                             std::to_string(place->length) + " bytes of data, not " +
                                             std::to_string(data.size()));
  auto db = Db::Current();
  db->Write([&] {
    Modify(db->root(), StoredNameOrThrow(*db, printer), [&](Block& b) {
      std::memset(b.data() + place->offset, 0, place->length);
      std::memcpy(b.data() + place->offset, data.data(), data.size());
      if (value) PutWord(b, place->offset + place->length, *value);
    });
  });
}

bool RemoveStatusBlock(const std::string& printer) {
  auto db = Db::Current();
  return db->Write([&] {
    std::string name = PosixName(db->root(), StoredNameOrThrow(*db, printer));
    if (shm_unlink(name.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    Fail(name);
  });
}

int RemoveAllStatusBlocks() {
  // Everything under the root's prefix: blocks, and temporary ones a crashed publisher left.
  const std::string prefix = quv::internal::PosixShmPrefix(quv::MachineRoot()).substr(1);
  std::vector<std::string> names;
  if (DIR* d = opendir(quv::internal::kShmDir)) {
    while (dirent* e = readdir(d))
      if (std::string_view(e->d_name).starts_with(prefix)) names.emplace_back(e->d_name);
    closedir(d);
  }
  int removed = 0;
  for (const auto& n : names) removed += shm_unlink(("/" + n).c_str()) == 0;
  return removed;
}

}  // namespace quv::spool
