// The status blocks the embedded spooler publishes in the part of a port monitor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "quvplatform/kernel.h"
#include "quvplatform/machine.h"
#include "quvplatform/winspool.h"
#include "shm_root_fixture.h"

namespace {

namespace spool = quv::spool;

// Sends an empty RAW job, as the library's wake-up does.
void EmptyJob(const std::string& printer) {
  // The handle starts null so a failed OpenPrinterW leaves nothing to close. An ASSERT_* failure
  // in a void helper returns only from this helper, and the calling test goes on.
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(quv::FromUtf8(printer).c_str(), &h, nullptr));
  // The data type is RAW, and nothing is written between StartDocPrinterW and EndDocPrinter, so
  // the job carries zero bytes of data.
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"ReConnect"), nullptr, const_cast<LPWSTR>(u"RAW")};
  ASSERT_NE(StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  EndDocPrinter(h);
  ASSERT_TRUE(ClosePrinter(h));
}

// Reads the 4 bytes at offset `at` as a host-order int32_t; memcpy avoids an unaligned read. There
// is no bounds check, so callers need at + 4 <= block.size(): Word(block, 512) reads the last word
// of a 516-byte block.
int32_t Word(const std::string& block, size_t at = 0) {
  int32_t w;
  std::memcpy(&w, block.data() + at, 4);
  return w;
}

using StatusBlock = ShmRootTest;

// The block is read back as "receipt 1" although the printer was added as "Receipt 1", so lookup
// ignores letter case. A first delivery of an empty job yields 516 zero bytes.
TEST_F(StatusBlock, FirstDeliveryToAFilePortPublishesAReadyBlock) {
  AddPrinter("Receipt 1", "file:" + (root_ / "port.bin").string());
  // Before any job there is no block at all, so the read gives nullopt rather than zeros.
  EXPECT_EQ(spool::ReadStatusBlock("Receipt 1"), std::nullopt) << "a block before any job";
  EmptyJob("Receipt 1");
  auto block = spool::ReadStatusBlock("receipt 1");
  ASSERT_TRUE(block);
  EXPECT_EQ(*block, std::string(516, '\0'));
}

// A printer added with no port argument gets no block from a job.
TEST_F(StatusBlock, PortsThatReachNoPrinterPublishNothing) {
  AddPrinter("Nowhere");
  EmptyJob("Nowhere");
  EXPECT_EQ(spool::ReadStatusBlock("Nowhere"), std::nullopt);
}

TEST_F(StatusBlock, OfflinePrinterPublishesWhenItsJobGoesOut) {
  AddPrinter("Later", "file:" + (root_ / "port.bin").string(), 0x400);
  EmptyJob("Later");
  // While the job waits, nothing is published; after SetOffline(false) the job goes out and the
  // block appears.
  EXPECT_EQ(spool::ReadStatusBlock("Later"), std::nullopt);
  spool::SetOffline("Later", false);
  EXPECT_TRUE(spool::ReadStatusBlock("Later"));
}

TEST_F(StatusBlock, UnwritablePortIsReportedAndPrinterBitsAreKept) {
  // The port's folder is a plain file, which no one (root included) can write below.
  auto blocker = root_ / "blocker";
  { std::ofstream(blocker) << "x"; }
  // Opening the port path fails because the path runs through a regular file, so the delivery
  // fails.
  AddPrinter("Jammed", "file:" + (blocker / "port.bin").string());
  spool::PublishStatusWord("Jammed", 0x40);  // a condition of the printer's own
  EmptyJob("Jammed");
  // The failed delivery ORs kStatusPortFailed into the word already published, so the printer's
  // 0x40 survives.
  EXPECT_EQ(Word(*spool::ReadStatusBlock("Jammed")), 0x40 | spool::kStatusPortFailed);

  // Once the file is replaced by a directory, the port path can be created. DeliverPending retries
  // the held job and returns how many went out, here 1.
  std::filesystem::remove(blocker);
  std::filesystem::create_directory(blocker);
  EXPECT_EQ(spool::DeliverPending(), 1);
  EXPECT_EQ(Word(*spool::ReadStatusBlock("Jammed")), 0x40) << "a good delivery clears only the port bit";
}

