// Files: the Windows directory, attribute words, masks, searching and deleting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../src/files_internal.h"
#include "fresh_root.h"
#include "quvplatform/files.h"
#include "quvplatform/kernel.h"
#include "quvplatform/process.h"


namespace {

namespace fs = std::filesystem;

// FreshRoot supplies root_. Each test gets a Windows directory beneath it that already holds the
// spool driver path.
class Files : public FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    win_ = root_ / "windows";
    fs::create_directories(win_ / "system32" / "spool" / "drivers" / "x64" / "3");
  }
  // Writes content, "x" by default, to the path relative to the Windows directory and returns the
  // full path.
  fs::path Make(const fs::path& rel, const std::string& content = "x") {
    std::ofstream(win_ / rel) << content;
    return win_ / rel;
  }
  // The same path written the platform's way, with backslashes and another letter case.
  std::string Win(const std::string& rel) {
    std::string r = rel;
    for (auto& c : r)
      if (c == '/') c = '\\';
    // The POSIX root is joined with a backslash, so paths mix separators, such as
    // <win_>\system32\oem1.inf.
    return win_.string() + "\\" + r;
  }
  fs::path win_;
};

TEST_F(Files, WindowsDirectoryIsTheRootsAndReportsTheSizeItNeeds) {
  char buf[MAX_PATH];
  // n is the length without the terminator.
  UINT n = GetWindowsDirectoryA(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), win_.string());
  char tiny[4] = "abc";
  // A buffer that is too small gets the size needed with the terminator and is left unchanged.
  EXPECT_EQ(GetWindowsDirectoryA(tiny, sizeof tiny), n + 1);
  EXPECT_STREQ(tiny, "abc");
}

