// QuvGetStatus and QuvGetInformation against the embedded spooler and its published blocks.
#include <QuvPrinterLib.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <quvplatform/machine.h>
#include <quvplatform/memory.h>
#include <quvplatform/spool_admin.h>
#include <quvplatform/status_admin.h>
#include <quvplatform/testing.h>
#include <string>
#include <vector>

namespace {

namespace spool = quv::spool;
using Clock = std::chrono::steady_clock;

// What a call may leave behind: descriptors, mapped blocks, printer handles.
struct Footprint {
  // Counted the same way in every snapshot, so anything the counting itself holds open shows up
  // alike each time, and only differences between two snapshots matter.
  int fds = 0;
  // One count per line of /proc/self/maps whose path contains "/dev/shm/quv.". That is any mapped
  // status block of any printer, not just the one under test.
  int shmMaps = 0;
  // The defaulted equality compares both counts, which lets a test compare two snapshots with
  // EXPECT_EQ. The stream operator below gives gtest a readable message when they differ.
  bool operator==(const Footprint&) const = default;
};
Footprint Now() {
  Footprint f;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++f.fds;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("/dev/shm/quv.") != std::string::npos) ++f.shmMaps;
  return f;
}
std::ostream& operator<<(std::ostream& o, const Footprint& f) {
  return o << f.fds << " descriptors, " << f.shmMaps << " mapped blocks";
}

// Every printer handle opened while recording was closed exactly once.
void ExpectPrinterHandlesClosedOnce() {
  // Keyed by handle value. Only successful opens are counted, because a failed OpenPrinterW leaves
  // nothing to close. Every ClosePrinter is counted, whatever its result.
  std::map<uintptr_t, int> opened, closed;
  for (const auto& c : quv::testing::RecordedCalls()) {
    if (c.function == "OpenPrinterW" && c.ok) ++opened[c.handle];
    if (c.function == "ClosePrinter") ++closed[c.handle];
  }
  // Equal sizes, with each opened handle closed once, mean no handle was closed that was never
  // opened. The lookups on the next line insert zero entries, but only after this size check.
  EXPECT_EQ(opened.size(), closed.size());
  for (auto [h, n] : opened) EXPECT_EQ(closed[h], 1) << "printer handle " << h << " closed " << closed[h] << " times";
}

// Counts recorded calls by function name, successful or not. It sees only calls made since
// recording was switched on.
int Count(const std::string& function) {
  int n = 0;
  for (const auto& c : quv::testing::RecordedCalls()) n += c.function == function;
  return n;
}

// Each test gets a fresh temporary root and two printers: "Receipt 1", with a file port that takes
// jobs, and "Silent", whose port never answers.
class Status : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quvtest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Set before any spool call in the test, so the printers and jobs that follow are kept under
    // the temporary directory.
    setenv("QUV_ROOT", root_.c_str(), 1);
    quv::testing::Reset();
    Add("Receipt 1", "file:" + (root_ / "port.bin").string());
    Add("Silent");  // port none: no monitor ever answers
    // Taken after the printers exist, so their own descriptors and blocks are part of the
    // baseline. Only leftovers from the calls under test then show up.
    before_ = Now();
    // Started last, so Count and ExpectPrinterHandlesClosedOnce see only the calls made by the
    // test body, not the setup's own spool calls.
    quv::testing::RecordSpoolCalls(true);
  }

  void TearDown() override {
    quv::testing::Reset();
    std::vector<std::string> names;
    // Block names are taken while the printers are still listed. Once a printer is removed, its
    // block must be gone too, which the loop below checks with a read-only open.
    for (const auto& p : spool::ListPrinters()) {
      names.push_back(spool::StatusBlockPosixName(p.name));
      spool::RemovePrinter(p.name);
    }
    for (const auto& n : names) {
      int fd = shm_open(n.c_str(), O_RDONLY, 0);
      EXPECT_LT(fd, 0) << n << " outlived its printer";
      // Unlinked anyway, so a leftover block cannot turn up in a later test.
      if (fd >= 0) close(fd), shm_unlink(n.c_str());
    }
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::filesystem::remove_all(root_, ec);
  }

  void Add(const std::string& name, const std::string& port = "none", DWORD attributes = 0) {
    spool::AddPrinter({name, "QUV Zentavoro", port, attributes});
  }

  // The block's bytes, written straight into shared memory as a foreign monitor would.
  void WriteRawBlock(const std::string& printer, const std::string& bytes) {
    std::string name = spool::StatusBlockPosixName(printer);
    // Unlinking first and creating with O_EXCL gives a new object of exactly bytes.size() bytes.
    // Writing into an older, larger block would keep its old length and its tail bytes.
    shm_unlink(name.c_str());
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  std::vector<spool::JobInfo> Jobs() { return spool::ListJobs(); }

  std::filesystem::path root_;
  Footprint before_;
};

