// Loads the library at run time, the way an application that links it late does, and checks
// what the loader's side of the library promises:
//  - a thread that was running before the library was loaded gets its document table at its
//    first call (Linux tells a library nothing about threads that already exist);
//  - unloading the library ends the unloading thread's open documents.
// Usage: quvlib_load_probe LIBRARY PRINTER (QUV_ROOT names a root where PRINTER exists).
#include <dlfcn.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "quvplatform/machine.h"
#include "quvplatform/spool_admin.h"

using StartDocW = int32_t (*)(const char16_t*, int32_t*);
using EndDocW = int32_t (*)(const char16_t*);

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::u16string printer = quv::FromUtf8(argv[2]);
  std::mutex mu;
  std::condition_variable cv;
  StartDocW start = nullptr;
  EndDocW end = nullptr;
  int32_t early = 99, earlyJob = 0, earlyEnd = 99;
  std::thread before([&] {  // running before dlopen
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return start != nullptr; });
    early = start(printer.c_str(), &earlyJob);
    earlyEnd = end(printer.c_str());
  });
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  {
    std::lock_guard lock(mu);
    start = reinterpret_cast<StartDocW>(dlsym(lib, "QuvStartDocW"));
    end = reinterpret_cast<EndDocW>(dlsym(lib, "QuvEndDocW"));
  }
  cv.notify_all();
  before.join();
  int failures = 0;
  if (early != 0 || earlyEnd != 0) {
    std::fprintf(stderr, "thread from before the load: start %d, end %d (expected 0, 0)\n", early, earlyEnd);
    ++failures;
  }
  int32_t open = 0;
  if (start(printer.c_str(), &open) != 0) {
    std::fprintf(stderr, "start on the loading thread failed\n");
    return 1;
  }
  dlclose(lib);
  auto job = quv::spool::FindJob(static_cast<DWORD>(open));
  if (!job || job->state != quv::spool::JobState::Completed) {
    std::fprintf(stderr, "after unloading, job %d is %s (expected completed)\n", open,
                 job ? quv::spool::ToString(job->state) : "missing");
    ++failures;
  }
  return failures ? 1 : 0;
}
