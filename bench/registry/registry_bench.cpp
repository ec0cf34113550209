// What the extended page's registry work costs: opening a printer's settings key and reading a
// value (page initialisation), and creating the key and writing a value (Setup).
//
//   build/bin/registry_bench          as the store's owner: the calls run in this process
//   build/bin/registry_bench --user   run as root: the store is made by root, then the process
//                                     drops to nobody, so every call goes through quv-regsvc
#include <benchmark/benchmark.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include <quvplatform/registry.h>
#include <quvplatform/registry_security.h>

namespace {

const char16_t* const kKey = u"SOFTWARE\\QUV\\DriverInf\\Bench Printer";

void OpenAndRead(benchmark::State& state) {
  for (auto _ : state) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &k) != ERROR_SUCCESS) {
      state.SkipWithError("open failed");
      break;
    }
    BYTE v[4];
    DWORD cb = 4;
    RegQueryValueExW(k, u"LINE_CTL", nullptr, nullptr, v, &cb);
    RegCloseKey(k);
  }
}
BENCHMARK(OpenAndRead);

void CreateAndWrite(benchmark::State& state) {
  quv::UsersWriteKeySecurity security;
  DWORD value = 0;
  for (auto _ : state) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, security.get(), &k, nullptr) !=
        ERROR_SUCCESS) {
      state.SkipWithError("create failed");
      break;
    }
    ++value;
    RegSetValueExW(k, u"LINE_CTL", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(k);
  }
}
BENCHMARK(CreateAndWrite);

}  // namespace

int main(int argc, char** argv) {
  bool asUser = argc > 1 && std::strcmp(argv[1], "--user") == 0;
  if (asUser) {
    --argc;
    ++argv;
    argv[0] = argv[-1];
  }
  char tmpl[] = "/tmp/quv-regbench-XXXXXX";
  std::filesystem::path root = mkdtemp(tmpl);
  setenv("QUV_ROOT", root.c_str(), 1);
  quv::UsersWriteKeySecurity security;
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_READ, security.get(), &k, nullptr) != ERROR_SUCCESS) {
    std::fprintf(stderr, "registry_bench: cannot make the settings key\n");
    return 1;
  }
  RegCloseKey(k);
  if (asUser) {
    if (geteuid() != 0) {
      std::fprintf(stderr, "registry_bench: --user needs root (it drops to nobody)\n");
      return 2;
    }
    chmod(root.c_str(), 0755);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!asUser) std::filesystem::remove_all(root);
  return 0;
}