// A block whose byte i is (i * 7 + 3) mod 256, so every place has a value of its own.
std::string PatternBlock() {
  std::string b(516, '\0');
  // For example, byte 4 is 31 and byte 5 is 38. Byte 40 is 283 & 0xFF = 27.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return b;
}

// Little-endian assembly. For PatternBlock, bytes 8 to 11 are 59, 66, 73 and 80, which gives
// 0x5049423B: the value expected for record 1.
int32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(b[at + static_cast<size_t>(i)])} << (8 * i);
  return static_cast<int32_t>(v);
}

TEST_F(Status, BlockPresentReadsTheWordWithoutJobOrWait) {
  spool::PublishStatusWord("Receipt 1", 0x01020304);
  int32_t status = 0;
  auto t0 = Clock::now();
  EXPECT_EQ(QuvGetStatusW(u"Receipt 1", &status), QUV_OK);
  // Well below the one-second wait that the wake-up tests measure. Staying under it shows that no
  // wake-up was attempted.
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(900)) << "waited for a monitor that was there";
  EXPECT_EQ(status, 0x01020304);
  EXPECT_TRUE(Jobs().empty()) << "sent a job although the block existed";
  EXPECT_EQ(Count("StartDocPrinterW"), 0);
  ExpectPrinterHandlesClosedOnce();
  EXPECT_EQ(Now(), before_);
}

// Without a block, the call sends one empty RAW job named "ReConnect" (no pages, no writes), then
// waits at least a second for the monitor. It answers QUV_INFO with the word the spooler
// published.
TEST_F(Status, MissingBlockIsBroughtByOneEmptyReConnectJob) {
  int32_t status = 0;
  auto t0 = Clock::now();
  EXPECT_EQ(QuvGetStatusW(u"Receipt 1", &status), QUV_INFO);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(1000)) << "did not give the monitor its second";
  EXPECT_EQ(status, 0) << "the spooler publishes 0 for a printer whose port took the job";
  auto jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].document, "ReConnect");
  EXPECT_EQ(jobs[0].datatype, "RAW");
  EXPECT_EQ(jobs[0].bytes, 0u);
  EXPECT_TRUE(jobs[0].delivered);
  EXPECT_EQ(Count("StartPagePrinter"), 0);
  EXPECT_EQ(Count("WritePrinter"), 0);
  ExpectPrinterHandlesClosedOnce();
  EXPECT_EQ(Now(), before_);

  // From now on the block is there: no second job, no wait.
  EXPECT_EQ(QuvGetStatusW(u"Receipt 1", &status), QUV_OK);
  EXPECT_EQ(Jobs().size(), 1u);
}

// "Silent" has port "none", so the wake-up job is sent but no block ever appears. The call still
// waits its second, then gives up without a second job.
TEST_F(Status, BlockMissingForGoodAfterOneTry) {
  int32_t status = 0;
  auto t0 = Clock::now();
  EXPECT_EQ(QuvGetStatusW(u"Silent", &status), QUV_ERR_NO_STATUS_BLOCK);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_EQ(status, -1);
  auto jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u) << "the wake-up is tried once";
  EXPECT_EQ(jobs[0].document, "ReConnect");
  ExpectPrinterHandlesClosedOnce();
  EXPECT_EQ(Now(), before_);
}

