// QuvPrint and QuvPrintW: what a command script sends, how it reaches the spooler, and what every
// failure undoes.
#include <QuvPrinterLib.h>
#include <gtest/gtest.h>
#include <quvplatform/machine.h>
#include <quvplatform/spool_admin.h>
#include <quvplatform/testing.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace spool = quv::spool;
namespace qt = quv::testing;

namespace {

// Upper-case digit pairs joined by single spaces, with no trailing space: "\x1B\x40" gives "1B 40"
// and an empty string gives "", the form the case tables use.
std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Binary write that replaces any earlier content; failures are not checked.
void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary);
  f << data;
}

// A fresh machine root with two printers, its own temporary directory, and a working directory
// holding logo.bin (01 02) for includes.
class ScriptPrint : public ::testing::Test {
 protected:
  // TMPDIR points at base/tmp so TempFiles can see what a call leaves behind, and the working
  // directory moves to base/work so relative include names resolve there.
  void SetUp() override {
    char tmpl[] = "/tmp/quvprint-test-XXXXXX";
    base_ = mkdtemp(tmpl);
    fs::create_directories(base_ / "root");
    fs::create_directories(base_ / "tmp");
    fs::create_directories(base_ / "work");
    setenv("QUV_ROOT", (base_ / "root").c_str(), 1);
    setenv("TMPDIR", (base_ / "tmp").c_str(), 1);
    oldCwd_ = fs::current_path();
    fs::current_path(base_ / "work");
    WriteFile(base_ / "work" / "logo.bin", std::string("\x01\x02", 2));
    spool::AddPrinter({"Receipt", "QUV Zentavoro", "none", 0});
    spool::AddPrinter({"Other", "QUV Zentavoro", "none", 0});
    // Test hooks are cleared after the printers are added, so each test starts with no armed
    // failures and no recorded calls.
    qt::Reset();
  }
  // The old working directory is restored before base is removed, because base/work is the current
  // directory until then.
  void TearDown() override {
    qt::Reset();
    fs::current_path(oldCwd_);
    unsetenv("QUV_ANSI_CODEPAGE");
    unsetenv("TMPDIR");
    unsetenv("QUV_ROOT");
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // Names of everything left in the temporary directory; the tests expect it to be empty after
  // every call, whether the call succeeded or failed.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(base_ / "tmp")) names.push_back(e.path().filename());
    return names;
  }

  // Passes the string's full size, so NUL bytes made with the s suffix are part of the script.
  static int32_t Print(const std::string& script, int32_t* job, const char16_t* printer = u"Receipt") {
    return QuvPrintW(printer, script.data(), static_cast<int32_t>(script.size()), job);
  }

  fs::path base_;
  fs::path oldCwd_;
};

// result defaults to QUV_OK; for failing cases bytes stays empty and is not checked.
struct ScriptCase {
  const char* why;
  std::string script;
  std::string bytes;  // hexadecimal, as the table shows them
  int32_t result = QUV_OK;
};

