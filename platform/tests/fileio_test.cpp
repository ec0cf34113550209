// The layer's file calls: temporary directory and names, deleting, opening streams.
#include <gtest/gtest.h>
#include <quvplatform/fileio.h>
#include <quvplatform/kernel.h>
#include <quvplatform/machine.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each test gets its own mkdtemp directory, with wdir_ holding its UTF-16 form. TearDown clears
// QUV_ANSI_CODEPAGE so one test's code page cannot reach the next, and removes the directory
// without throwing.
class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quv-fileio-XXXXXX";
    dir_ = mkdtemp(tmpl);
    wdir_ = quv::FromUtf8(dir_.string());
  }
  void TearDown() override {
    unsetenv("QUV_ANSI_CODEPAGE");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  std::u16string wdir_;
};

TEST_F(FileIo, TempPathHonoursTmpdirAndEndsInASlash) {
  char16_t buf[255];
  setenv("TMPDIR", dir_.c_str(), 1);
  DWORD n = GetTempPathW(255, buf);
  EXPECT_EQ(quv::ToUtf8(buf), dir_.string() + "/");
  // The count excludes the terminator: the directory's length plus the added slash.
  EXPECT_EQ(n, dir_.string().size() + 1);

  fs::path old = fs::current_path();
  fs::current_path(dir_);
  // "rel/../sub" resolves against the current directory to dir_/sub, which need not exist.
  setenv("TMPDIR", "rel/../sub", 1);
  GetTempPathW(255, buf);
  EXPECT_EQ(quv::ToUtf8(buf), dir_.string() + "/sub/") << "a relative TMPDIR is made absolute";
  fs::current_path(old);

  // An empty TMPDIR is treated as unset and falls back to /tmp/.
  setenv("TMPDIR", "", 1);
  GetTempPathW(255, buf);
  EXPECT_EQ(quv::ToUtf8(buf), "/tmp/");

  // Too small a buffer: nothing written, the size needed with the terminator returned.
  setenv("TMPDIR", dir_.c_str(), 1);
  char16_t small[4] = {u'x', 0, 0, 0};
  // The required size is the directory, the slash and the terminator, which is the path length
  // plus 2. The buffer keeps its 'x'.
  EXPECT_EQ(GetTempPathW(4, small), dir_.string().size() + 2);
  EXPECT_EQ(small[0], u'x');
  unsetenv("TMPDIR");
}

TEST_F(FileIo, TempFileNameCreatesUniqueFilesWithPrefixAndHexNumber) {
  std::set<std::u16string> names;
  // The prefix is cut to its first three characters ("DATA" becomes "DAT"), followed by 1 to 4
  // uppercase hex digits.
  const std::regex shape(dir_.string() + "/DAT[0-9A-F]{1,4}\\.TMP");
  for (int i = 0; i < 50; ++i) {
    char16_t name[MAX_PATH];
    UINT u = GetTempFileNameW(wdir_.c_str(), u"DATA", 0, name);
    ASSERT_NE(u, 0u) << "last error " << GetLastError();
    std::string utf8 = quv::ToUtf8(name);
    EXPECT_TRUE(std::regex_match(utf8, shape)) << utf8;
    EXPECT_TRUE(fs::is_regular_file(utf8)) << "the file was not created: " << utf8;
    char hex[8];
    // The number the call returns is the one written into the name.
    std::snprintf(hex, sizeof hex, "%X", u);
    EXPECT_NE(utf8.find(std::string("DAT") + hex + ".TMP"), std::string::npos) << utf8 << " for " << u;
    names.insert(name);
  }
  // Every call created its file, so each later call had to choose a name not yet taken; fifty
  // distinct names confirm it.
  EXPECT_EQ(names.size(), 50u);
  auto perms = fs::status(quv::ToUtf8(*names.begin())).permissions();
  // The created file is readable and writable by its owner only.
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(FileIo, TempFileNameWithAGivenNumberOnlyFormsTheName) {
  char16_t name[MAX_PATH];
  std::u16string withSlash = wdir_ + u"/";
  // A non-zero number is used as given and returned, no file is created, and the directory's
  // trailing slash is not doubled.
  EXPECT_EQ(GetTempFileNameW(withSlash.c_str(), u"SCT", 0x1A2B, name), 0x1A2Bu);
  EXPECT_EQ(quv::ToUtf8(name), dir_.string() + "/SCT1A2B.TMP");
  EXPECT_FALSE(fs::exists(dir_ / "SCT1A2B.TMP"));
}

TEST_F(FileIo, TempFileNameFailures) {
  char16_t name[MAX_PATH];
  std::u16string missing = wdir_ + u"/missing";
  EXPECT_EQ(GetTempFileNameW(missing.c_str(), u"DAT", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The directory path alone is 263 characters, past MAX_PATH. The call fails with
  // ERROR_BUFFER_OVERFLOW and creates nothing there.
  std::u16string deep = wdir_ + u"/" + std::u16string(240, u'd');
  fs::create_directories(quv::ToUtf8(deep));
  EXPECT_EQ(GetTempFileNameW(deep.c_str(), u"DAT", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_TRUE(fs::is_empty(quv::ToUtf8(deep)));
}

TEST_F(FileIo, DeleteFileRemovesFilesOnly) {
  // The temporary stream writes "x" and closes at the end of the statement.
  std::ofstream(dir_ / "f.txt") << "x";
  std::u16string file = wdir_ + u"/f.txt";
  EXPECT_TRUE(DeleteFileW(file.c_str()));
  EXPECT_FALSE(fs::exists(dir_ / "f.txt"));
  EXPECT_FALSE(DeleteFileW(file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A directory is refused with ERROR_ACCESS_DENIED and left in place.
  EXPECT_FALSE(DeleteFileW(wdir_.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::exists(dir_));
}

TEST_F(FileIo, StreamsOpenByWideAndAnsiPath) {
  std::u16string wide = wdir_ + u"/caf\u00e9.bin";
  FILE* f = _wfopen(wide.c_str(), u"wb");
  ASSERT_NE(f, nullptr);
  std::fputs("data", f);
  std::fclose(f);
  // The wide name is stored on disk as UTF-8, with é as the bytes C3 A9.
  EXPECT_TRUE(fs::exists(dir_ / "caf\xC3\xA9.bin"));

  // Under CP1252 the byte E9 is é, so the ANSI name must convert to the same UTF-8 file written
  // above.
  setenv("QUV_ANSI_CODEPAGE", "CP1252", 1);
  std::string ansi = dir_.string() + "/caf\xE9.bin";
  f = fopen_ansi(ansi.c_str(), "rb");
  ASSERT_NE(f, nullptr) << "the ANSI name was not converted";
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 4u);
  std::fclose(f);

  EXPECT_EQ(fopen_ansi((dir_.string() + "/none").c_str(), "rb"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(fopen_ansi(dir_.c_str(), "rb"), nullptr) << "a directory opened as a file";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // "rx" is not a valid mode and is refused before any open.
  EXPECT_EQ(_wfopen(wide.c_str(), u"rx"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // An empty path fails; its last error is not checked here.
  EXPECT_EQ(fopen_ansi("", "rb"), nullptr);
}

}  // namespace