// Offline is checked before any block lookup: OpenFileMappingW is never called, with or without a
// block. The second pass runs in the same fixture, so Jobs() staying empty covers both passes.
TEST_F(Status, OfflinePrinterIsNotWokenWhetherOrNotItHasABlock) {
  for (bool withBlock : {false, true}) {
    SCOPED_TRACE(withBlock ? "with a block" : "without a block");
    spool::SetOffline("Receipt 1", true);
    if (withBlock) spool::PublishStatusWord("Receipt 1", 0);
    int32_t status = 0;
    auto t0 = Clock::now();
    EXPECT_EQ(QuvGetStatusW(u"Receipt 1", &status), QUV_ERR_OFFLINE);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(Jobs().empty());
    EXPECT_EQ(Count("StartDocPrinterW"), 0);
    EXPECT_EQ(Count("OpenFileMappingW"), 0);
  }
  ExpectPrinterHandlesClosedOnce();
}

TEST_F(Status, UnknownPrinter) {
  int32_t status = 0;
  // The status operation opens the printer first, so an unknown name fails there. The information
  // operation goes straight to the block, fails for lack of one and leaves data and value
  // untouched.
  EXPECT_EQ(QuvGetStatusW(u"No Such Printer", &status), QUV_ERR_STATUS_OPEN_PRINTER);
  EXPECT_EQ(status, -1);
  uint8_t data[64];
  std::memset(data, 0xEE, sizeof data);
  int32_t value = 77;
  EXPECT_EQ(QuvGetInformationW(u"No Such Printer", 1, data, &value), QUV_ERR_NO_STATUS_BLOCK);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(data[0], 0xEE);
  EXPECT_EQ(Count("OpenPrinterW"), 1) << "the information operation opened the printer";
  EXPECT_TRUE(Jobs().empty());
}

TEST_F(Status, NameIsMatchedExactlyForTheBlock) {
  // The spooler opens the printer in any letter case, but the block is published under the
  // printer's own name, so the wake-up cannot help a name in other case.
  spool::PublishStatusWord("Receipt 1", 0);
  int32_t status = 0;
  // The spooler would open this name, but no block exists under the upper-case spelling, so the
  // result is a missing block with status -1.
  EXPECT_EQ(QuvGetStatusW(u"RECEIPT 1", &status), QUV_ERR_NO_STATUS_BLOCK);
  EXPECT_EQ(status, -1);
}

TEST_F(Status, RecordsComeFromTheirExactPlaces) {
  const std::string block = PatternBlock();
  WriteRawBlock("Receipt 1", block);
  // Each record's trailing 32-bit value directly follows its data; for record 11, 144 + 64 = 208.
  // Only the number's low byte selects the record: 257 reads like 1, and 0x7F1F (low byte 0x1F =
  // 31) reads like 31. Record 31 ends at 512, and its value fills bytes 512 to 515 of the 516-byte
  // block.
  struct Case {
    int32_t number;
    size_t data, length, trailing;  // block offsets
  } cases[] = {{1, 4, 4, 8},       {11, 144, 64, 208}, {28, 492, 2, 494}, {30, 504, 2, 506},
               {31, 510, 2, 512},  {257, 4, 4, 8},     {2, 12, 32, 44},   {19, 400, 8, 408},
               {0x7F1F, 510, 2, 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE("number " + std::to_string(c.number));
    uint8_t data[80];
    // The 0xEE fill lets the check below catch a copy that runs past the record's length. No
    // length in the table exceeds 64, so data[c.length] stays inside the buffer.
    std::memset(data, 0xEE, sizeof data);
    int32_t value = 0;
    ASSERT_EQ(QuvGetInformationW(u"Receipt 1", c.number, data, &value), QUV_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), c.length), block.substr(c.data, c.length));
    EXPECT_EQ(data[c.length], 0xEE) << "copied more than the record's data";
    EXPECT_EQ(value, Le32(block, c.trailing));
  }
  // The ANSI form and its second name give the same.
  uint8_t a[64], b[64];
  int32_t va = 0, vb = 0;
  // Both ANSI names are checked against the same record. The export test shows they are one entry
  // point.
  EXPECT_EQ(QuvGetInformation("Receipt 1", 28, a, &va), QUV_OK);
  EXPECT_EQ(QuvGetInfomation("Receipt 1", 28, b, &vb), QUV_OK);
  EXPECT_EQ(std::memcmp(a, b, 2), 0);
  EXPECT_EQ(va, Le32(block, 494));
  EXPECT_EQ(vb, va);
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(Now(), before_);
}

