// Named file mappings: names, roots, views and refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "quvplatform/kernel.h"
#include "quvplatform/machine.h"
#include "quvplatform/memory.h"
#include "quvplatform/winspool.h"
#include "shm_root_fixture.h"

namespace {

// The platform form of the printer's status block name. OpenFileMappingW resolves it to the block
// that PublishStatusWord writes.
std::u16string BlockName(const std::string& printer) {
  return u"Global\\SHMEM/" + quv::FromUtf8(printer) + u"/monitor/status";
}

// The status word as a reader of the platform name sees it; nullopt when the mapping is missing.
std::optional<int32_t> WordThroughLayer(const std::string& printer) {
  HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, BlockName(printer).c_str());
  if (!h) return std::nullopt;
  const void* v = MapViewOfFile(h, FILE_MAP_READ, 0, 0, 4);
  EXPECT_NE(v, nullptr) << "last error " << GetLastError();
  // Stays -1 when the view could not be mapped; the EXPECT above has already reported that
  // failure.
  int32_t w = -1;
  if (v) std::memcpy(&w, v, 4);
  EXPECT_TRUE(UnmapViewOfFile(v));
  EXPECT_TRUE(CloseHandle(h));
  return w;
}

// Replaces the printer's block with `size` bytes of 0x5A, as a foreign publisher might.
void WriteRawBlock(const std::string& printer, size_t size) {
  // Unlinking first lets O_EXCL create a new object even when the printer already had a block.
  // Writing exactly size bytes makes the object that long.
  std::string name = quv::spool::StatusBlockPosixName(printer);
  shm_unlink(name.c_str());
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  std::string bytes(size, '\x5A');
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(size));
  close(fd);
}

using FileMapping = ShmRootTest;

TEST_F(FileMapping, MissingNameIsFileNotFound) {
  // Adding a printer without publishing leaves no block to open.
  AddPrinter("Receipt 1");
  SetLastError(0);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, BlockName("Receipt 1").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileMapping, ViewStaysReadableAfterItsHandleIsClosed) {
  AddPrinter("Receipt 1");
  quv::spool::PublishStatusWord("Receipt 1", 0x12345678);
  HANDLE h = OpenFileMappingW(FILE_MAP_READ, TRUE, BlockName("Receipt 1").c_str());
  ASSERT_NE(h, nullptr) << GetLastError();
  // 516 bytes are mapped. The word is little-endian, so 0x12345678 reads back as v[0] = 0x78 and
  // v[3] = 0x12. Byte 515 shows that the rest of the block reads as zero.
  const auto* v = static_cast<const uint8_t*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 516));
  ASSERT_NE(v, nullptr) << GetLastError();
  // Closing the handle does not unmap the view.
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(v[0], 0x78);
  EXPECT_EQ(v[3], 0x12);
  EXPECT_EQ(v[515], 0);
  // A change published now shows through the open view: it is the same memory.
  quv::spool::PublishStatusWord("Receipt 1", 7);
  EXPECT_EQ(v[0], 7);
  EXPECT_TRUE(UnmapViewOfFile(v));
}

TEST_F(FileMapping, DistinctPrinterNamesNeverShareABlock) {
  // Names that a careless escaping, truncation or case folding would merge, and names too long
  // to be escaped into one POSIX name (255 characters, ASCII and CJK).
  std::string longAscii(254, 'x');
  // 254 three-byte characters make 762 bytes before the final letter.
  std::string longCjk;
  for (int i = 0; i < 254; ++i) longCjk += "\xE6\xBC\xA2";  // U+6F22
  const std::vector<std::string> names = {
      "P/1", "P%002F1", "P%1", "P#1", "#P1", "P 1", "P.1", "P..1",
      longAscii + "a", longAscii + "b", longCjk + "a", longCjk + "b", "\xC3\xA9t\xC3\xA9"};
  for (size_t i = 0; i < names.size(); ++i) {
    AddPrinter(names[i]);
    // Each printer gets a different number, 100 + i, so two names sharing a block would show one
    // printer reading another's word.
    quv::spool::PublishStatusWord(names[i], static_cast<int32_t>(100 + i));
  }
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(WordThroughLayer(names[i]), static_cast<int32_t>(100 + i)) << "printer " << i << " (" << names[i].size() << " bytes)";
  // A name in other letter case is another object, as the platform's object names are.
  EXPECT_EQ(WordThroughLayer("p/1"), std::nullopt);
}

TEST_F(FileMapping, SameNameInTwoMachineRootsIsTwoBlocks) {
  AddPrinter("Shared Name");
  // Publishes 1 in the first root, then switches QUV_ROOT to a new root, so the same printer name
  // must resolve to a different block.
  quv::spool::PublishStatusWord("Shared Name", 1);
  auto first = root_;
  char tmpl[] = "/tmp/quvtest-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  setenv("QUV_ROOT", tmpl, 1);
  AddPrinter("Shared Name");
  EXPECT_EQ(WordThroughLayer("Shared Name"), std::nullopt) << "the other root's block showed through";
  quv::spool::PublishStatusWord("Shared Name", 2);
  EXPECT_EQ(WordThroughLayer("Shared Name"), 2);
  // The second root's printer is removed before its directory is deleted. Switching back must then
  // find the first root's 1 untouched.
  quv::spool::RemovePrinter("Shared Name");
  std::filesystem::remove_all(tmpl);
  setenv("QUV_ROOT", first.c_str(), 1);
  EXPECT_EQ(WordThroughLayer("Shared Name"), 1);
}

