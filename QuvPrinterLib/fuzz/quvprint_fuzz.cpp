// Feeds arbitrary scripts to QuvPrintW on an embedded printer. Each input must give only the
// codes a known printer can give (0, -5, -6), write the job id exactly on success, send exactly
// the bytes a plain byte-at-a-time reading of the script rules gives, and leave no temporary
// file behind. The sanitizers catch crashes, undefined behaviour and leaks.
#include <QuvPrinterLib.h>
#include <quvplatform/spool_admin.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path gBase, gTmp;

void RemoveBase() {
  std::error_code ec;
  fs::remove_all(gBase, ec);
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "quvprint_fuzz: %s\n", what.c_str());
  std::abort();
}

// The script rules read the slow, obvious way: the reference the library must agree with.
int32_t Reference(const std::string& s, std::string& out) {
  auto isDigit = [](unsigned char c) { return std::isxdigit(c) != 0; };
  auto value = [](unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  bool inText = false, afterQuote = false;
  int pending = -1;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (isDigit(b)) {
      afterQuote = false;
      if (inText) {
        out += static_cast<char>(b);
      } else if (pending >= 0) {
        out += static_cast<char>(pending * 16 + value(b));
        pending = -1;
      } else {
        pending = value(b);
      }
    } else if (b == '"') {
      if (inText) {
        inText = false;
      } else {
        if (pending >= 0) out += static_cast<char>(pending);
        pending = -1;
        inText = true;
        if (afterQuote) out += '"';
      }
      afterQuote = true;
    } else {
      afterQuote = false;
      if (inText) {
        out += static_cast<char>(b);
      } else if (b == '<') {
        if (pending >= 0) out += static_cast<char>(pending);
        pending = -1;
        size_t end = s.find('>', i + 1);
        if (end == std::string::npos) return QUV_ERR_INCLUDE_UNCLOSED;
        std::string name = s.substr(i + 1, end - i - 1);
        std::error_code ec;
        if (name.empty() || name.find('\0') != std::string::npos || !fs::is_regular_file(name, ec))
          return QUV_ERR_OPEN_FILE;
        std::ifstream f(name, std::ios::binary);
        out.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        i = end;
      }
    }
  }
  if (pending >= 0) out += static_cast<char>(pending);
  return QUV_OK;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/quvprint-fuzz-XXXXXX";
  fs::path base = mkdtemp(tmpl);
  gBase = base;
  std::atexit(RemoveBase);  // a crash keeps the directory for a look at it
  gTmp = base / "tmp";
  fs::create_directories(gTmp);
  fs::create_directories(base / "work");
  setenv("QUV_ROOT", (base / "root").c_str(), 1);
  setenv("TMPDIR", gTmp.c_str(), 1);
  fs::current_path(base / "work");
  std::ofstream("logo.bin", std::ios::binary) << std::string("\x01\x02\x1B\x62", 4);
  std::ofstream("a", std::ios::binary) << "A";
  quv::spool::AddPrinter({"Fuzz", "QUV Zentavoro", "none", 0});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned runs = 0;
  std::string script(reinterpret_cast<const char*>(data), size);
  int32_t job = -777;
  int32_t r = QuvPrintW(u"Fuzz", script.data(), static_cast<int32_t>(script.size()), &job);
  std::string expected;
  int32_t want = Reference(script, expected);
  if (r != want) Fail("QuvPrintW returned " + std::to_string(r) + ", expected " + std::to_string(want));
  if (r == QUV_OK) {
    if (job <= 0) Fail("job id " + std::to_string(job) + " on success");
    if (quv::spool::JobData(static_cast<DWORD>(job)) != expected) Fail("the job's bytes differ");
  } else if (job != -777) {
    Fail("job id out written on failure");
  }
  if (!fs::is_empty(gTmp)) Fail("temporary files left behind");
  if (++runs % 256 == 0) quv::spool::PurgeJobs();  // keeps the spool small over long runs
  return 0;
}