TEST_F(Status, LibraryAndSpoolerAgreeOnEveryRecord) {
  for (int k = 1; k <= 31; ++k) {
    auto place = spool::StatusRecordPlace(k);
    std::string data(place->length, '\0');
    // Distinct bytes for each record, wrapping through char. Record 11 gets 88 to 151, and record
    // 31 starts at 248. Publishing all 31 records before reading any means that two places
    // overlapping would make a later record overwrite an earlier one, which the read-back would
    // catch.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(k * 8 + static_cast<int>(i));
    // A negative value per record checks that the trailing value is read as signed.
    spool::PublishRecord("Receipt 1", k, data, -k * 1000);
  }
  for (int k = 1; k <= 31; ++k) {
    auto place = spool::StatusRecordPlace(k);
    uint8_t data[64];
    int32_t value = 0;
    ASSERT_EQ(QuvGetInformationW(u"Receipt 1", k, data, &value), QUV_OK) << "record " << k;
    for (size_t i = 0; i < place->length; ++i)
      ASSERT_EQ(data[i], static_cast<uint8_t>(k * 8 + static_cast<int>(i))) << "record " << k << " byte " << i;
    EXPECT_EQ(value, -k * 1000) << "record " << k;
  }
}

TEST_F(Status, NullValueLocationStillCopiesTheData) {
  WriteRawBlock("Receipt 1", PatternBlock());
  uint8_t data[4] = {};
  EXPECT_EQ(QuvGetInformationW(u"Receipt 1", 1, data, nullptr), QUV_OK);
  // 31 is byte 4 of the pattern, the first data byte of record 1. The data is copied even though
  // the value pointer is null.
  EXPECT_EQ(data[0], static_cast<uint8_t>(4 * 7 + 3));
}

TEST_F(Status, InformationNeverWakesTheMonitor) {
  uint8_t data[64];
  auto t0 = Clock::now();
  EXPECT_EQ(QuvGetInformationW(u"Receipt 1", 1, data, nullptr), QUV_ERR_NO_STATUS_BLOCK);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_TRUE(Jobs().empty());
  // The information operation neither opens the printer nor sends a wake-up job, so a missing
  // block is reported at once.
  EXPECT_EQ(Count("OpenPrinterW"), 0);
}

