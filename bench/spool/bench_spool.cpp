// The cost of the spooler calls a printing operation makes most: one-byte and block writes into
// an open document, and a whole small job (open, start, write, end, close).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "quvplatform/spool_admin.h"
#include "quvplatform/winspool.h"

namespace {

// Makes a temporary machine root, points QUV_ROOT at it and adds the printer Bench with port none;
// the destructor removes the whole tree.
struct Root {
  Root() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quv-bench-XXXXXX").string();
    path = mkdtemp(tmpl.data());
    setenv("QUV_ROOT", path.c_str(), 1);
    quv::spool::AddPrinter({"Bench", "QUV Zentavoro", "none", 0});
  }
  ~Root() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// A function-local static: the root is made once, by whichever benchmark runs first, and removed
// at program exit. Each benchmark calls this before opening the printer.
Root& TheRoot() {
  static Root r;
  return r;
}

// One document stays open for all iterations, so only WritePrinter is timed. The argument is the
// block size in bytes.
void BM_WritePrinter(benchmark::State& state) {
  TheRoot();
  HANDLE h = nullptr;
  OpenPrinterW(u"Bench", &h, nullptr);
  DOC_INFO_1W info{const_cast<LPWSTR>(u"bench"), nullptr, const_cast<LPWSTR>(u"RAW")};
  DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info));
  StartPagePrinter(h);
  std::string block(static_cast<size_t>(state.range(0)), 'x');
  DWORD written = 0;
  for (auto _ : state) WritePrinter(h, block.data(), static_cast<DWORD>(block.size()), &written);
  // Reporting bytes lets the library print throughput for each block size.
  state.SetBytesProcessed(state.iterations() * state.range(0));
  SetJobW(h, job, 0, nullptr, JOB_CONTROL_CANCEL);  // the bytes were only for timing
  ClosePrinter(h);
  quv::spool::PurgeJobs();
}
BENCHMARK(BM_WritePrinter)->Arg(1)->Arg(1023)->Arg(65536);

// Each iteration runs a complete 64-byte job from open to close. Jobs accumulate during the loop
// and are purged once afterwards.
void BM_WholeSmallJob(benchmark::State& state) {
  TheRoot();
  std::string bytes(64, 'x');
  DWORD written = 0;
  for (auto _ : state) {
    HANDLE h = nullptr;
    OpenPrinterW(u"Bench", &h, nullptr);
    DOC_INFO_1W info{const_cast<LPWSTR>(u"bench"), nullptr, const_cast<LPWSTR>(u"RAW")};
    StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info));
    StartPagePrinter(h);
    WritePrinter(h, bytes.data(), 64, &written);
    EndPagePrinter(h);
    EndDocPrinter(h);
    ClosePrinter(h);
  }
  quv::spool::PurgeJobs();
}
BENCHMARK(BM_WholeSmallJob);

}  // namespace

BENCHMARK_MAIN();
