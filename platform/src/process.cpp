// Linux implementation of child processes: posix_spawn, reaped through a pidfd.
// Only generic POSIX, glibc and Linux process calls here.
#include "quvplatform/process.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ansi_text.h"
#include "handles.h"
#include "process_internal.h"
#include "quvplatform/kernel.h"
#include "quvplatform/machine.h"
#include "quvplatform/testing.h"

// Becomes the child's environment when the caller passes no block.
extern char** environ;

namespace quv::internal {
namespace {

namespace fs = std::filesystem;

// Shared by a process handle and its thread handle. exitCode stays STILL_ACTIVE until the child is
// reaped, and an open pidfd is closed with the last reference.
struct ProcessState {
  pid_t pid = 0;
  int pidfd = -1;
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  std::mutex mu;
  ~ProcessState() {
    if (pidfd >= 0) close(pidfd);
  }
};

// A process handle or its main thread's handle; both keep the process's state alive.
struct ProcessHandle {
  std::shared_ptr<ProcessState> state;
  bool thread = false;
};

HandleTable<ProcessHandle>& Handles() {
  static auto* t = new HandleTable<ProcessHandle>(kProcessHandleBase);
  return *t;
}

// Children whose handles were closed while they ran: reaped later so they leave no zombies.
std::mutex gOrphansMu;
std::vector<std::shared_ptr<ProcessState>>& Orphans() {
  static auto* v = new std::vector<std::shared_ptr<ProcessState>>;
  return *v;
}

// A normal exit gives its status, and death by a signal gives 128 plus the signal number, e.g. 137
// for SIGKILL; anything else gives 1.
DWORD StatusToCode(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
  return 1;
}

// Reaps the child if it has ended (without blocking). Caller holds s.mu.
void Poll(ProcessState& s) {
  if (s.ended) return;
  int status = 0;
  // Once ended is set the code is final and waitpid is not called again. ECHILD means this pid is
  // no longer waitable here, so the process counts as ended with code 1.
  pid_t r = waitpid(s.pid, &status, WNOHANG);
  if (r == s.pid) {
    s.ended = true;
    s.exitCode = StatusToCode(status);
  } else if (r < 0 && errno == ECHILD) {
    s.ended = true;  // reaped elsewhere; its code is lost
    s.exitCode = 1;
  }
}

// Runs at each CreateProcessA, so children whose handles were closed are collected by the next
// spawn. Dropping an ended entry frees its state and pidfd.
void ReapOrphans() {
  std::lock_guard lock(gOrphansMu);
  std::erase_if(Orphans(), [](const std::shared_ptr<ProcessState>& s) {
    std::lock_guard l(s->mu);
    Poll(*s);
    return s->ended;
  });
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// A dot counts only after the last slash or backslash, so "v1.2/prog" has no extension.
bool HasExtension(const std::string& name) {
  auto slash = name.find_last_of("/\\");
  auto dot = name.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// Finds `name` in dir, letter case aside; returns the full path of a regular file.
std::optional<fs::path> FindInDir(const fs::path& dir, const std::string& name) {
  // An exact match is tried first. Otherwise the first entry in directory order whose folded name
  // matches wins, so of two names differing only in case either may be chosen.
  std::error_code ec;
  fs::path exact = dir / name;
  if (fs::is_regular_file(exact, ec)) return exact;
  auto want = FoldCase(FromUtf8(name));
  DIR* d = opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::optional<fs::path> found;
  while (dirent* e = readdir(d)) {
    if (FoldCase(FromUtf8(e->d_name)) == want && fs::is_regular_file(dir / e->d_name, ec)) {
      found = dir / e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

// The executable's directory comes first, then the bin directory beside the directory of the
// library holding GetStartupInfoA; for example, a/lib/x.so gives a/bin.
std::vector<fs::path> ProgramDirs() {
  std::vector<fs::path> dirs;
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) dirs.push_back(self.parent_path());
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&GetStartupInfoA), &info) && info.dli_fname) {
    auto lib = fs::weakly_canonical(info.dli_fname, ec);
    if (!ec) dirs.push_back(lib.parent_path().parent_path() / "bin");
  }
  return dirs;
}

}  // namespace

std::vector<std::string> ParseCommandLine(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0, n = line.size();
  while (i < n && IsSpace(line[i])) ++i;
  if (i >= n) return args;
  // The program name: a quoted stretch or up to white space; backslashes are plain here.
  std::string prog;
  if (line[i] == '"') {
    ++i;
    while (i < n && line[i] != '"') prog += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !IsSpace(line[i])) prog += line[i++];
  }
  args.push_back(prog);
  for (;;) {
    while (i < n && IsSpace(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      size_t slashes = 0;
      while (i < n && line[i] == '\\') {
        ++slashes;
        ++i;
      }
      if (i < n && line[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2) {
          arg += '"';
          ++i;
        } else if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';  // "" inside quotes is one quote
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg.append(slashes, '\\');
      if (i >= n || (!quoted && IsSpace(line[i]))) break;
      arg += line[i++];
    }
    args.push_back(std::move(arg));
  }
  return args;
}

// A name containing a slash or backslash is looked up only in its own directory, or the current
// one. Otherwise the program directories are searched before PATH. In each directory the name is
// tried before name.exe, and name.exe is tried only when the name has no extension.
std::optional<fs::path> FindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::vector<std::string> candidates{name};
  if (!HasExtension(name)) candidates.push_back(name + ".exe");
  if (name.find_first_of("/\\") != std::string::npos) {
    for (auto c : candidates) {
      std::replace(c.begin(), c.end(), '\\', '/');
      fs::path p(c);
      if (auto f = FindInDir(p.parent_path().empty() ? fs::path(".") : p.parent_path(),
                             p.filename().string()))
        return f;
    }
    return std::nullopt;
  }
  std::vector<fs::path> dirs = ProgramDirs();
  if (const char* path = std::getenv("PATH")) {
    std::string all = path;
    size_t start = 0;
    // The <= keeps a trailing empty entry: "a::b:" gives a, ., b and ., since an empty entry means
    // the current directory.
    while (start <= all.size()) {
      auto end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      std::string d = all.substr(start, end - start);
      dirs.push_back(d.empty() ? fs::path(".") : fs::path(d));
      start = end + 1;
    }
  }
  for (const auto& d : dirs)
    for (const auto& c : candidates)
      if (auto f = FindInDir(d, c)) return f;
  return std::nullopt;
}

// False means h is not a process handle. A child that is still running and that no other holder
// refers to joins the orphans, so it is reaped later instead of staying a zombie.
bool CloseProcessHandle(HANDLE h) {
  auto obj = Handles().Remove(h);
  if (!obj) return false;
  {
    std::lock_guard lock(obj->state->mu);
    Poll(*obj->state);
    if (obj->state->ended || obj->state.use_count() > 1) return true;
  }
  std::lock_guard lock(gOrphansMu);
  Orphans().push_back(obj->state);
  return true;
}

}  // namespace quv::internal

using namespace quv::internal;

extern "C" {

void GetStartupInfoA(STARTUPINFOA* si) {
  if (!si) return;
  std::memset(si, 0, sizeof *si);
  si->cb = sizeof *si;
}

// The program comes from lpApplicationName, else the first word of the command line. When the
// command line is empty, argv[0] is the program. Security attributes, inheritance, creation flags
// and startup info are ignored.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, SECURITY_ATTRIBUTES*,
                    SECURITY_ATTRIBUTES*, BOOL, DWORD, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                    STARTUPINFOA*, PROCESS_INFORMATION* lpProcessInformation) {
  auto fail = [](DWORD e) {
    SetLastError(e);
    return FALSE;
  };
  if (auto e = quv::testing::ShouldFail("CreateProcessA")) return fail(*e);
  if (!lpProcessInformation || (!lpApplicationName && !lpCommandLine)) return fail(ERROR_INVALID_PARAMETER);
  ReapOrphans();

  auto toUtf8 = [](LPCSTR s) { return AnsiToUtf8(s ? s : "").value_or(""); };
  std::vector<std::string> args = ParseCommandLine(toUtf8(lpCommandLine));
  std::string program = lpApplicationName ? toUtf8(lpApplicationName) : (args.empty() ? "" : args[0]);
  if (args.empty()) args.push_back(program);
  auto path = FindProgram(program);
  if (!path) return fail(ERROR_FILE_NOT_FOUND);
  if (access(path->c_str(), X_OK) != 0) return fail(ERROR_ACCESS_DENIED);

  std::vector<std::string> env;
  if (lpEnvironment) {
    // The block is a series of NUL-terminated strings ended by an empty one. An empty block gives
    // the child an empty environment, not the parent's.
    for (auto* p = static_cast<const char*>(lpEnvironment); *p; p += std::strlen(p) + 1) env.push_back(p);
  }
  std::vector<char*> argv, envp;
  // argv and envp point into args and env, which must outlive posix_spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string cwd;
  if (lpCurrentDirectory) {
    cwd = toUtf8(lpCurrentDirectory);
    std::replace(cwd.begin(), cwd.end(), '\\', '/');
    struct stat st{};
    if (stat(cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      posix_spawn_file_actions_destroy(&actions);
      return fail(ERROR_DIRECTORY);
    }
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  }
  // Handles are not inherited: only standard input, output and error go to the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path->c_str(), &actions, nullptr, argv.data(),
                       lpEnvironment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return fail(rc == ENOEXEC ? ERROR_BAD_EXE_FORMAT
                : rc == ENOENT ? ERROR_FILE_NOT_FOUND
                : rc == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY
                               : ERROR_ACCESS_DENIED);
  }
  auto state = std::make_shared<ProcessState>();
  state->pid = pid;
  // When pidfd_open fails this stays -1, and WaitForSingleObject then polls.
  state->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  lpProcessInformation->hProcess = Handles().Add(std::make_shared<ProcessHandle>(ProcessHandle{state, false}));
  lpProcessInformation->hThread = Handles().Add(std::make_shared<ProcessHandle>(ProcessHandle{state, true}));
  lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
  lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

// Thread handles can be waited on too, since they share the state. A first reap under the lock
// answers finished children and zero timeouts. Otherwise the function waits, without the lock, for
// the pidfd to become readable at exit, then reaps again to tell an exit from a timeout. Waits
// longer than 0x7FFFFFFF ms are cut to fit poll's int.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD ms) {
  if (auto e = quv::testing::ShouldFail("WaitForSingleObject")) {
    SetLastError(*e);
    return WAIT_FAILED;
  }
  auto obj = Handles().Get(hHandle);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  auto& s = *obj->state;
  {
    std::lock_guard lock(s.mu);
    Poll(s);
    if (s.ended) return WAIT_OBJECT_0;
    if (ms == 0) return WAIT_TIMEOUT;
  }
  if (s.pidfd >= 0) {
    pollfd p{s.pidfd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, ms == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(ms, 0x7FFFFFFF)));
    } while (r < 0 && errno == EINTR);
  } else {
    // No pidfd (old kernel): look every few milliseconds.
    for (DWORD waited = 0; ms == INFINITE || waited < ms; waited += 5) {
      {
        std::lock_guard lock(s.mu);
        Poll(s);
        if (s.ended) break;
      }
      Sleep(5);
    }
  }
  std::lock_guard lock(s.mu);
  Poll(s);
  return s.ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (auto e = quv::testing::ShouldFail("GetExitCodeProcess")) {
    SetLastError(*e);
    return FALSE;
  }
  auto obj = Handles().Get(hProcess);
  // A thread handle or an unknown one gives ERROR_INVALID_HANDLE. A null lpExitCode with a valid
  // process handle gives ERROR_INVALID_PARAMETER. STILL_ACTIVE is reported while the child runs.
  if (!obj || obj->thread || !lpExitCode) {
    SetLastError(obj && lpExitCode ? ERROR_INVALID_HANDLE : (obj ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE));
    return FALSE;
  }
  std::lock_guard lock(obj->state->mu);
  Poll(*obj->state);
  *lpExitCode = obj->state->exitCode;
  return TRUE;
}

}  // extern "C"
