// The setup spooler calls: listing, reading, deleting printers and drivers, and the service state.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fresh_root.h"
#include "quvplatform/kernel.h"
#include "quvplatform/printer_setup.h"
#include "quvplatform/spool_admin.h"
#include "quvplatform/spool_services.h"
#include "quvplatform/winspool.h"

namespace {

namespace spool = quv::spool;

class PrinterSetup : public FreshRoot {
 protected:
  // Installs the printer directly, without going through the calls under test, with port "none".
  static void Add(const std::string& name, const std::string& driver) {
    spool::AddPrinter({name, driver, "none", 0});
  }
  // Asks for level 4, names only. A successful size query means nothing is installed, since any
  // printer makes an empty buffer too small; otherwise need bytes are read as count
  // PRINTER_INFO_4A records at the start of the buffer.
  static std::vector<std::string> Enum() {
    DWORD need = 0, count = 0;
    BOOL ok = EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, nullptr, 0, &need, &count);
    std::vector<std::string> names;
    if (ok) return names;  // nothing installed
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buf(need);
    EXPECT_TRUE(EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, buf.data(), need, &need, &count));
    auto* rec = reinterpret_cast<PRINTER_INFO_4A*>(buf.data());
    for (DWORD i = 0; i < count; ++i) names.push_back(rec[i].pPrinterName);
    return names;
  }
  // Returns null on failure and leaves the error for the caller to check.
  static HANDLE Open(const char* name, DWORD access) {
    PRINTER_DEFAULTSA d{nullptr, nullptr, access};
    HANDLE h = nullptr;
    if (!OpenPrinterA(const_cast<LPSTR>(name), &h, &d)) return nullptr;
    return h;
  }
};

// Install order is kept, not sorted; EnumPrintersA here refuses level 2.
TEST_F(PrinterSetup, EnumPrintersListsNamesInInstallOrderAfterASizeQuery) {
  EXPECT_TRUE(Enum().empty());
  Add("Zeta", "QUV Zentavoro");
  Add("alpha", "Other");
  Add("Mid Printer", "QUV Zentavoro USB");
  EXPECT_EQ(Enum(), (std::vector<std::string>{"Zeta", "alpha", "Mid Printer"}));
  DWORD need = 0, count = 0;
  EXPECT_FALSE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &need, &count));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
}

