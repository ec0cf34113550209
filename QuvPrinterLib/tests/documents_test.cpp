/*
 * Checks the exported per-thread document calls against the test spooler. QuvStartDoc opens one
 * document per thread and exact printer name, and a repeated start reports QUV_INFO with the same
 * job. QuvEndDoc completes the document and QuvCancelDoc cancels it, and each drops the thread's
 * entry. Whatever a thread leaves open is ended when the thread exits. Failures are armed with
 * FailNext, and spooler traffic is read back through RecordSpoolCalls, RecordedCalls, FindJob and
 * ListJobs. A last test reads the built library's dynamic symbol table to check what it exports.
 */
#include <QuvPrinterLib.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <thread>

#include "lib_fixture.h"
#include "quvplatform/kernel.h"

namespace {

using quv::libtest::LibTest;
using quv::spool::FindJob;
using quv::spool::JobState;
namespace qt = quv::testing;

using Documents = LibTest;

TEST_F(Documents, StartTwiceKeepsOneDocumentAndEndReleasesIt) {
  // The fixed date becomes the spooler document name as year, month and day followed by DOC,
  // checked below as 20240305DOC.
  qt::FixLocalDate(qt::Date{2024, 3, 5});
  // Both outs start at -7 so a call that failed to write them would show.
  int32_t first = -7, second = -7;
  ASSERT_EQ(QuvStartDocW(u"Zen", &first), QUV_OK);
  EXPECT_GT(first, 0);
  // A second start for the same name opens nothing new: it returns QUV_INFO and hands back the
  // first job id.
  EXPECT_EQ(QuvStartDocW(u"Zen", &second), QUV_INFO);
  EXPECT_EQ(second, first);
  EXPECT_EQ(quv::spool::ListJobs().size(), 1u) << "no second spooler document";
  EXPECT_EQ(FindJob(static_cast<DWORD>(first))->state, JobState::Spooling);
  EXPECT_EQ(QuvEndDocW(u"Zen"), QUV_OK);
  auto job = FindJob(static_cast<DWORD>(first));
  EXPECT_EQ(job->state, JobState::Completed);
  EXPECT_EQ(job->document, "20240305DOC");
  // Once ended, the entry is gone, so ending again finds nothing and returns QUV_INFO.
  EXPECT_EQ(QuvEndDocW(u"Zen"), QUV_INFO) << "already ended";
  int32_t third = 0;
  ASSERT_EQ(QuvStartDocW(u"Zen", &third), QUV_OK);
  EXPECT_NE(third, first) << "a new document after the end";
  // Cancelled so the fixture's spooler holds no open job when the test ends.
  QuvCancelDocW(u"Zen");
}

TEST_F(Documents, DocumentNameFollowsTheDate) {
  const struct {
    qt::Date date;
    const char* name;
  } cases[] = {{{2024, 3, 5}, "20240305DOC"}, {{2024, 11, 23}, "20241123DOC"}, {{999, 1, 9}, "09990109DOC"}};
  for (const auto& c : cases) {
    qt::FixLocalDate(c.date);
    int32_t job = 0;
    ASSERT_EQ(QuvStartDocW(u"Zen", &job), QUV_OK);
    QuvEndDocW(u"Zen");
    EXPECT_EQ(FindJob(static_cast<DWORD>(job))->document, c.name);
  }
}

TEST_F(Documents, CancelDiscardsTheJob) {
  int32_t job = 0;
  ASSERT_EQ(QuvStartDocW(u"Zen", &job), QUV_OK);
  qt::RecordSpoolCalls(true);
  EXPECT_EQ(QuvCancelDocW(u"Zen"), QUV_OK);
  // Cancelling goes straight to SetJobW and ClosePrinter, with no EndPagePrinter or EndDocPrinter
  // before them.
  EXPECT_EQ(Functions(qt::RecordedCalls()), (std::vector<std::string>{"SetJobW", "ClosePrinter"}))
      << "the page and document are not ended first";
  EXPECT_EQ(FindJob(static_cast<DWORD>(job))->state, JobState::Cancelled);
  EXPECT_EQ(QuvCancelDocW(u"Zen"), QUV_INFO);
  // The cancelled job leaves nothing behind at the printer's port.
  EXPECT_FALSE(std::filesystem::exists(Port("Zen")));
}

TEST_F(Documents, NamesMatchExactlyLetterCaseIncluded) {
  ASSERT_EQ(QuvStartDocW(u"Zen", nullptr), QUV_OK) << "a null job id out is accepted";
  qt::RecordSpoolCalls(true);
  EXPECT_EQ(QuvEndDocW(u"ZEN"), QUV_INFO);
  EXPECT_EQ(QuvCancelDocW(u"zen"), QUV_INFO);
  EXPECT_TRUE(qt::RecordedCalls().empty()) << "no spooler call for a name without a document";
  // The spooler itself is case-blind, so the same printer can hold a second document.
  int32_t job = 0;
  // The library's own lookup is exact, so ZEN gets an entry of its own while the Zen entry stays,
  // and each is ended separately.
  EXPECT_EQ(QuvStartDocW(u"ZEN", &job), QUV_OK);
  EXPECT_EQ(QuvEndDocW(u"ZEN"), QUV_OK);
  EXPECT_EQ(QuvEndDocW(u"Zen"), QUV_OK);
}

TEST_F(Documents, UnknownPrinterGivesMinus2AndChangesNothing) {
  int32_t job = 4711;
  // An unknown printer fails with QUV_ERR_OPEN_PRINTER and leaves the job id out untouched.
  EXPECT_EQ(QuvStartDocW(u"Nobody", &job), QUV_ERR_OPEN_PRINTER);
  EXPECT_EQ(job, 4711);
  EXPECT_EQ(QuvEndDocW(u"Nobody"), QUV_INFO) << "nothing was recorded";
  EXPECT_EQ(QuvStartDocW(nullptr, &job), QUV_ERR_OPEN_PRINTER) << "a null name names no printer";
  EXPECT_EQ(QuvEndDocW(nullptr), QUV_INFO);
  // The ANSI form passes a null name on and fails the same way.
  EXPECT_EQ(QuvStartDoc(nullptr, &job), QUV_ERR_OPEN_PRINTER);
  EXPECT_EQ(job, 4711);
}

TEST_F(Documents, RefusedDocumentStartClosesThePrinter) {
  qt::RecordSpoolCalls(true);
  // Only the next StartDocPrinterW fails. The printer opened just before must still be closed, and
  // no entry is kept.
  qt::FailNext("StartDocPrinterW", ERROR_ACCESS_DENIED);
  int32_t job = 4711;
  EXPECT_EQ(QuvStartDocW(u"Zen", &job), QUV_ERR_START_DOC);
  EXPECT_EQ(job, 4711);
  EXPECT_EQ(Functions(qt::RecordedCalls()),
            (std::vector<std::string>{"OpenPrinterW", "StartDocPrinterW", "ClosePrinter"}));
  EXPECT_EQ(QuvEndDocW(u"Zen"), QUV_INFO) << "nothing was recorded";
}

TEST_F(Documents, RefusedPageStartEndsTheDocumentAndClosesThePrinter) {
  qt::RecordSpoolCalls(true);
  qt::FailNext("StartPagePrinter", ERROR_GEN_FAILURE);
  int32_t job = 4711;
  EXPECT_EQ(QuvStartDocW(u"Zen", &job), QUV_ERR_START_PAGE);
  EXPECT_EQ(job, 4711);
  auto calls = qt::RecordedCalls();
  // After a refused page start the document is ended, not cancelled, and the printer is closed.
  EXPECT_EQ(Functions(calls), (std::vector<std::string>{"OpenPrinterW", "StartDocPrinterW",
                                                        "StartPagePrinter", "EndDocPrinter",
                                                        "ClosePrinter"}));
  EXPECT_EQ(QuvEndDocW(u"Zen"), QUV_INFO);
  // calls[1] is the StartDocPrinterW call, so its job id is the document that was ended.
  EXPECT_EQ(FindJob(calls[1].jobId)->state, JobState::Completed) << "the empty document was ended";
}

TEST_F(Documents, EndReportsNoSpoolerFailure) {
  ASSERT_EQ(QuvStartDocW(u"Zen", nullptr), QUV_OK);
  // Both end calls are armed to fail, yet QuvEndDocW still reports QUV_OK.
  qt::FailNext("EndDocPrinter", ERROR_GEN_FAILURE);
  qt::FailNext("EndPagePrinter", ERROR_GEN_FAILURE);
  EXPECT_EQ(QuvEndDocW(u"Zen"), QUV_OK);
  EXPECT_EQ(QuvEndDocW(u"Zen"), QUV_INFO) << "the entry is gone whatever the spooler said";
}

TEST_F(Documents, ThreadsKeepSeparateDocumentsOnOnePrinter) {
  int32_t mine = 0, theirs = 0;
  ASSERT_EQ(QuvStartDocW(u"Zen", &mine), QUV_OK);
  int32_t endFromOther = 0;
  // The second thread opens and ends its own Zen document. Its second end finds nothing, because
  // this thread's entry is kept in this thread's table.
  std::thread t([&] {
    EXPECT_EQ(QuvStartDocW(u"Zen", &theirs), QUV_OK);
    EXPECT_EQ(QuvEndDocW(u"Zen"), QUV_OK);
    endFromOther = QuvEndDocW(u"Zen");
  });
  t.join();
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(endFromOther, QUV_INFO) << "the other thread cannot see this thread's document";
  EXPECT_EQ(FindJob(static_cast<DWORD>(theirs))->state, JobState::Completed);
  EXPECT_EQ(FindJob(static_cast<DWORD>(mine))->state, JobState::Spooling);
  EXPECT_EQ(QuvEndDocW(u"Zen"), QUV_OK);
}

TEST_F(Documents, ThreadExitEndsEachOpenDocumentOnce) {
  int32_t jobs[3] = {};
  qt::RecordSpoolCalls(true);
  // The thread exits with three documents open, so their ending is left to the thread's exit.
  std::thread([&] {
    QuvStartDocW(u"Zen", &jobs[0]);
    QuvStartDocW(u"Other", &jobs[1]);
    QuvStartDocW(u"Third", &jobs[2]);
  }).join();
  for (int32_t job : jobs) {
    EXPECT_EQ(FindJob(static_cast<DWORD>(job))->state, JobState::Completed) << "job " << job;
    auto calls = Functions(qt::RecordedCallsForJob(static_cast<DWORD>(job)));
    // Each job gets exactly one EndDocPrinter and one ClosePrinter, so exit handling does not end
    // a document twice.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "EndDocPrinter"), 1) << "job " << job;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ClosePrinter"), 1) << "job " << job;
  }
  // Table order: Zen, Other, Third.
  std::vector<DWORD> endOrder;
  for (const auto& c : qt::RecordedCalls())
    if (c.function == "EndDocPrinter") endOrder.push_back(c.jobId);
  EXPECT_EQ(endOrder, (std::vector<DWORD>{static_cast<DWORD>(jobs[0]), static_cast<DWORD>(jobs[1]),
                                         static_cast<DWORD>(jobs[2])}));
}

TEST_F(Documents, AThreadWhoseTableCannotBeMadeGetsMinus1) {
  int32_t result = 0, job = 4711;
  std::thread([&] {
    // Arming TlsSetValue to fail keeps this thread from getting its table, so the start fails with
    // QUV_ERR_NO_TABLE before any spooler call.
    qt::FailNext("TlsSetValue", ERROR_NOT_ENOUGH_MEMORY);
    result = QuvStartDocW(u"Zen", &job);
  }).join();
  EXPECT_EQ(result, QUV_ERR_NO_TABLE);
  EXPECT_EQ(job, 4711);
  EXPECT_TRUE(quv::spool::ListJobs().empty());
}

TEST_F(Documents, AnsiNameIsConvertedAndFoundUnderItsWideForm) {
  // With ISO-8859-1 as the ANSI code page, byte E9 converts to U+00E9. The printer is registered
  // under that name's UTF-8 bytes.
  setenv("QUV_ANSI_CODEPAGE", "ISO-8859-1", 1);
  quv::spool::AddPrinter({"Caf\xc3\xa9", "QUV Zentavoro", "none", 0});
  int32_t job = 0;
  ASSERT_EQ(QuvStartDoc("Caf\xe9", &job), QUV_OK);
  EXPECT_EQ(QuvEndDocW(u"Caf\u00e9"), QUV_OK);
  qt::FailNext("MultiByteToWideChar", ERROR_NOT_ENOUGH_MEMORY);
  int32_t untouched = 4711;
  // A failed conversion reports QUV_ERR_NO_MEMORY, writes no job id and records no document.
  EXPECT_EQ(QuvStartDoc("Caf\xe9", &untouched), QUV_ERR_NO_MEMORY);
  EXPECT_EQ(untouched, 4711);
  EXPECT_EQ(QuvEndDoc("Caf\xe9"), QUV_INFO);
  unsetenv("QUV_ANSI_CODEPAGE");
}

TEST(Exports, AreOnlyTheLibrarysQuvNames) {
  // nm -D --defined-only lists the library's dynamic symbols. Each line ends with the symbol name
  // after the last space.
  FILE* p = popen("nm -D --defined-only " QUVLIB_PATH, "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string l(line);
    auto sp = l.rfind(' ');
    std::string name = l.substr(sp + 1);
    name.erase(name.find_last_not_of("\n") + 1);
    names.push_back(name);
  }
  pclose(p);
  for (const char* expected : {"QuvStartDoc", "QuvStartDocW", "QuvEndDoc", "QuvEndDocW",
                               "QuvCancelDoc", "QuvCancelDocW"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  // Every defined export must begin with Quv, with no helper or runtime symbol leaking out.
  for (const auto& n : names) EXPECT_EQ(n.rfind("Quv", 0), 0u) << "unexpected export " << n;
}

}  // namespace