TEST_F(StatusBlock, RecordsLandAtTheirPlaces) {
  AddPrinter("Receipt 1");
  // Each record k from 1 to 31 gets data of its full place length, filled with byte k, and the
  // trailing word 1000 + k.
  for (int k = 1; k <= 31; ++k) {
    auto place = spool::StatusRecordPlace(k);
    ASSERT_TRUE(place);
    spool::PublishRecord("Receipt 1", k, std::string(place->length, static_cast<char>(k)), 1000 + k);
  }
  // -2 checks that the status word is kept as a signed 32-bit value.
  spool::PublishStatusWord("Receipt 1", -2);
  std::string block = *spool::ReadStatusBlock("Receipt 1");
  ASSERT_EQ(block.size(), 516u);
  EXPECT_EQ(Word(block), -2);
  // Each record is its data followed by a 4-byte trailing word. Record 1's data sits at 4..7 with
  // its word at 8, so record 2 starts at 12. Record 31's word at 512 ends the block at 516.
  struct Expected {
    int number;
    size_t data, length, trailing;
  } expected[] = {{1, 4, 4, 8}, {2, 12, 32, 44}, {11, 144, 64, 208}, {28, 492, 2, 494}, {30, 504, 2, 506},
                  {31, 510, 2, 512}};
  for (const auto& e : expected) {
    EXPECT_EQ(block.substr(e.data, e.length), std::string(e.length, static_cast<char>(e.number))) << "record " << e.number;
    EXPECT_EQ(Word(block, e.trailing), 1000 + e.number) << "record " << e.number;
  }

  // Short data is zero-filled; leaving out the trailing word keeps it.
  spool::PublishRecord("Receipt 1", 2, "AB", std::nullopt);
  block = *spool::ReadStatusBlock("Receipt 1");
  // Record 2's place is 32 bytes, so "AB" is followed by 30 zero bytes.
  EXPECT_EQ(block.substr(12, 32), "AB" + std::string(30, '\0'));
  // Passing nullopt as the trailing word leaves the earlier 1002 in place.
  EXPECT_EQ(Word(block, 44), 1002);
  // Offset 48 is where record 3's data begins (12 + 32 + 4), still filled with byte 3.
  EXPECT_EQ(block.substr(48, 8), std::string(8, '\3')) << "the next record was touched";
}

TEST_F(StatusBlock, PublishRefusals) {
  AddPrinter("Receipt 1");
  struct Case {
    const char* printer;
    int number;
    size_t length;
    DWORD error;
  } cases[] = {{"Receipt 1", 0, 1, ERROR_INVALID_PARAMETER},
               {"Receipt 1", 32, 1, ERROR_INVALID_PARAMETER},
               {"Receipt 1", 1, 5, ERROR_INVALID_PARAMETER},
               {"No Such Printer", 1, 1, ERROR_INVALID_PRINTER_NAME}};
  for (const auto& c : cases) {
    try {
      spool::PublishRecord(c.printer, c.number, std::string(c.length, 'x'), 1);
      // This is reached only when PublishRecord returns instead of throwing.
      ADD_FAILURE() << c.printer << " record " << c.number << ": accepted";
    } catch (const spool::Error& e) {
      EXPECT_EQ(e.code(), c.error) << e.what();
    }
  }
  EXPECT_THROW(spool::PublishStatusWord("No Such Printer", 0), spool::Error);
  // None of the refused calls created the block, so it still reads as absent.
  EXPECT_EQ(spool::ReadStatusBlock("Receipt 1"), std::nullopt) << "a refused change created the block";
}