TEST_F(PrinterSetup, GetPrinterLevel2ReportsItsSizeThenTheRecord) {
  Add("Receipt", "QUV Zentavoro-Raster USB");
  HANDLE h = Open("receipt", 0);  // names match letter case aside
  ASSERT_NE(h, nullptr);
  DWORD need = 0;
  EXPECT_FALSE(GetPrinterA(h, 2, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(need, sizeof(PRINTER_INFO_2A));
  // One byte under need is still refused, so need is exact.
  std::vector<BYTE> small(need - 1);
  EXPECT_FALSE(GetPrinterA(h, 2, small.data(), need - 1, &need));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buf(need);
  ASSERT_TRUE(GetPrinterA(h, 2, buf.data(), need, &need));
  auto* info = reinterpret_cast<PRINTER_INFO_2A*>(buf.data());
  EXPECT_STREQ(info->pPrinterName, "Receipt");
  EXPECT_STREQ(info->pDriverName, "QUV Zentavoro-Raster USB");
  EXPECT_STREQ(info->pPortName, "none");
  EXPECT_STREQ(info->pDatatype, "RAW");
  EXPECT_EQ(info->pDevMode, nullptr);
  EXPECT_FALSE(GetPrinterA(h, 1, buf.data(), need, &need));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  EXPECT_TRUE(ClosePrinter(h));
}

// With the ANSI code page set to CP932, EnumPrintersA converts the UTF-8 name to the CP932 bytes
// below, and OpenPrinterA takes those bytes back.
TEST_F(PrinterSetup, NamesTravelInTheAnsiCodePage) {
  setenv("QUV_ANSI_CODEPAGE", "CP932", 1);
  Add("\xE3\x83\xAC\xE3\x82\xB7\xE3\x83\xBC\xE3\x83\x88", "QUV Zentavoro");  // "receipt" in katakana, UTF-8
  const std::string cp932 = "\x83\x8C\x83\x56\x81\x5B\x83\x67";
  EXPECT_EQ(Enum(), std::vector<std::string>{cp932});
  HANDLE h = Open(cp932.c_str(), 0);
  ASSERT_NE(h, nullptr);
  ClosePrinter(h);
}

TEST_F(PrinterSetup, DeletePrinterNeedsDeleteAccessAndCancelsWaitingJobs) {
  Add("Kitchen", "QUV Zentavoro");
  // While the printer is offline the job waits instead of being delivered, so there is one to
  // cancel.
  spool::SetOffline("Kitchen", true);
  HANDLE user = Open("Kitchen", 0);
  ASSERT_NE(user, nullptr);
  // A job that waits for the offline printer.
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"waiting"), nullptr, nullptr};
  DWORD job = StartDocPrinterW(user, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u);
  DWORD written = 0;
  WritePrinter(user, const_cast<char*>("abc"), 3, &written);
  EndDocPrinter(user);

  // Access 0 lacks the right to delete.
  EXPECT_FALSE(DeletePrinter(user));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE admin = Open("Kitchen", PRINTER_ALL_ACCESS);
  ASSERT_NE(admin, nullptr);
  ASSERT_TRUE(DeletePrinter(admin));
  EXPECT_FALSE(spool::FindPrinter("Kitchen"));
  EXPECT_EQ(spool::FindJob(job)->state, spool::JobState::Cancelled);
  // The admin handle stays open but names a deleted printer; here the error is
  // ERROR_INVALID_PRINTER_NAME, and ClosePrinter still succeeds.
  EXPECT_FALSE(DeletePrinter(admin));  // gone already
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  EXPECT_TRUE(ClosePrinter(admin));
  EXPECT_TRUE(ClosePrinter(user));
  EXPECT_EQ(Open("Kitchen", 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
}

// The cases run in order and build on each other: the third removes the other environment's copy,
// so the fourth finds none, and an unknown environment name has its own error. The native copy
// used by Desk stays, and the USB driver, used by no printer, is removed.
TEST_F(PrinterSetup, DeletePrinterDriverRefusesAbsentAndInUseDrivers) {
  spool::AddDriver({"QUV Zentavoro", spool::kNativeEnvironment});
  spool::AddDriver({"QUV Zentavoro", "Windows NT x86"});
  spool::AddDriver({"QUV Zentavoro USB", spool::kNativeEnvironment});
  Add("Desk", "quv zentavoro");  // uses the first, letter case aside
  struct Case {
    const char* env;
    const char* driver;
    BOOL ok;
    DWORD error;
  } cases[] = {
      {nullptr, "QUV Nothing", FALSE, ERROR_UNKNOWN_PRINTER_DRIVER},
      {nullptr, "QUV Zentavoro", FALSE, ERROR_PRINTER_DRIVER_IN_USE},
      {"Windows NT x86", "QUV Zentavoro", TRUE, 0},  // only clients use another environment's
      {"Windows NT x86", "QUV Zentavoro", FALSE, ERROR_UNKNOWN_PRINTER_DRIVER},
      {"Windows 95", "QUV Zentavoro", FALSE, ERROR_INVALID_ENVIRONMENT},
      {nullptr, "quv zentavoro usb", TRUE, 0},
  };
  // A null environment means the native one; the error is checked only when the call fails.
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(DeletePrinterDriverA(nullptr, const_cast<LPSTR>(c.env), const_cast<LPSTR>(c.driver)), c.ok)
        << c.driver << " / " << (c.env ? c.env : "(own environment)");
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error) << c.driver;
    }
  }
  auto left = spool::ListDrivers();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "QUV Zentavoro");
  EXPECT_EQ(left[0].environment, spool::kNativeEnvironment);
}