// The object is 100 bytes. Length 0 and lengths up to 100 map, while 101 and 516 reach past the
// end and are denied. Offset 4 is refused for alignment. Offset 4096 passes the alignment check
// but lies beyond the object.
TEST_F(FileMapping, ViewsStayInsideTheObject) {
  AddPrinter("Short");
  WriteRawBlock("Short", 100);
  HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, BlockName("Short").c_str());
  ASSERT_NE(h, nullptr);
  struct Case {
    DWORD offset;
    size_t bytes;
    DWORD error;  // 0: maps
  } cases[] = {{0, 4, 0}, {0, 100, 0}, {0, 0, 0}, {0, 101, ERROR_ACCESS_DENIED}, {0, 516, ERROR_ACCESS_DENIED},
               {4, 4, ERROR_MAPPED_ALIGNMENT}, {4096, 0, ERROR_ACCESS_DENIED}};
  for (const auto& c : cases) {
    SetLastError(0);
    // The offset is passed as the low half, with zero as the high half.
    const void* v = MapViewOfFile(h, FILE_MAP_READ, 0, c.offset, c.bytes);
    if (c.error == 0) {
      ASSERT_NE(v, nullptr) << "offset " << c.offset << " bytes " << c.bytes << ": error " << GetLastError();
      EXPECT_EQ(*static_cast<const uint8_t*>(v), 0x5A);
      EXPECT_TRUE(UnmapViewOfFile(v));
    } else {
      EXPECT_EQ(v, nullptr) << "offset " << c.offset << " bytes " << c.bytes;
      EXPECT_EQ(GetLastError(), c.error) << "offset " << c.offset << " bytes " << c.bytes;
    }
  }
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FileMapping, RefusesWhatItDoesNotOffer) {
  AddPrinter("Receipt 1");
  quv::spool::PublishStatusWord("Receipt 1", 0);
  const std::u16string name = BlockName("Receipt 1");

  SetLastError(0);
  // Write access is refused on open: the layer offers the block for reading only.
  EXPECT_EQ(OpenFileMappingW(0x0002 /* write */, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  ASSERT_NE(h, nullptr);
  // Write access is also refused when mapping through a read handle.
  EXPECT_EQ(MapViewOfFile(h, 0x0002, 0, 0, 4), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  int local = 0;
  // An address that is not a mapped view is rejected with ERROR_INVALID_ADDRESS.
  EXPECT_FALSE(UnmapViewOfFile(&local));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h)) << "a handle closes once";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A closed handle is also unusable for mapping.
  EXPECT_EQ(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 4), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Only the result is checked for a null handle, not the last error.
  EXPECT_FALSE(CloseHandle(nullptr));

  // A printer handle is not a kernel object: CloseHandle leaves it to ClosePrinter.
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"Receipt 1", &printer, nullptr));
  EXPECT_FALSE(CloseHandle(printer));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(ClosePrinter(printer));
}

// Each pass arms one of the four calls to fail once. The armed call must report the armed error
// and change nothing. Calls that were not armed must succeed in the same pass, which shows that
// arms are kept per function name.
TEST_F(FileMapping, EachCallCanBeMadeToFail) {
  AddPrinter("Receipt 1");
  quv::spool::PublishStatusWord("Receipt 1", 0);
  const std::u16string name = BlockName("Receipt 1");
  for (const char* fn : {"OpenFileMappingW", "MapViewOfFile", "UnmapViewOfFile", "CloseHandle"}) {
    SCOPED_TRACE(fn);
    quv::testing::FailNext(fn, ERROR_NOT_ENOUGH_MEMORY);
    HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (std::string(fn) == "OpenFileMappingW") {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
      // The retry succeeds because FailNext's single countdown was spent by the failed call.
      h = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    }
    ASSERT_NE(h, nullptr);
    const void* v = MapViewOfFile(h, FILE_MAP_READ, 0, 0, 4);
    if (std::string(fn) == "MapViewOfFile") {
      EXPECT_EQ(v, nullptr);
      EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
      v = MapViewOfFile(h, FILE_MAP_READ, 0, 0, 4);
    }
    ASSERT_NE(v, nullptr);
    if (std::string(fn) == "UnmapViewOfFile") {
      EXPECT_FALSE(UnmapViewOfFile(v));
      EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    }
    // In the UnmapViewOfFile pass, this second call is the one that must succeed.
    EXPECT_TRUE(UnmapViewOfFile(v)) << "the failed call must not have unmapped it";
    if (std::string(fn) == "CloseHandle") {
      EXPECT_FALSE(CloseHandle(h));
      EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    }
    EXPECT_TRUE(CloseHandle(h)) << "the failed call must not have closed it";
  }
}

}  // namespace