TEST_F(ScriptPrint, ScriptsSendTheBytesTheyStandFor) {
  using namespace std::string_literals;
  // Include names with a space and with a line end, used by the cases below.
  WriteFile(base_ / "work" / "my logo.bin", "\x07");
  WriteFile(base_ / "work" / "two\nlines", "\x08");
  // Worked traces: "123" pairs 1 and 2 into 12, and the lone 3 at the end becomes 03. In "1B 40 ;
  // comment" only c and e in "comment" are hex digits, giving CE. In "\"A\"B\"C\"" the B between
  // the texts is a lone digit, sent as 0B.
  const ScriptCase cases[] = {
      {"pair with a space", "1B 40", "1B 40"},
      {"pairs back to back", "1B40", "1B 40"},
      {"skipped bytes do not break a pair", "1 B 4 0", "1B 40"},
      {"punctuation is skipped", "1B,40;0D 0A", "1B 40 0D 0A"},
      {"a lone last digit is one byte", "123", "12 03"},
      {"lower-case letters are digits", "cafe", "CA FE"},
      {"letters beyond f are skipped", "GHIJ", ""},
      {"digits hide in comments", "1B 40 ; comment", "1B 40 CE"},
      {"> outside text is skipped", "12>34", "12 34"},
      {"a quote cuts a lone digit short", "1\"A\"", "01 41"},
      {"digits in text are text", "\"1B\"", "31 42"},
      {"doubled quote", "\"AB\"\"C\"", "41 42 22 43"},
      {"only a doubled quote", "\"\"\"\"", "22"},
      {"empty text", "\"\"", ""},
      {"a byte between texts", "\"x\" \"y\"", "78 79"},
      {"a digit between texts", "\"A\"B\"C\"", "41 0B 43"},
      {"unclosed text runs to the end", "\"abc", "61 62 63"},
      {"no include inside text", "\"<abc>\"", "3C 61 62 63 3E"},
      {"include between pairs", "0A<logo.bin>0D", "0A 01 02 0D"},
      {"< cuts a lone digit short", "1<logo.bin>", "01 01 02"},
      {"an include is not compiled, and ends pairing state", "4<logo.bin>1\"\"", "04 01 02 01"},
      {"a quote right after an include opens text", "<logo.bin>\"\"\"x\"", "01 02 22 78"},
      {"include name with a space", "<my logo.bin>", "07"},
      {"include name with a line end", "<two\nlines>", "08"},
      {"NUL bytes are skipped outside text and sent inside", "1\0B\0\"a\0\""s, "1B 61 00"},
      {"text as wide characters", "\"\0A\0\"\0"s, "00 41 00"},
      {"unclosed include", "<logo.bin", "", QUV_ERR_INCLUDE_UNCLOSED},
      {"empty include name", "<>", "", QUV_ERR_OPEN_FILE},
      {"missing include", "1B <nothere.bin> 40", "", QUV_ERR_OPEN_FILE},
      {"a directory is no include", "<.>", "", QUV_ERR_OPEN_FILE},
      {"a NUL inside an include name", "<logo.bin\0x>"s, "", QUV_ERR_OPEN_FILE},
      {"surrounding quotes belong to the name", "<\"logo.bin\">", "", QUV_ERR_OPEN_FILE},
  };
  // Recording is switched on for each case so the empty-calls check covers this call.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": script [" + c.script + "]");
    qt::RecordSpoolCalls(true);
    // 12345 is a marker: a failing call must leave it unchanged.
    int32_t job = 12345;
    int32_t r = Print(c.script, &job);
    ASSERT_EQ(r, c.result) << "got result " << r << ", expected " << c.result;
    // On success the job must hold exactly the expected bytes and be completed. On failure no
    // spooler call may appear, because the script is compiled in full before the spooler is
    // touched.
    if (r == QUV_OK) {
      EXPECT_EQ(Hex(spool::JobData(static_cast<DWORD>(job))), c.bytes);
      EXPECT_EQ(spool::FindJob(static_cast<DWORD>(job))->state, spool::JobState::Completed);
    } else {
      EXPECT_EQ(job, 12345) << "the job id out must not be written on failure";
      EXPECT_TRUE(qt::RecordedCalls().empty()) << "a faulty script reached the spooler";
    }
    EXPECT_TRUE(TempFiles().empty()) << "temporary files left: " << TempFiles().size();
  }
}

TEST_F(ScriptPrint, IncludeNamesAreInTheAnsiCodePage) {
  setenv("QUV_ANSI_CODEPAGE", "CP1252", 1);
  WriteFile(base_ / "work" / "caf\xC3\xA9.bin", "\x09");  // "café.bin" as Linux stores it
  int32_t job = 0;
  // In CP1252 the byte E9 is é, so the library has to turn the name into UTF-8 C3 A9 to find the
  // file written above.
  ASSERT_EQ(Print("<caf\xE9.bin>", &job), QUV_OK);
  EXPECT_EQ(Hex(spool::JobData(static_cast<DWORD>(job))), "09");
}

TEST_F(ScriptPrint, IncludesAreRelativeToTheCurrentDirectoryOrAbsolute) {
  fs::create_directories(base_ / "work" / "sub");
  WriteFile(base_ / "work" / "sub" / "a.bin", "\x0A");
  int32_t job = 0;
  std::string absolute = "<" + (base_ / "work" / "logo.bin").string() + ">";
  // A relative name is taken from the working directory and an absolute one as it stands; the
  // bytes follow the order of the includes.
  ASSERT_EQ(Print("<sub/a.bin>" + absolute, &job), QUV_OK);
  EXPECT_EQ(Hex(spool::JobData(static_cast<DWORD>(job))), "0A 01 02");
}