TEST_F(Status, ShortBlocks) {
  // Information maps all 516 bytes, the status only the first 4.
  struct Case {
    size_t size;
    int32_t status, information;
  } cases[] = {{515, QUV_OK, QUV_ERR_MAP}, {4, QUV_OK, QUV_ERR_MAP}, {3, QUV_ERR_MAP, QUV_ERR_MAP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    WriteRawBlock("Receipt 1", std::string(c.size, '\x11'));
    int32_t status = 0;
    EXPECT_EQ(QuvGetStatusW(u"Receipt 1", &status), c.status);
    // Four 0x11 bytes read as the word 0x11111111.
    EXPECT_EQ(status, c.status == QUV_OK ? 0x11111111 : -1);
    uint8_t data[64];
    std::memset(data, 0xEE, sizeof data);
    int32_t value = 77;
    EXPECT_EQ(QuvGetInformationW(u"Receipt 1", 31, data, &value), c.information);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(value, 77);
  }
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(Now(), before_);
}

TEST_F(Status, ArgumentsOutsideTheInterfaceAreRefusedUntouched) {
  spool::PublishStatusWord("Receipt 1", 0);
  // Every number here has a low byte of 0 or of 32 and above: 256 and 0x12300 end in 0, and -1
  // ends in 255. So none of them names one of records 1 to 31.
  for (int32_t number : {0, 32, 255, 256, -1, 0x12300}) {
    uint8_t data[64];
    std::memset(data, 0xEE, sizeof data);
    int32_t value = 77;
    EXPECT_EQ(QuvGetInformationW(u"Receipt 1", number, data, &value), QUV_ERR_ARGUMENT) << "number " << number;
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(value, 77);
  }
  int32_t value = 77;
  EXPECT_EQ(QuvGetInformationW(u"Receipt 1", 1, nullptr, &value), QUV_ERR_ARGUMENT);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(QuvGetStatusW(u"Receipt 1", nullptr), QUV_ERR_ARGUMENT);

  // 255 characters is the longest name a block name carries; one more is refused untouched.
  std::u16string longest(255, u'L');
  spool::AddPrinter({quv::ToUtf8(longest), "QUV Zentavoro", "none", 0});
  spool::PublishStatusWord(quv::ToUtf8(longest), 42);
  int32_t status = 0;
  EXPECT_EQ(QuvGetStatusW(longest.c_str(), &status), QUV_OK);
  EXPECT_EQ(status, 42);
  std::u16string tooLong(256, u'L');
  status = 77;
  EXPECT_EQ(QuvGetStatusW(tooLong.c_str(), &status), QUV_ERR_ARGUMENT);
  EXPECT_EQ(status, 77);
  uint8_t data[64];
  std::memset(data, 0xEE, sizeof data);
  EXPECT_EQ(QuvGetInformationW(tooLong.c_str(), 1, data, &value), QUV_ERR_ARGUMENT);
  EXPECT_EQ(data[0], 0xEE);

  // A null name names no printer and no block.
  EXPECT_EQ(QuvGetStatusW(nullptr, &status), QUV_ERR_STATUS_OPEN_PRINTER);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(QuvGetInformationW(nullptr, 1, data, &value), QUV_ERR_NO_STATUS_BLOCK);
  // The two opens come from the 255-character name and from the null name. The refused calls,
  // including those with a null pointer or a 256-character name, never reached OpenPrinterW.
  EXPECT_EQ(Count("OpenPrinterW"), 2) << "a refused call reached the spooler";
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(Now(), before_);
}

TEST_F(Status, AnsiFormConvertsTheNameOrLeavesTheStatusAlone) {
  spool::PublishStatusWord("Receipt 1", 9);
  int32_t status = 0;
  EXPECT_EQ(QuvGetStatus("Receipt 1", &status), QUV_OK);
  EXPECT_EQ(status, 9);
  // FailNext affects only the next call, so the failure is armed again before the information
  // call. In both calls a failed name conversion returns QUV_ERR_NO_MEMORY and writes nothing.
  quv::testing::FailNext("MultiByteToWideChar", ERROR_NOT_ENOUGH_MEMORY);
  status = 77;
  EXPECT_EQ(QuvGetStatus("Receipt 1", &status), QUV_ERR_NO_MEMORY);
  EXPECT_EQ(status, 77);
  quv::testing::FailNext("MultiByteToWideChar", ERROR_NOT_ENOUGH_MEMORY);
  uint8_t data[64];
  EXPECT_EQ(QuvGetInfomation("Receipt 1", 1, data, nullptr), QUV_ERR_NO_MEMORY);
}

// Each layer call the status operation makes, failing in turn.
TEST_F(Status, StatusLayerFailures) {
  // nth picks which call of the function fails; GetPrinterW is hit on its first and second call.
  // blockPresent is false only for StartDocPrinterW, which forces the wake-up path. A failed unmap
  // or close still answers QUV_OK with the word 0x55.
  struct Case {
    const char* function;
    int nth;
    DWORD error;
    bool blockPresent;
    int32_t result;
    int32_t status;
    int jobs;
  } cases[] = {
      {"OpenPrinterW", 1, ERROR_ACCESS_DENIED, true, QUV_ERR_STATUS_OPEN_PRINTER, -1, 0},
      {"GetPrinterW", 1, ERROR_ACCESS_DENIED, true, QUV_ERR_PRINTER_INFO, -1, 0},
      {"GetPrinterW", 2, ERROR_ACCESS_DENIED, true, QUV_ERR_PRINTER_INFO, -1, 0},
      {"StartDocPrinterW", 1, ERROR_ACCESS_DENIED, false, QUV_ERR_PRINTER_INFO, -1, 0},
      {"MapViewOfFile", 1, ERROR_NOT_ENOUGH_MEMORY, true, QUV_ERR_MAP, -1, 0},
      {"UnmapViewOfFile", 1, ERROR_INVALID_ADDRESS, true, QUV_OK, 0x55, 0},
      {"ClosePrinter", 1, ERROR_INVALID_HANDLE, true, QUV_OK, 0x55, 0},
      // Any failure to open the block counts as a missing block: the monitor is woken.
      {"OpenFileMappingW", 1, ERROR_ACCESS_DENIED, true, QUV_INFO, 0x55, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.nth));
    spool::PurgeJobs();
    if (c.blockPresent) spool::PublishStatusWord("Receipt 1", 0x55);
    else spool::RemoveStatusBlock("Receipt 1");
    // Jobs and footprint are measured per case, so a case that leaves something behind, such as
    // the view kept by a failed unmap, does not disturb the next case's comparison.
    size_t jobsBefore = Jobs().size();
    Footprint fp = Now();
    // Each case records afresh, since the loop ends with Reset.
    quv::testing::RecordSpoolCalls(true);
    quv::testing::FailNth(c.function, c.nth, c.error);
    int32_t status = 0;
    EXPECT_EQ(QuvGetStatusW(u"Receipt 1", &status), c.result);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Jobs().size() - jobsBefore, static_cast<size_t>(c.jobs));
    if (std::string(c.function) != "ClosePrinter") {
      ExpectPrinterHandlesClosedOnce();
    }
    // A refused unmap keeps its view mapped, as the information test shows, so the footprint
    // comparison is skipped for that case.
    if (std::string(c.function) != "UnmapViewOfFile") {
      EXPECT_EQ(Now(), fp);
    }
    quv::testing::Reset();
  }
}

