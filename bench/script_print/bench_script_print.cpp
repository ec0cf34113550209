// Times QuvPrint compiling and spooling a 16 MiB script of hexadecimal pairs into an embedded
// printer with a file port, and `xxd -r -p` decoding the same text into a file, and prints both
// and their ratio. Each side runs several times; the best run counts. The two outputs must match.
//
//   bench_script_print [MiB]     (default 16)
#include <QuvPrinterLib.h>
#include <quvplatform/spool_admin.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

// posix_spawnp is given environ, so xxd runs with the QUV_ROOT and TMPDIR that main sets before
// any run.
extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The string is sized from file_size before reading, so one read fills it; the whole file ends up
// in memory.
std::string ReadAll(const fs::path& p) {
  std::string data(fs::file_size(p), '\0');
  std::ifstream f(p, std::ios::binary);
  f.read(data.data(), static_cast<std::streamsize>(data.size()));
  return data;
}

// The text xxd -p writes: 30 bytes as 60 digits per line.
std::string MakeScript(size_t textBytes) {
  static const char* digits = "0123456789abcdef";
  // A fixed seed gives every run, and both decoders, the same script.
  std::mt19937 rng(42);
  std::string s;
  s.reserve(textBytes);
  while (s.size() + 61 <= textBytes) {
    for (int i = 0; i < 30; ++i) {
      // One random byte becomes two digits: the high four bits, then the low four.
      unsigned b = rng() & 0xFF;
      s += digits[b >> 4];
      s += digits[b & 15];
    }
    s += '\n';
  }
  while (s.size() + 2 <= textBytes) s += "5a";
  return s;
}

// The time covers starting xxd, its whole decode and its exit. A failed start or a non-zero exit
// ends the program.
double RunXxd(const fs::path& in, const fs::path& out) {
  std::string a0 = "xxd", a1 = "-r", a2 = "-p", a3 = in.string(), a4 = out.string();
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
  auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "xxd", nullptr, nullptr, argv, environ) != 0) {
    std::cerr << "bench: xxd cannot be started (install it: scripts/install-deps.sh)\n";
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "bench: xxd failed\n";
    std::exit(1);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // A value that is not a number parses as 0 and is rejected with the usage line.
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  if (mib == 0 || mib > 1024) {
    std::cerr << "usage: bench_script_print [MiB 1..1024]\n";
    return 2;
  }
  char tmpl[] = "/tmp/quv-bench-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::create_directories(dir / "tmp");
  // Machine root and temporary files both go inside dir, so removing dir at the end takes the
  // printer and its spool files with it.
  setenv("QUV_ROOT", (dir / "root").c_str(), 1);
  setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  fs::path port = dir / "port.bin", script = dir / "script.hex", xxdOut = dir / "xxd.bin";
  // The printer's port is a file, so the bytes QuvPrint spools can be compared with xxd's output
  // afterwards.
  quv::spool::AddPrinter({"Bench", "QUV Zentavoro", "file:" + port.string(), 0});
  {
    // Shifting by 20 turns MiB into bytes.
    std::ofstream(script, std::ios::binary) << MakeScript(mib << 20);
  }

  constexpr int kRuns = 5;
  // Start far above any real time so the first run's times replace them.
  double ours = 1e9, theirs = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    fs::remove(port);
    auto t0 = Clock::now();
    // Reading the script is inside the timed span, as it is for xxd, which reads the same file.
    std::string text = ReadAll(script);
    int32_t job = 0;
    // The size fits int32_t because of the 1024 MiB cap: 2^30 bytes is below 2^31.
    int32_t r = QuvPrint("Bench", text.data(), static_cast<int32_t>(text.size()), &job);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (r != QUV_OK) {
      std::cerr << "bench: QuvPrint returned " << r << "\n";
      return 1;
    }
    ours = std::min(ours, s);
    fs::remove(xxdOut);
    theirs = std::min(theirs, RunXxd(script, xxdOut));
    // Jobs are purged between runs so the next run starts with an empty spooler.
    quv::spool::PurgeJobs();
  }
  // Only the last run's outputs are compared.
  bool same = ReadAll(port) == ReadAll(xxdOut);
  double textMiB = static_cast<double>(fs::file_size(script)) / (1 << 20);
  std::printf("script: %.1f MiB of hexadecimal pairs -> %.2f MiB of bytes (best of %d runs)\n",
              textMiB, static_cast<double>(fs::file_size(xxdOut)) / (1 << 20), kRuns);
  std::printf("QuvPrint, compile and spool to a file port: %8.1f ms  (%6.0f MiB/s of script)\n",
              ours * 1e3, textMiB / ours);
  std::printf("xxd -r -p, decode to a file:                %8.1f ms  (%6.0f MiB/s of script)\n",
              theirs * 1e3, textMiB / theirs);
  std::printf("ratio xxd / QuvPrint: %.2f (1.0 or more: QuvPrint is at least as fast)\n", theirs / ours);
  std::printf("outputs %s\n", same ? "identical" : "DIFFER");
  fs::remove_all(dir);
  // A mismatch makes the exit status 1 even though the timings were printed.
  return same ? 0 : 1;
}
