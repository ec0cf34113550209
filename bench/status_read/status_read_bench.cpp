// How fast an application reads a printer's status, next to the floor: what the same
// shared-memory work (open, map 4 bytes, read, unmap, close) costs with bare POSIX calls.
//
//   build/bin/status_read_bench            (uses a temporary machine root of its own)
#include <QuvPrinterLib.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <quvplatform/memory.h>
#include <quvplatform/spool_admin.h>
#include <quvplatform/status_admin.h>
#include <quvplatform/winspool.h>

namespace {

const char* const kPrinter = "Bench Receipt";
const char16_t* const kPrinterW = u"Bench Receipt";
const char16_t* const kBlockW = u"Global\\SHMEM/Bench Receipt/monitor/status";
std::string gPosixName;

void PosixFloor(benchmark::State& state) {
  for (auto _ : state) {
    int fd = shm_open(gPosixName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    void* p = mmap(nullptr, 4, PROT_READ, MAP_SHARED, fd, 0);
    // A volatile load: the read (and its page fault) is part of the work and must not be elided.
    int32_t w = *static_cast<const volatile int32_t*>(p);
    benchmark::DoNotOptimize(w);
    munmap(p, 4);
    close(fd);
  }
}
BENCHMARK(PosixFloor);

void LayerOpenMapRead(benchmark::State& state) {
  for (auto _ : state) {
    HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, kBlockW);
    const void* p = MapViewOfFile(h, FILE_MAP_READ, 0, 0, 4);
    int32_t w = *static_cast<const volatile int32_t*>(p);
    benchmark::DoNotOptimize(w);
    UnmapViewOfFile(p);
    CloseHandle(h);
  }
}
BENCHMARK(LayerOpenMapRead);

// The spooler half of a status read: the printer opened, its settings read in two steps, closed.
void PrinterSettings(benchmark::State& state) {
  for (auto _ : state) {
    HANDLE h = nullptr;
    OpenPrinterW(kPrinterW, &h, nullptr);
    DWORD need = 0;
    GetPrinterW(h, 2, nullptr, 0, &need);
    alignas(8) BYTE buf[1024];
    GetPrinterW(h, 2, buf, sizeof buf, &need);
    ClosePrinter(h);
  }
}
BENCHMARK(PrinterSettings);

void GetStatusW(benchmark::State& state) {
  for (auto _ : state) {
    int32_t status;
    if (QuvGetStatusW(kPrinterW, &status) != QUV_OK) state.SkipWithError("status read failed");
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(GetStatusW);

void GetInformationW(benchmark::State& state) {
  for (auto _ : state) {
    uint8_t data[64];
    int32_t value;
    if (QuvGetInformationW(kPrinterW, 11, data, &value) != QUV_OK) state.SkipWithError("information read failed");
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(GetInformationW);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/quvbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  setenv("QUV_ROOT", tmpl, 1);
  quv::spool::AddPrinter({kPrinter, "QUV Zentavoro", "none", 0});
  quv::spool::PublishStatusWord(kPrinter, 0);
  gPosixName = quv::spool::StatusBlockPosixName(kPrinter);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  quv::spool::RemovePrinter(kPrinter);
  std::filesystem::remove_all(tmpl);
  return 0;
}