TEST_F(PrinterSetup, AStoppedSpoolerAnswersNoCall) {
  Add("Desk", "QUV Zentavoro");
  spool::AddDriver({"QUV Zentavoro USB", spool::kNativeEnvironment});
  // This handle is opened before the stop; it is refused while the spooler is stopped and works
  // again once the spooler restarts.
  HANDLE open = Open("Desk", PRINTER_ALL_ACCESS);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(spool::StopSpooler(), spool::ServiceChange::Done);
  EXPECT_EQ(spool::StopSpooler(), spool::ServiceChange::AlreadyInState);
  DWORD need = 0, count = 0;
  EXPECT_FALSE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &need, &count));
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(Open("Desk", 0), nullptr);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  HANDLE w = nullptr;
  EXPECT_FALSE(OpenPrinterW(u"Desk", &w, nullptr));
  EXPECT_FALSE(DeletePrinter(open));
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  EXPECT_FALSE(DeletePrinterDriverA(nullptr, nullptr, const_cast<LPSTR>("QUV Zentavoro USB")));
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);

  // While the spooler is disabled, StartSpooler throws; once it is re-enabled the spooler starts
  // and the earlier handle can delete the printer.
  spool::SetSpoolerDisabled(true);
  EXPECT_THROW(spool::StartSpooler(), spool::Error);
  spool::SetSpoolerDisabled(false);
  EXPECT_EQ(spool::StartSpooler(), spool::ServiceChange::Done);
  EXPECT_TRUE(DeletePrinter(open));
  EXPECT_TRUE(DeletePrinterDriverA(nullptr, nullptr, const_cast<LPSTR>("QUV Zentavoro USB")));
  ClosePrinter(open);
}

TEST_F(PrinterSetup, OnlyAnAdministratorMayChangePrintersDriversAndTheService) {
  // Switching to another user with setuid needs root.
  if (getuid() != 0) GTEST_SKIP() << "needs root to become an ordinary user";
  Add("Desk", "QUV Zentavoro");
  spool::AddDriver({"QUV Zentavoro USB", spool::kNativeEnvironment});
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child drops to an ordinary user and reports through its exit status; the parent then
  // checks that nothing changed.
  if (child == 0) {
    // An ordinary user on a machine root that is not its own. Each failed check is one bit.
    int bad = 0;
    // Exit code 100 lies outside the bit mask's range of 0 to 7, so a failed setuid can be told
    // apart.
    if (setuid(65534) != 0) _exit(100);
    HANDLE h = nullptr;
    PRINTER_DEFAULTSA all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    // The check needs both a refusal and ERROR_ACCESS_DENIED; any other outcome sets the bit.
    if (OpenPrinterA(const_cast<LPSTR>("Desk"), &h, &all) || GetLastError() != ERROR_ACCESS_DENIED) bad |= 1;
    if (DeletePrinterDriverA(nullptr, nullptr, const_cast<LPSTR>("QUV Zentavoro USB")) ||
        GetLastError() != ERROR_ACCESS_DENIED)
      bad |= 2;
    // StopSpooler must throw spool::Error with ERROR_ACCESS_DENIED; returning normally also sets
    // bit 4.
    try {
      spool::StopSpooler();
      bad |= 4;
    } catch (const spool::Error& e) {
      if (e.code() != ERROR_ACCESS_DENIED) bad |= 4;
    }
    // _exit ends the child here without running atexit handlers or static destructors, so it never
    // returns into the test runner.
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bit 1: open for all access, 2: driver deletion, 4: service stop were allowed";
  // Runs in the parent after the child has exited: the printer, the one driver and the running
  // spooler must all still be there.
  EXPECT_TRUE(spool::FindPrinter("Desk"));
  EXPECT_EQ(spool::ListDrivers().size(), 1u);
  EXPECT_TRUE(spool::SpoolerRunning());
}

}  // namespace
