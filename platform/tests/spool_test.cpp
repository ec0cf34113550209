/*
 * Exercises the print spooler end to end through a printer P whose port is a file in a fresh
 * temporary root. Jobs go through the open, start, page, write, end and close calls, and are
 * checked in the port file and through the spool admin queries. The tests cover order of delivery,
 * cancellation, offline holding, job ids, failure injection and call recording. For crashes and
 * concurrent writers the binary runs itself as a child: RunChild restarts it with QUV_SPOOL_CHILD
 * set, and kChildMode's initializer carries out that mode and exits before any test runs.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quvplatform/kernel.h"
#include "quvplatform/spool_admin.h"
#include "quvplatform/testing.h"
#include "quvplatform/winspool.h"
#include "test_root.h"

// RunChild copies environ so the child inherits QUV_ROOT along with the rest of the environment.
extern char** environ;

namespace {

namespace spool = quv::spool;
using quv::test::ReadFile;
using quv::test::TempRoot;

// Returns null when OpenPrinterW fails and leaves the error for GetLastError.
HANDLE Open(const char16_t* name) {
  HANDLE h = nullptr;
  if (!OpenPrinterW(name, &h, nullptr)) return nullptr;
  return h;
}

// Sends a level 1 document description and returns the job id, or 0 on failure.
DWORD StartDoc(HANDLE h, const char16_t* doc = u"doc", const char16_t* type = u"RAW") {
  DOC_INFO_1W info{const_cast<LPWSTR>(doc), nullptr, const_cast<LPWSTR>(type)};
  return StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info));
}

bool Write(HANDLE h, const std::string& bytes) {
  DWORD written = 0;
  // Succeeds only if every byte was accepted, so a short write counts as a failure.
  return WritePrinter(h, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), &written) &&
         written == bytes.size();
}

// Prints one whole job and returns its id.
DWORD PrintJob(const char16_t* printer, const std::string& bytes, const char16_t* doc = u"doc") {
  // Each step runs only if the one before it succeeded. The handle is closed either way, and any
  // failure returns 0, which tests read as no job because ids are positive.
  HANDLE h = Open(printer);
  if (!h) return 0;
  DWORD id = StartDoc(h, doc);
  bool ok = id && StartPagePrinter(h) && Write(h, bytes) && EndPagePrinter(h) && EndDocPrinter(h);
  ClosePrinter(h);
  return ok ? id : 0;
}

// Child processes: the test binary runs itself with QUV_SPOOL_CHILD set, and this hook acts
// before the tests start.
const bool kChildMode = [] {
  // This initializer runs during static initialization, before gtest starts, so a child process
  // acts and exits here without running any test.
  const char* mode = std::getenv("QUV_SPOOL_CHILD");
  if (!mode) return false;
  std::string m = mode;
  // Leaves a started document unfinished and exits without ending or closing it.
  if (m == "die-while-spooling") {
    HANDLE h = Open(u"P");
    StartDoc(h, u"half");
    Write(h, "half of a job");
    _exit(0);  // no EndDocPrinter, no ClosePrinter
  }
  if (m == "die-after-end") {
    HANDLE h = Open(u"P");
    StartDoc(h, u"whole");
    Write(h, "a whole job");
    EndDocPrinter(h);
    // abort ends the process by a signal after the document has ended but while its handle is
    // still open.
    std::abort();  // crash with the handle still open
  }
  if (m.rfind("deliver:", 0) == 0) {
    // The character after the "deliver:" prefix, at index 8, fills each of five 100000-byte jobs,
    // so each process's jobs can be told apart on the port.
    char c = m[8];
    for (int i = 0; i < 5; ++i) PrintJob(u"P", std::string(100000, c));
    _exit(0);
  }
  return false;
}();

// Spawns this same binary with the parent's environment plus QUV_SPOOL_CHILD=mode. Returns the raw
// wait status, or -1 if the spawn fails.
int RunChild(const std::string& mode) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("QUV_SPOOL_CHILD=" + mode);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid;
  // /proc/self/exe names the running binary, so the path of the test executable never has to be
  // known.
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

class Spool : public ::testing::Test {
 protected:
  // root is declared before port, so it is built first and port can be derived from its path.
  TempRoot root;
  std::filesystem::path port = root.path() / "port.bin";
  void SetUp() override {
    // P's port is port.bin, a file that exists only once something has been delivered.
    spool::AddPrinter({"P", "QUV Zentavoro", "file:" + port.string(), 0});
  }
};

TEST_F(Spool, DeliversACompletedJobToItsFilePortInOrder) {
  HANDLE h = Open(u"P");
  ASSERT_NE(h, nullptr);
  DWORD id = StartDoc(h, u"receipt");
  ASSERT_GT(id, 0u);
  ASSERT_TRUE(StartPagePrinter(h));
  std::string expected;
  // i * 7 cut down to a char gives changing byte values. The 70000 single-byte writes run past the
  // spool's buffer, so the buffering must keep the bytes in order.
  for (int i = 0; i < 70000; ++i) {  // many one-byte writes, across the spool's buffer size
    char b = static_cast<char>(i * 7);
    expected += b;
    ASSERT_TRUE(Write(h, std::string(1, b)));
  }
  EXPECT_FALSE(std::filesystem::exists(port)) << "nothing reaches the port before the document ends";
  ASSERT_TRUE(EndPagePrinter(h));
  ASSERT_TRUE(EndDocPrinter(h));
  ASSERT_TRUE(ClosePrinter(h));
  EXPECT_EQ(ReadFile(port), expected);
  auto job = spool::FindJob(id);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, spool::JobState::Completed);
  EXPECT_EQ(job->document, "receipt");
  EXPECT_EQ(job->bytes, expected.size());
  EXPECT_TRUE(job->delivered);
  EXPECT_EQ(spool::JobData(id), expected);
}

TEST_F(Spool, MatchesPrinterNamesWithoutRegardToCase) {
  HANDLE h = Open(u"p");
  ASSERT_NE(h, nullptr);
  ClosePrinter(h);
  // p matches P without case, so adding it throws as a duplicate.
  EXPECT_THROW(spool::AddPrinter({"p", "other", "none", 0}), spool::Error);
  SetLastError(0);
  EXPECT_EQ(Open(u"Q"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
}

TEST_F(Spool, RefusesWhatThePlatformRefuses) {
  HANDLE h = Open(u"P");
  // The EMF data type is refused with ERROR_INVALID_DATATYPE, leaving the handle with no document.
  EXPECT_EQ(StartDoc(h, u"x", u"EMF"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATATYPE);
  // Writing or ending without a started document fails with ERROR_SPL_NO_STARTDOC.
  EXPECT_FALSE(Write(h, "x"));
  EXPECT_EQ(GetLastError(), ERROR_SPL_NO_STARTDOC);
  EXPECT_FALSE(EndDocPrinter(h));
  EXPECT_EQ(GetLastError(), ERROR_SPL_NO_STARTDOC);
  ASSERT_GT(StartDoc(h), 0u);
  EXPECT_EQ(StartDoc(h), 0u) << "one document per handle";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_STATE);
  ASSERT_TRUE(ClosePrinter(h));
  // After the close, a second close and a write both fail with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(ClosePrinter(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(Write(h, "x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Spool, JobIdsArePositiveUniqueAndNeverReused) {
  std::set<DWORD> ids;
  for (int i = 0; i < 3; ++i) ids.insert(PrintJob(u"P", "x"));
  spool::PurgeJobs();
  ids.insert(PrintJob(u"P", "y"));
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.count(0), 0u);
  // Four distinct ids with the last three above the first mean the id after the purge carried on
  // counting instead of starting again.
  EXPECT_EQ(*ids.rbegin(), *ids.begin() + 3) << "ids go on counting after a purge";
}

TEST_F(Spool, CancelledJobIsDiscardedAndNeverDelivered) {
  HANDLE h = Open(u"P");
  DWORD id = StartDoc(h);
  Write(h, "secret");
  // Cancelling through the job's own handle refuses later writes and discards what was spooled.
  // Nothing reaches the port, and JobData is empty.
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_CANCEL));
  EXPECT_FALSE(Write(h, "more")) << "writes after the cancel are refused";
  EndDocPrinter(h);
  ClosePrinter(h);
  EXPECT_FALSE(std::filesystem::exists(port));
  EXPECT_EQ(spool::FindJob(id)->state, spool::JobState::Cancelled);
  EXPECT_EQ(spool::JobData(id), "");
}

TEST_F(Spool, OfflinePrinterKeepsJobsUntilItGoesOnline) {
  spool::SetOffline("P", true);
  DWORD a = PrintJob(u"P", "first ");
  DWORD b = PrintJob(u"P", "second");
  EXPECT_FALSE(std::filesystem::exists(port));
  EXPECT_FALSE(spool::FindJob(a)->delivered);
  // PurgeJobs returns how many jobs it removed; the held jobs are kept, so it returns 0.
  EXPECT_EQ(spool::PurgeJobs(), 0) << "waiting jobs are not forgotten";
  // Going online delivers the held jobs in the order they were printed.
  spool::SetOffline("P", false);
  EXPECT_EQ(ReadFile(port), "first second");
  EXPECT_TRUE(spool::FindJob(b)->delivered);
}

TEST_F(Spool, ClosingAHandleEndsItsDocument) {
  HANDLE h = Open(u"P");
  DWORD id = StartDoc(h);
  Write(h, "abc");
  ClosePrinter(h);
  EXPECT_EQ(spool::FindJob(id)->state, spool::JobState::Completed);
  EXPECT_EQ(ReadFile(port), "abc");
}

TEST_F(Spool, JobOfAProcessThatDiedWhileSpoolingIsAbandonedNotDelivered) {
  // The child exits with 0, so its wait status is 0, and its unfinished job stays Abandoned.
  ASSERT_EQ(RunChild("die-while-spooling"), 0);
  auto jobs = spool::ListJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].state, spool::JobState::Abandoned);
  PrintJob(u"P", "next");  // a later delivery round must not pick it up
  EXPECT_EQ(ReadFile(port), "next");
  // The purge removes both the abandoned job and the completed next job, two in all.
  EXPECT_EQ(spool::PurgeJobs(), 2);
}

TEST_F(Spool, JobSurvivesTheDeathOfItsProcessOnceEnded) {
  int status = RunChild("die-after-end");
  // The status shows a death by signal from abort, yet the job that had ended is still completed
  // and delivered.
  EXPECT_TRUE(WIFSIGNALED(status));
  auto jobs = spool::ListJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].state, spool::JobState::Completed);
  EXPECT_EQ(ReadFile(port), "a whole job");
}

TEST_F(Spool, JobsFromManyProcessesNeverInterleaveOnOnePort) {
  // Each thread spawns a child that prints five jobs, so the port receives ten jobs of 100000
  // bytes each.
  std::thread a([] { RunChild("deliver:A"); });
  std::thread b([] { RunChild("deliver:B"); });
  a.join();
  b.join();
  std::string all = ReadFile(port);
  ASSERT_EQ(all.size(), 10u * 100000u);
  // Every 100000-byte block must be a single letter, so no job's bytes were interleaved with
  // another job's.
  for (size_t off = 0; off < all.size(); off += 100000)
    EXPECT_EQ(all.substr(off, 100000), std::string(100000, all[off])) << "job at offset " << off;
  auto jobs = spool::ListJobs();
  std::set<DWORD> ids;
  for (auto& j : jobs) ids.insert(j.id);
  EXPECT_EQ(ids.size(), 10u);
}

TEST_F(Spool, ManyThreadsSpoolAtOnce) {
  std::vector<std::thread> threads;
  std::vector<DWORD> ids(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { ids[static_cast<size_t>(t)] = PrintJob(u"P", std::string(1000, 'a' + t)); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<DWORD>(ids.begin(), ids.end()).size(), 8u);
  // Eight jobs of 1000 bytes give 8000 bytes on the port.
  EXPECT_EQ(ReadFile(port).size(), 8000u);
}

TEST_F(Spool, RecordsTheCallsAJobReceived) {
  // Recording is turned on before the job, so each of its calls is logged under its job id.
  quv::testing::RecordSpoolCalls(true);
  DWORD id = PrintJob(u"P", "12345", u"named");
  auto calls = quv::testing::RecordedCallsForJob(id);
  std::vector<std::string> names;
  for (auto& c : calls) names.push_back(c.function);
  EXPECT_EQ(names, (std::vector<std::string>{"StartDocPrinterW", "StartPagePrinter", "WritePrinter",
                                             "EndPagePrinter", "EndDocPrinter", "ClosePrinter"}));
  EXPECT_EQ(calls[0].text, u"named");
  // calls[2] is the single WritePrinter call, which recorded the 5 bytes of "12345".
  EXPECT_EQ(calls[2].bytes, 5u);
}

TEST_F(Spool, InjectedFailureLeavesNoJob) {
  // The injected failure hits only the next StartDocPrinterW call, and no job entry is made for
  // the failed start.
  quv::testing::FailNext("StartDocPrinterW", ERROR_ACCESS_DENIED);
  HANDLE h = Open(u"P");
  EXPECT_EQ(StartDoc(h), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ClosePrinter(h);
  EXPECT_TRUE(spool::ListJobs().empty());
}

TEST(SpoolAdmin, RejectsBadInputWithoutChangingTheSpool) {
  TempRoot root;
  spool::AddPrinter({"A", "drv", "none", 0});
  // Each entry breaks one rule: an empty name, an empty driver, a port form that is not accepted,
  // a file port with no path or a relative path, a name equal to A without case, or a name with a
  // comma.
  const spool::PrinterInfo bad[] = {
      {"", "drv", "none", 0}, {"B", "", "none", 0}, {"B", "drv", "lpt1", 0},
      {"B", "drv", "file:", 0}, {"B", "drv", "file:relative", 0}, {"a", "drv", "none", 0},
      {"x,y", "drv", "none", 0},
  };
  for (const auto& p : bad) EXPECT_THROW(spool::AddPrinter(p), spool::Error) << p.name << " " << p.port;
  EXPECT_THROW(spool::RemovePrinter("nobody"), spool::Error);
  EXPECT_THROW(spool::SetOffline("nobody", true), spool::Error);
  // None of the failed calls changed the spool, so only printer A remains.
  ASSERT_EQ(spool::ListPrinters().size(), 1u);
  EXPECT_EQ(spool::ListPrinters()[0].name, "A");
}

}  // namespace