// A root containing ü cannot be expressed in the ASCII code page, so the call returns 0 with
// ERROR_NO_UNICODE_TRANSLATION instead of writing a lossy path.
TEST_F(Files, WindowsDirectoryThatTheCodePageCannotWriteIsAFailure) {
  auto odd = root_ / "r\xC3\xBC";  // "rü"
  fs::create_directories(odd);
  setenv("QUV_ROOT", odd.c_str(), 1);
  setenv("QUV_ANSI_CODEPAGE", "ASCII", 1);
  char buf[MAX_PATH];
  EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST_F(Files, AttributeWordsMapAsThePlatformReportsThem) {
  auto plain = Make("plain");
  auto ro = Make("readonly");
  chmod(ro.c_str(), 0444);
  auto zero = Make("zero");
  auto stored = Make("stored");
  fs::create_directory(win_ / "dir");
  fs::create_symlink(plain, win_ / "link");
  // Clearing all attributes makes the file report 128, FILE_ATTRIBUTE_NORMAL.
  ASSERT_TRUE(SetFileAttributesA(zero.c_str(), 0));
  // Set through an upper-case name, so the lookup ignores letter case.
  ASSERT_TRUE(SetFileAttributesA(Win("STORED").c_str(), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
  struct Case {
    const char* name;
    DWORD word;
  } cases[] = {
      {"plain", 32}, {"readonly", 33}, {"zero", 128}, {"stored", 33}, {"dir", 16}, {"link", 0x420},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFileAttributesA(Win(c.name).c_str()), c.word) << c.name;
  EXPECT_FALSE(SetFileAttributesA(Win("link").c_str(), 32));  // a link carries no word of its own
  // The plain POSIX path form is accepted as well.
  EXPECT_EQ(GetFileAttributesA(plain.c_str()), 32u);
  EXPECT_EQ(GetFileAttributesA(Win("missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Matching ignores letter case, and * can match nothing, as in "oem.inf". "*.*" also matches a
// name without a dot, and "*" matches a name that starts with one.
TEST(FileMask, MatchesAsThePlatformDoes) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"QUV*", "QuvUI.dll", true},   {"QUV*", "quv", true},         {"QUV*", "xQUV", false},
      {"oem*.inf", "OEM12.INF", true}, {"oem*.inf", "oem1.pnf", false}, {"oem*.inf", "oem.inf", true},
      {"oem*.inf", "oem1.inf.bak", false}, {"a?c", "abc", true},    {"a?c", "ac", false},
      {"*.*", "noext", true},         {"*", ".hidden", true},        {"*x*y", "axbxy", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quv::internal::MaskMatches(c.mask, c.name), c.match) << c.mask << " vs " << c.name;
}

// Only entries matching QUV* are listed, directories included and other.dll excluded. They are
// ordered with names folded to lower case, so '_' (0x5F) sorts before 'd' and 'u'.
TEST_F(Files, FindListsMatchingEntriesInNameOrderLetterCaseAside) {
  const std::string dir = "system32/spool/drivers/x64/3/";
  Make(dir + "QuvUI.dll");
  Make(dir + "QUV_b.gpd");
  Make(dir + "other.dll");
  fs::create_directory(win_ / dir / "quvdir");
  WIN32_FIND_DATAA fd{};
  HANDLE h = FindFirstFileA(Win("SYSTEM32/Spool/DRIVERS/x64/3/QUV*").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<std::pair<std::string, DWORD>> seen{{fd.cFileName, fd.dwFileAttributes}};
  while (FindNextFileA(h, &fd)) seen.emplace_back(fd.cFileName, fd.dwFileAttributes);
  // The end of the listing is reported as ERROR_NO_MORE_FILES. The handle closes once only.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, DWORD>>{{"QUV_b.gpd", 32}, {"quvdir", 16}, {"QuvUI.dll", 32}}));

  // A missing directory gives ERROR_PATH_NOT_FOUND. An existing directory with no match gives
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(FindFirstFileA(Win("inf/oem*.inf").c_str(), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  fs::create_directory(win_ / "inf");
  EXPECT_EQ(FindFirstFileA(Win("inf/oem*.inf").c_str(), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Files, DeleteRemovesFilesAndLinksButNeverWhatALinkPointsTo) {
  auto outside = root_ / "outside.dll";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, win_ / "system32" / "QuvMon.dll");
  // Deleting through the link, named in another letter case, removes the link alone; the file it
  // points to remains.
  EXPECT_TRUE(DeleteFileA(Win("system32/quvmon.DLL").c_str()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(win_ / "system32" / "QuvMon.dll")));
  EXPECT_TRUE(fs::exists(outside));

  auto file = Make("system32/QuvPrinterLib.dll");
  auto ro = Make("system32/QuvMon_U.dll");
  // A read-only file must refuse deletion with ERROR_ACCESS_DENIED and stay on disk.
  ASSERT_TRUE(SetFileAttributesA(ro.c_str(), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
  struct Case {
    std::string path;
    BOOL ok;
    DWORD error;
  } cases[] = {
      {Win("system32/QuvPrinterLib.dll"), TRUE, 0},
      {Win("system32/QuvPrinterLib.dll"), FALSE, ERROR_FILE_NOT_FOUND},
      {Win("nowhere/QuvPrinterLib.dll"), FALSE, ERROR_PATH_NOT_FOUND},
      {Win("system32/QuvMon_U.dll"), FALSE, ERROR_ACCESS_DENIED},
      {Win("system32"), FALSE, ERROR_ACCESS_DENIED},
  };
  // The last error is checked only for the cases expected to fail.
  for (const auto& c : cases) {
    EXPECT_EQ(DeleteFileA(c.path.c_str()), c.ok) << c.path;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(ro));
  EXPECT_TRUE(fs::is_directory(win_ / "system32"));
}

TEST_F(Files, CreateFileReadsAFileWholeAndRefusesWhatItCannotOpen) {
  // The content holds a NUL byte and is 10 bytes long; the read must return all ten.
  Make("system32/oem1.inf", std::string("[Quv]\0tail", 10));
  HANDLE f = CreateFileA(Win("SYSTEM32/OEM1.INF").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  char buf[64];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(f, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), std::string("[Quv]\0tail", 10));
  // At end of file, ReadFile succeeds and reports zero bytes.
  ASSERT_TRUE(ReadFile(f, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(CloseHandle(f));
  // A closed file handle is rejected with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(ReadFile(f, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  struct Case {
    std::string path;
    DWORD access, error;
  } cases[] = {
      {Win("system32/missing.inf"), GENERIC_READ, ERROR_FILE_NOT_FOUND},
      {Win("nowhere/oem1.inf"), GENERIC_READ, ERROR_PATH_NOT_FOUND},
      {Win("system32"), GENERIC_READ, ERROR_ACCESS_DENIED},
      {Win("system32/oem1.inf"), 0x40000000u, ERROR_NOT_SUPPORTED},  // writing is not offered
  };
  // Every case must return INVALID_HANDLE_VALUE and set its own error.
  for (const auto& c : cases) {
    EXPECT_EQ(CreateFileA(c.path.c_str(), c.access, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

}  // namespace