TEST_F(StatusBlock, BlockGoesWithItsPrinter) {
  AddPrinter("Receipt 1");
  spool::PublishStatusWord("Receipt 1", 5);
  std::string name = spool::StatusBlockPosixName("Receipt 1");
  // The first removal returns true and the second returns false, since nothing is left to remove.
  EXPECT_TRUE(spool::RemoveStatusBlock("Receipt 1"));
  EXPECT_FALSE(spool::RemoveStatusBlock("Receipt 1"));

  spool::PublishStatusWord("Receipt 1", 5);
  // The printer is removed under another letter case. Its block must go with it, which is checked
  // through the POSIX name directly.
  spool::RemovePrinter("RECEIPT 1");
  // errno is cleared so the check below sees only what shm_open set.
  errno = 0;
  EXPECT_LT(shm_open(name.c_str(), O_RDONLY, 0), 0);
  EXPECT_EQ(errno, ENOENT) << "removing the printer left its block";

  // A block left behind under the name (a crashed publisher, an earlier root at this path) does
  // not pass for a new printer's.
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // The hand-made object has the full 516-byte size. Even so, the newly added printer reads no
  // block.
  ASSERT_EQ(ftruncate(fd, 516), 0);
  close(fd);
  AddPrinter("Receipt 1");
  EXPECT_EQ(spool::ReadStatusBlock("Receipt 1"), std::nullopt);
}

TEST_F(StatusBlock, TooShortBlockIsFilledUpByTheNextChange) {
  AddPrinter("Receipt 1");
  std::string name = spool::StatusBlockPosixName("Receipt 1");
  // A 6-byte object stands under the block's name before anything is published.
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "\x01\x02\x03\x04\x05\x06", 6), 6);
  close(fd);
  // The next change grows the block to 516 bytes and keeps the 6 bytes already there.
  spool::PublishRecord("Receipt 1", 31, "zz", 9);
  std::string block = *spool::ReadStatusBlock("Receipt 1");
  ASSERT_EQ(block.size(), 516u);
  EXPECT_EQ(block.substr(0, 6), "\x01\x02\x03\x04\x05\x06");
  EXPECT_EQ(block.substr(510, 2), "zz");
  EXPECT_EQ(Word(block, 512), 9);
}

}  // namespace

namespace {

// The expected count of 3 is the two printers' blocks plus the stray temporary object. The block
// of the second root is neither counted nor removed.
TEST_F(StatusBlock, TakingARootDownRemovesAllItsBlocksAndNoOtherRootsBlocks) {
  AddPrinter("One");
  AddPrinter("Two");
  spool::PublishStatusWord("One", 1);
  spool::PublishStatusWord("Two", 2);
  // A temporary block a crashed publisher left behind.
  std::string stray = "/" + prefix_ + "tmp.1.1";
  int fd = shm_open(stray.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  close(fd);

  // Changing QUV_ROOT changes which root the spooler calls work on, so `mine` is kept to switch
  // back.
  auto mine = root_;
  char tmpl[] = "/tmp/quvtest-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  setenv("QUV_ROOT", tmpl, 1);
  AddPrinter("One");
  spool::PublishStatusWord("One", 10);
  setenv("QUV_ROOT", mine.c_str(), 1);

  EXPECT_EQ(spool::RemoveAllStatusBlocks(), 3);
  // Leftovers comes from the fixture and must find nothing of this root.
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  EXPECT_EQ(spool::ReadStatusBlock("One"), std::nullopt);

  // The test switches to the other root to check its block survived, then removes that printer and
  // directory so nothing stays behind.
  setenv("QUV_ROOT", tmpl, 1);
  auto other = spool::ReadStatusBlock("One");
  EXPECT_TRUE(other) << "the other root's block went too";
  spool::RemovePrinter("One");
  std::filesystem::remove_all(tmpl);
  setenv("QUV_ROOT", mine.c_str(), 1);
}

}  // namespace