TEST_F(Status, InformationLayerFailures) {
  // Record 1 holds "abcd" with value 5, so a completed copy shows up as 'a' and 5.
  spool::PublishRecord("Receipt 1", 1, "abcd", 5);
  struct Case {
    const char* function;
    int32_t result;
    bool copied;
  } cases[] = {{"OpenFileMappingW", QUV_ERR_NO_STATUS_BLOCK, false},
               {"MapViewOfFile", QUV_ERR_MAP, false},
               {"UnmapViewOfFile", QUV_OK, true},
               {"CloseHandle", QUV_OK, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    Footprint fp = Now();
    quv::testing::FailNext(c.function, ERROR_NOT_ENOUGH_MEMORY);
    // Zeroed, so data[0] == 0 means nothing was copied.
    uint8_t data[64] = {};
    int32_t value = 77;
    EXPECT_EQ(QuvGetInformationW(u"Receipt 1", 1, data, &value), c.result);
    EXPECT_EQ(value, c.copied ? 5 : 77);
    EXPECT_EQ(data[0], c.copied ? 'a' : 0);
    // A refused unmap or close keeps its object, as the platform does; everything else is released.
    if (std::string(c.function) == "UnmapViewOfFile") {
      EXPECT_EQ(Now().shmMaps, fp.shmMaps + 1);
    } else if (std::string(c.function) == "CloseHandle") {
      EXPECT_EQ(Now().fds, fp.fds + 1);
    } else {
      EXPECT_EQ(Now(), fp);
    }
  }
  EXPECT_TRUE(Jobs().empty());
}

TEST(StatusExports, OnlyQuvNamesAndOneEntryPointForBothSpellings) {
  // RTLD_NOLOAD first gets the copy of the library already in the process, so the addresses
  // compared below are the ones the tests call. Only if that fails is the library loaded.
  void* lib = dlopen(QUVLIB_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (!lib) lib = dlopen(QUVLIB_PATH, RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  void* a = dlsym(lib, "QuvGetInformation");
  void* b = dlsym(lib, "QuvGetInfomation");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b) << "QuvGetInfomation is a copy, not a second name";
  for (const char* name : {"QuvGetStatus", "QuvGetStatusW", "QuvGetInformationW"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  dlclose(lib);

  std::string cmd = std::string("nm -D --defined-only '") + QUVLIB_PATH + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512];
  int names = 0;
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    // With no space on the line, find_last_of gives npos, and npos + 1 wraps to 0, so the whole
    // line is taken as the name.
    auto sp = s.find_last_of(' ');
    std::string name = s.substr(sp + 1);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (name.empty()) continue;
    ++names;
    // rfind with start position 0 is a starts-with test.
    EXPECT_EQ(name.rfind("Quv", 0), 0u) << "exports " << name;
  }
  // pclose gives nm's exit status, so a missing or failing nm is reported here.
  EXPECT_EQ(pclose(p), 0) << "nm failed";
  // Guards against nm printing nothing, which would let the prefix loop pass without checking any
  // name.
  EXPECT_GE(names, 11);
}

}  // namespace