// The compiled data reaches the spooler in writes of 1023 bytes and one shorter rest.
TEST_F(ScriptPrint, WritesAreChunksOf1023BytesAndOneRest) {
  struct Case {
    size_t bytes;
    std::vector<DWORD> writes;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {1022, {1022}},
      {1023, {1023}},
      {1024, {1023, 1}},
      {2046, {1023, 1023}},
      {2047, {1023, 1023, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("compiled size " + std::to_string(c.bytes));
    std::string script;
    // Each compiled byte comes alternately from "5A\n" and "a5 ", so the data alternates 5A and
    // A5. Size 0 gives an empty script, a completed job and no write; size 2047 gives writes of
    // 1023, 1023 and 1.
    for (size_t i = 0; i < c.bytes; ++i) script += (i % 2 ? "a5 " : "5A\n");
    qt::RecordSpoolCalls(true);
    int32_t job = 0;
    ASSERT_EQ(Print(script, &job), QUV_OK);
    std::vector<DWORD> writes;
    // Only the calls made for this job count, so writes from earlier cases are left out.
    for (const auto& call : qt::RecordedCallsForJob(static_cast<DWORD>(job)))
      if (call.function == "WritePrinter") writes.push_back(call.bytes);
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(spool::JobData(static_cast<DWORD>(job)).size(), c.bytes);
    EXPECT_EQ(spool::FindJob(static_cast<DWORD>(job))->state, spool::JobState::Completed);
  }
}

TEST_F(ScriptPrint, OwnDocumentIsNamedAfterTheCompiledFileAndEnded) {
  qt::RecordSpoolCalls(true);
  int32_t job = 0;
  ASSERT_EQ(Print("1B 40", &job), QUV_OK);
  std::vector<std::string> sequence;
  std::string docName;
  for (const auto& c : qt::RecordedCalls()) {
    sequence.push_back(c.function);
    if (c.function == "StartDocPrinterW") docName = quv::ToUtf8(c.text);
  }
  // An own document takes exactly these seven calls, with one page and, for two bytes, one write.
  EXPECT_EQ(sequence, (std::vector<std::string>{"OpenPrinterW", "StartDocPrinterW", "StartPagePrinter",
                                                "WritePrinter", "EndPagePrinter", "EndDocPrinter",
                                                "ClosePrinter"}));
  std::string dir = (base_ / "tmp").string() + "/";
  // rfind with position 0 tests for a prefix: the name is a path in the temporary directory,
  // starting with SCT and ending in .TMP.
  EXPECT_EQ(docName.rfind(dir + "SCT", 0), 0u) << "document name " << docName;
  EXPECT_EQ(docName.substr(docName.size() - 4), ".TMP") << "document name " << docName;
  EXPECT_EQ(spool::FindJob(static_cast<DWORD>(job))->document, docName);
  EXPECT_FALSE(fs::exists(docName)) << "the compiled data file was not deleted";
}

TEST_F(ScriptPrint, EmptyScriptMakesAnEmptyJobOrAddsNothing) {
  qt::RecordSpoolCalls(true);
  int32_t job = 0;
  // A null script with length 0 is accepted and still makes a completed job with no bytes.
  ASSERT_EQ(QuvPrintW(u"Receipt", nullptr, 0, &job), QUV_OK);
  auto info = spool::FindJob(static_cast<DWORD>(job));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->state, spool::JobState::Completed);
  EXPECT_EQ(info->bytes, 0u);

  int32_t open = 0;
  ASSERT_EQ(QuvStartDocW(u"Receipt", &open), QUV_OK);
  // With a document open, the empty script is checked on its own: it reports the open job's id and
  // makes no spooler call at all.
  qt::RecordSpoolCalls(true);
  int32_t reported = 0;
  ASSERT_EQ(Print("", &reported), QUV_OK);
  EXPECT_EQ(reported, open);
  EXPECT_TRUE(qt::RecordedCalls().empty()) << qt::RecordedCalls().size() << " spooler calls";
  EXPECT_EQ(QuvEndDocW(u"Receipt"), QUV_OK);
}

TEST_F(ScriptPrint, PrintsIntoTheDocumentOpenOnThisPrinter) {
  int32_t open = 0;
  ASSERT_EQ(QuvStartDoc("Receipt", &open), QUV_OK);
  int32_t a = 0, b = 0;
  ASSERT_EQ(Print("1B 40 \"one\"", &a), QUV_OK);
  // 9 is the length of 0A "two". Both calls report the open job, which stays spooling until
  // QuvEndDocW, and their bytes are joined in call order.
  ASSERT_EQ(QuvPrint("Receipt", "0A \"two\"", 9, &b), QUV_OK);
  EXPECT_EQ(a, open);
  EXPECT_EQ(b, open);
  EXPECT_EQ(spool::FindJob(static_cast<DWORD>(open))->state, spool::JobState::Spooling)
      << "the open document must stay open";
  ASSERT_EQ(QuvEndDocW(u"Receipt"), QUV_OK);
  EXPECT_EQ(Hex(spool::JobData(static_cast<DWORD>(open))), "1B 40 6F 6E 65 0A 74 77 6F");
  // A single job shows that neither print made a document of its own.
  EXPECT_EQ(spool::ListJobs().size(), 1u);
}

TEST_F(ScriptPrint, DocumentOpenOnAnotherPrinterOrNameIsNotUsed) {
  int32_t other = 0;
  ASSERT_EQ(QuvStartDoc("Other", &other), QUV_OK);
  // The name differs from "Receipt" only in case, and the print below still gets a new completed
  // job, so an open document is found only under the exact name it was opened with.
  ASSERT_EQ(QuvStartDocW(u"RECEIPT", nullptr), QUV_OK);  // same printer for the spool, other name
  int32_t job = 0;
  ASSERT_EQ(Print("41", &job), QUV_OK);
  EXPECT_NE(job, other);
  auto info = spool::FindJob(static_cast<DWORD>(job));
  EXPECT_EQ(info->state, spool::JobState::Completed);
  EXPECT_EQ(Hex(spool::JobData(static_cast<DWORD>(job))), "41");
  EXPECT_EQ(spool::FindJob(static_cast<DWORD>(other))->state, spool::JobState::Spooling);
  // Both open documents are cancelled so they do not outlive the test.
  EXPECT_EQ(QuvCancelDocW(u"Other"), QUV_OK);
  EXPECT_EQ(QuvCancelDocW(u"RECEIPT"), QUV_OK);
}

// Every failure: its code, what it undoes, no job id written, no temporary file left.
TEST_F(ScriptPrint, FailuresUndoWhatTheyStarted) {
  // function is armed to fail on its nth call. The _wfopen case names give the order of file
  // opens, from writing the script data to opening the compiled data for spooling.
  struct Case {
    const char* why;
    std::string function;  // armed to fail ("" for none)
    int nth;
    const char16_t* printer;
    int32_t result;
    bool jobStarted;  // a job record exists afterwards (then cancelled)
  } cases[] = {
      {"unknown printer", "", 0, u"Nobody", QUV_ERR_OPEN_PRINTER, false},
      {"document refused", "StartDocPrinterW", 1, u"Receipt", QUV_ERR_START_DOC, false},
      {"page refused", "StartPagePrinter", 1, u"Receipt", QUV_ERR_START_PAGE, true},
      {"first write fails", "WritePrinter", 1, u"Receipt", QUV_ERR_WRITE, true},
      {"second write fails", "WritePrinter", 2, u"Receipt", QUV_ERR_WRITE, true},
      {"no temporary directory", "GetTempPathW", 1, u"Receipt", QUV_ERR_CREATE_FILE, false},
      {"script data file not made", "GetTempFileNameW", 1, u"Receipt", QUV_ERR_CREATE_FILE, false},
      {"compiled data file not made", "GetTempFileNameW", 2, u"Receipt", QUV_ERR_CREATE_FILE, false},
      {"script data not written", "_wfopen", 1, u"Receipt", QUV_ERR_CREATE_FILE, false},
      {"compiled data not opened for writing", "_wfopen", 2, u"Receipt", QUV_ERR_CREATE_FILE, false},
      {"script data not opened for reading", "_wfopen", 3, u"Receipt", QUV_ERR_OPEN_FILE, false},
      {"compiled data not opened before spooling", "_wfopen", 4, u"Receipt", QUV_ERR_OPEN_FILE, false},
      {"compiled data not opened for spooling", "_wfopen", 5, u"Receipt", QUV_ERR_OPEN_FILE, true},
  };
  // 3000 'a' compile to 1500 bytes of AA, spooled as 1023 and 477, so a second write exists to
  // fail.
  std::string script(3000, 'a');  // 1500 bytes: two writes
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    size_t jobsBefore = spool::ListJobs().size();
    // The failure is armed before recording starts, so the case's only spooler calls are those of
    // this print.
    if (!c.function.empty()) qt::FailNth(c.function, c.nth, ERROR_ACCESS_DENIED);
    qt::RecordSpoolCalls(true);
    int32_t job = 12345;
    int32_t r = Print(script, &job, c.printer);
    EXPECT_EQ(r, c.result) << "got " << r << ", expected " << c.result;
    EXPECT_EQ(job, 12345) << "job id out written on failure";
    auto calls = qt::RecordedCalls();
    // Calls are copied first; the reset then drops any armed failure the call did not reach, so it
    // cannot hit the next case.
    qt::Reset();
    int opened = 0, closed = 0;
    for (const auto& call : calls) {
      // Only successful opens and closes are counted, so every printer handle the call opened must
      // also have been closed.
      if (call.function == "OpenPrinterW" && call.ok) ++opened;
      if (call.function == "ClosePrinter" && call.ok) ++closed;
      EXPECT_NE(call.function, "EndDocPrinter") << "a failed job must not be ended (and delivered)";
    }
    EXPECT_EQ(opened, closed) << "printer handles left open";
    auto jobs = spool::ListJobs();
    // Only cases that reached a started job may add a record, and that record must end cancelled
    // rather than delivered.
    ASSERT_EQ(jobs.size(), jobsBefore + (c.jobStarted ? 1 : 0));
    if (c.jobStarted) {
      EXPECT_EQ(jobs.back().state, spool::JobState::Cancelled);
    }
    EXPECT_TRUE(TempFiles().empty()) << TempFiles().size() << " temporary files left";
  }
}

