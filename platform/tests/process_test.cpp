// Child processes: command-line parsing, starting, waiting and exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../src/process_internal.h"
#include "fresh_root.h"
#include "quvplatform/kernel.h"
#include "quvplatform/process.h"

namespace {

using Args = std::vector<std::string>;

// Each case pairs a command line with the arguments the parser must return, and together they fix
// the quoting rules. A backslash counts only before a quote, so a\\"b c" gives a\b c: the two
// backslashes become one and the quote opens a quoted run. A \" gives a literal quote, a doubled
// quote inside quotes gives one quote, a quoted run joins the text after it, "" gives an empty
// argument, and extra whitespace gives none.
TEST(CommandLine, SplitsAsThePlatformDoes) {
  struct Case {
    const char* line;
    Args args;
  } cases[] = {
      {R"(CMD.exe /C net stop "Print Spooler")", {"CMD.exe", "/C", "net", "stop", "Print Spooler"}},
      {R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},
      {R"(prog C:\dir\ "a b"c d)", {"prog", R"(C:\dir\)", "a bc", "d"}},
      {R"(prog a\\"b c" \"q\" x\\\"y)", {"prog", R"(a\b c)", R"("q")", R"(x\"y)"}},
      {R"(prog "say ""hi""" "")", {"prog", R"(say "hi")", ""}},
      {"  prog\t a  ", {"prog", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(quv::internal::ParseCommandLine(c.line), c.args) << c.line;
}

class Process : public FreshRoot {
 protected:
  // Starts a command line; the handles are closed by the caller.
  static bool Start(std::string line, PROCESS_INFORMATION& pi) {
    // GetStartupInfoA fills si with the caller's own startup data, which is then handed to the
    // child; the cb check confirms the whole structure was filled.
    STARTUPINFOA si;
    GetStartupInfoA(&si);
    EXPECT_EQ(si.cb, sizeof si);
    // The command line is passed as a writable buffer, which is why line is taken by value. Handle
    // inheritance is FALSE, and the inheritance test depends on that.
    return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE,
                          nullptr, nullptr, &si, &pi) != FALSE;
  }
  static DWORD RunToEnd(const std::string& line) {
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(Start(line, pi)) << line << ": error " << GetLastError();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    // 12345 is what remains if GetExitCodeProcess fails, so a failed query cannot pass as exit
    // code 0.
    DWORD code = 12345;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_TRUE(CloseHandle(pi.hThread));
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    return code;
  }
};

TEST_F(Process, ExitCodesComeBackFromProgramsFoundOnPath) {
  EXPECT_EQ(RunToEnd("sh -c \"exit 7\""), 7u);
  EXPECT_EQ(RunToEnd("true"), 0u);
  // The shell that kills itself with signal 9 is reported as 128 plus the signal number, not as
  // its raw wait status.
  EXPECT_EQ(RunToEnd("sh -c \"kill -9 $$\""), 128u + 9u);  // ended by a signal: never 0
}

TEST_F(Process, ZeroTimeoutPollsARunningChildUntilItEnds) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start("sleep 0.3", pi));
  // A zero timeout returns at once: WAIT_TIMEOUT while the 0.3 s sleep is still running, with
  // STILL_ACTIVE as the exit code meanwhile.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  int polls = 0;
  while (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
    ++polls;
    Sleep(20);
  }
  // A 0.3 s child polled every 20 ms is seen running at least once, which shows the zero-timeout
  // wait did not block.
  EXPECT_GT(polls, 0);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);  // stays signalled
  CloseHandle(pi.hThread);
  EXPECT_TRUE(CloseHandle(pi.hProcess));
  // Once the handle is closed, a second close fails with ERROR_INVALID_HANDLE and a wait on the
  // stale value returns WAIT_FAILED.
  EXPECT_FALSE(CloseHandle(pi.hProcess));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_FAILED);
}

TEST_F(Process, HandlesAreNotInheritedAndNothingGoesThroughAShell) {
  int fd = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 0);
  // The child shell exits 0 only if the parent's descriptor number is absent from its own
  // /proc/self/fd.
  std::string probe = "test ! -e /proc/self/fd/" + std::to_string(fd);
  EXPECT_EQ(RunToEnd("sh -c \"" + probe + "\""), 0u);
  close(fd);
  // Shell syntax in the arguments stays text: echo gets "a;", "touch" and the path as words.
  auto marker = (root_ / "made").string();
  EXPECT_EQ(RunToEnd("echo a; touch " + marker), 0u);
  // The marker is absent only if touch never ran, so the semicolon was never treated as a command
  // separator.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(Process, UnknownProgramsAndFailuresAreReported) {
  PROCESS_INFORMATION pi{};
  EXPECT_FALSE(Start("no-such-program-anywhere /C x", pi));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // FailNext makes only the next CreateProcessA call fail with the given code, so the failure path
  // runs without a real memory shortage.
  quv::testing::FailNext("CreateProcessA", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(Start("true", pi));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // A made-up handle value that no call returned is rejected with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(uintptr_t{0x7F000000})));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
