// The CMD.exe stand-in, started as the uninstaller starts it: through CreateProcessA, found
// beside the test binary.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quvplatform/kernel.h"
#include "quvplatform/process.h"
#include "quvplatform/spool_services.h"

namespace {

// Each test gets a fresh QUV_ROOT. The tests expect the spooler to be running there at the start.
class CmdStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/quv-cmd-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("QUV_ROOT", root_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // The exit code of a command line, or -1 when it could not be started.
  static long Run(std::string line) {
    // The child gets this process's own startup information.
    STARTUPINFOA si;
    GetStartupInfoA(&si);
    PROCESS_INFORMATION pi{};
    // `line` is taken by value so a writable buffer can be passed, because CreateProcessA's
    // command-line parameter is not const.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE,
                        nullptr, nullptr, &si, &pi))
      return -1;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    // Both handles are closed, so repeated runs leave no handles open.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<long>(code);
  }

  std::string root_;
};

// The steps run in order, and each depends on the state the previous one left. Exit code 2 is the
// net-style answer for an unchanged state or an invalid name.
TEST_F(CmdStandIn, NetStopAndStartSwitchTheSpoolerWithNetExitCodes) {
  const std::string stop = "CMD.exe /C net stop \"Print Spooler\"";
  const std::string start = "CMD.exe /C net start \"Print Spooler\"";
  // The lengths pin the exact command lines, quotes included.
  ASSERT_EQ(stop.size(), 35u);
  ASSERT_EQ(start.size(), 36u);
  struct Step {
    std::string line;
    long code;
    bool runningAfter;
  } steps[] = {
      {stop, 0, false},                             // running -> stopped
      {stop, 2, false},                             // already stopped
      {start, 0, true},                             // stopped -> running
      {start, 2, true},                             // already running
      {"cmd /c NET STOP spooler", 0, false},        // key name, any letter case, ".exe" added
      {"CMD.exe /C net start \"Fax\"", 2, false},   // another service: invalid name
  };
  for (const auto& s : steps) {
    EXPECT_EQ(Run(s.line), s.code) << s.line;
    EXPECT_EQ(quv::spool::SpoolerRunning(), s.runningAfter) << "after " << s.line;
  }
}

TEST_F(CmdStandIn, DisabledSpoolerDoesNotStart) {
  quv::spool::StopSpooler();
  quv::spool::SetSpoolerDisabled(true);
  // A disabled spooler refuses to start with code 2 until it is enabled again.
  EXPECT_EQ(Run("CMD.exe /C net start \"Print Spooler\""), 2);
  EXPECT_FALSE(quv::spool::SpoolerRunning());
  quv::spool::SetSpoolerDisabled(false);
  EXPECT_EQ(Run("CMD.exe /C net start \"Print Spooler\""), 0);
  EXPECT_TRUE(quv::spool::SpoolerRunning());
}

TEST_F(CmdStandIn, RefusesEverythingElse) {
  const std::string marker = root_ + "/touched";
  for (const std::string& line : std::vector<std::string>{"CMD.exe", "CMD.exe /C", "CMD.exe /K net stop \"Print Spooler\"",
                           "CMD.exe /C del x", "CMD.exe /C net pause \"Print Spooler\"",
                           "CMD.exe /C net stop Print Spooler",
                           "CMD.exe /C touch " + marker, "CMD.exe /C net stop \"Print Spooler\" & touch " + marker}) {
    // Exit code 1 is the refusal. A missing marker shows that no "touch" ran. A still-running
    // spooler shows that the line chained with "&" did not run its net stop.
    EXPECT_EQ(Run(line), 1) << line;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(quv::spool::SpoolerRunning());
}

}  // namespace