TEST_F(ScriptPrint, FailedWriteLeavesTheOpenDocumentOpen) {
  int32_t open = 0;
  ASSERT_EQ(QuvStartDocW(u"Receipt", &open), QUV_OK);
  // The first print puts "kept" into the open document before the failing one.
  ASSERT_EQ(Print("\"kept\"", nullptr), QUV_OK);
  qt::FailNth("WritePrinter", 2, ERROR_ACCESS_DENIED);
  int32_t job = 12345;
  // 3000 'b' compile to 1500 bytes of BB, and the second write, the one for the last 477 bytes,
  // fails.
  EXPECT_EQ(Print(std::string(3000, 'b'), &job), QUV_ERR_WRITE);
  EXPECT_EQ(job, 12345);
  EXPECT_EQ(spool::FindJob(static_cast<DWORD>(open))->state, spool::JobState::Spooling);
  ASSERT_EQ(QuvEndDocW(u"Receipt"), QUV_OK) << "the document was no longer in the table";
  std::string data = spool::JobData(static_cast<DWORD>(open));
  // The first 1023-byte chunk was already written and stays in the job, so the data is "kept"
  // followed by 1023 bytes of BB.
  EXPECT_EQ(data, "kept" + std::string(1023, '\xBB')) << "got " << data.size() << " bytes";
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(ScriptPrint, FaultyScriptNeverReachesTheSpooler) {
  qt::RecordSpoolCalls(true);
  int32_t job = 12345;
  // The printer does not exist, yet the script error is returned, because the script is compiled
  // before any printer is opened.
  EXPECT_EQ(Print("1B <missing.bin>", &job, u"No Such Printer"), QUV_ERR_OPEN_FILE);
  EXPECT_EQ(Print("1B <logo.bin", &job, u"No Such Printer"), QUV_ERR_INCLUDE_UNCLOSED);
  EXPECT_TRUE(qt::RecordedCalls().empty());
  EXPECT_EQ(job, 12345);
}

TEST_F(ScriptPrint, NegativeLengthOrMissingScriptIsRefused) {
  qt::RecordSpoolCalls(true);
  int32_t job = 12345;
  // A negative length, or a null script with a positive length, is refused as QUV_ERR_OPEN_FILE
  // before any file or spooler work.
  EXPECT_EQ(QuvPrintW(u"Receipt", "1B", -1, &job), QUV_ERR_OPEN_FILE);
  EXPECT_EQ(QuvPrintW(u"Receipt", nullptr, 5, &job), QUV_ERR_OPEN_FILE);
  EXPECT_EQ(QuvPrint("Receipt", "1B", INT32_MIN, &job), QUV_ERR_OPEN_FILE);
  EXPECT_EQ(job, 12345);
  EXPECT_TRUE(qt::RecordedCalls().empty());
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(ScriptPrint, TemporaryDirectoryThatCannotTakeTheFiles) {
  // A temporary directory that does not exist cannot take the files.
  setenv("TMPDIR", (base_ / "missing").c_str(), 1);
  int32_t job = 12345;
  EXPECT_EQ(Print("1B", &job), QUV_ERR_CREATE_FILE);
  setenv("TMPDIR", (std::string(300, 'x')).c_str(), 1);  // longer than the path buffer
  EXPECT_EQ(Print("1B", &job), QUV_ERR_CREATE_FILE);
  EXPECT_EQ(job, 12345);
  EXPECT_TRUE(spool::ListJobs().empty());
}

// A full disk while the temporary files are written must fail the call, not print a cut-off job.
TEST_F(ScriptPrint, FullDiskIsAFailureNotAShortJob) {
  // Larger than the 200000-byte limit set below.
  WriteFile(base_ / "work" / "big.bin", std::string(300000, 'x'));
  std::signal(SIGXFSZ, SIG_IGN);  // past the limit, writes fail with EFBIG instead
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 200000;
  setrlimit(RLIMIT_FSIZE, &small);
  int32_t job = 12345;
  // 250000 script bytes exceed the limit while the script data is being written; compiled, they
  // would be only 125000 bytes.
  int32_t bigScript = Print(std::string(250000, '4'), &job);  // the script data does not fit
  // The script is tiny, but the compiled data takes in all 300000 bytes of big.bin and goes over
  // the limit.
  int32_t bigInclude = Print("<big.bin>", &job);             // the compiled data does not fit
  // The old limit and the default signal action come back before the checks, so a failing
  // expectation leaves the rest of the run unrestricted.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(bigScript, QUV_ERR_CREATE_FILE);
  EXPECT_EQ(bigInclude, QUV_ERR_CREATE_FILE);
  EXPECT_EQ(job, 12345);
  EXPECT_TRUE(spool::ListJobs().empty()) << "a job was started from a cut-off script";
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(ScriptPrint, ThreadWithoutTableGetsADocumentOfItsOwn) {
  int32_t r = 0, job = 0;
  std::thread t([&] {
    qt::FailNext("TlsSetValue", ERROR_NOT_ENOUGH_MEMORY);  // the thread's table cannot be made
    // The failure is armed on this thread just before its first library call; the print must still
    // succeed and complete a job of its own.
    r = Print("41 42", &job);
  });
  t.join();
  ASSERT_EQ(r, QUV_OK);
  EXPECT_EQ(spool::FindJob(static_cast<DWORD>(job))->state, spool::JobState::Completed);
  EXPECT_EQ(Hex(spool::JobData(static_cast<DWORD>(job))), "41 42");
}

TEST_F(ScriptPrint, ConcurrentCallsUseTheirOwnFilesAndJobs) {
  constexpr int kThreads = 4, kCalls = 8;
  std::vector<std::vector<int32_t>> jobs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends only to its own inner vector, so the threads share no container while
    // they run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        char script[16];
        // Thread t's call i sends the bytes t and i; for t = 2 and i = 5 the script is "02 05".
        std::snprintf(script, sizeof script, "%02X %02X", t, i);
        int32_t job = 0;
        if (QuvPrintW(u"Receipt", script, static_cast<int32_t>(std::strlen(script)), &job) == QUV_OK)
          jobs[static_cast<size_t>(t)].push_back(job);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(jobs[static_cast<size_t>(t)].size(), static_cast<size_t>(kCalls)) << "thread " << t;
    for (int i = 0; i < kCalls; ++i) {
      // Each job must hold exactly its own two bytes, so no two calls shared a temporary file or a
      // job.
      std::string expected{static_cast<char>(t), static_cast<char>(i)};
      EXPECT_EQ(spool::JobData(static_cast<DWORD>(jobs[static_cast<size_t>(t)][static_cast<size_t>(i)])),
                expected);
    }
  }
  EXPECT_TRUE(TempFiles().empty());
}

}  // namespace
