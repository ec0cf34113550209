// The registry: names, typed values, deletion, ANSI forms, access lists enforced for an ordinary
// user through the set-uid helper, and whole values under concurrent writers.
#include "quvplatform/registry.h"
#include "quvplatform/registry_security.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quvplatform/kernel.h"
#include "quvplatform/testing.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory as QUV_ROOT, and Reset runs only after the variable
// is set. TearDown removes the directory and ignores any error.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quv-reg-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("QUV_ROOT", root_.c_str(), 1);
    quv::testing::Reset();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

// Owns an open key and closes it when the test scope ends; a handle left null is not closed.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

// Writes a REG_DWORD whose size is always 4 bytes, taken from the local copy v.
LONG SetDword(HKEY k, const char16_t* name, DWORD v) {
  return RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
}

TEST_F(Registry, NamesMatchWithoutCaseAndKeepTheirFirstSpelling) {
  Key k;
  DWORD disp = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV\\DriverInf\\Receipt P1", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k.h, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetDword(k.h, u"LINE_CTL", 3), ERROR_SUCCESS);
  // Names match without regard to case, so this overwrites the LINE_CTL value made above. The
  // later query reads 2, yet enumeration still shows the first spelling.
  ASSERT_EQ(SetDword(k.h, u"line_ctl", 2), ERROR_SUCCESS);  // same value, new content

  Key again;
  // The lower-case path with a trailing backslash names the same key, so the call opens it and
  // reports REG_OPENED_EXISTING_KEY.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\quv\\DRIVERINF\\receipt p1\\", 0, nullptr, 0,
                            KEY_READ, nullptr, &again.h, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  DWORD v = 0, type = 0, cb = 4;
  ASSERT_EQ(RegQueryValueExW(again.h, u"Line_Ctl", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb),
            ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(type, REG_DWORD);

  Key parent;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV\\DriverInf", 0, KEY_READ, &parent.h), ERROR_SUCCESS);
  WCHAR name[64];
  DWORD cch = 64;
  // Index 0 returns the subkey name as spelled at creation. Index 1 ends the list with
  // ERROR_NO_MORE_ITEMS because the parent has only one subkey.
  ASSERT_EQ(RegEnumKeyExW(parent.h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, cch), u"Receipt P1");
  // cch is both input and output, so it is reset to the buffer size after the previous call stored
  // the name's length in it.
  cch = 64;
  EXPECT_EQ(RegEnumKeyExW(parent.h, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  WCHAR vname[16];
  DWORD vcch = 16;
  ASSERT_EQ(RegEnumValueW(again.h, 0, vname, &vcch, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(vname, vcch), u"LINE_CTL") << "a value keeps the spelling it was made with";
}

TEST_F(Registry, ValuesKeepTypeAndBytesAndReportSizes) {
  Key k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k.h, nullptr),
            ERROR_SUCCESS);
  const BYTE eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  const char16_t text[] = u"hello";
  ASSERT_EQ(RegSetValueExW(k.h, u"BIN", 0, REG_BINARY, eight, 8), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k.h, u"SZ", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  // A null name addresses the key's default value, which the later query by the empty name u""
  // finds.
  ASSERT_EQ(RegSetValueExW(k.h, nullptr, 0, REG_DWORD, eight, 4), ERROR_SUCCESS);  // the default value

  DWORD type = 0, cb = 4;
  BYTE buf[32] = {};
  // With cb = 4 and an eight-byte value, the query returns ERROR_MORE_DATA, writes the needed 8
  // into cb and still reports the type.
  EXPECT_EQ(RegQueryValueExW(k.h, u"bin", nullptr, &type, buf, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, 8u) << "a short buffer learns the size it needs";
  EXPECT_EQ(type, REG_BINARY);
  cb = 0;
  // A null data buffer asks only for the size: sizeof text is 12 bytes, five UTF-16 units plus the
  // terminator.
  EXPECT_EQ(RegQueryValueExW(k.h, u"SZ", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, sizeof text);
  cb = sizeof buf;
  ASSERT_EQ(RegQueryValueExW(k.h, u"SZ", nullptr, &type, buf, &cb), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf)), u"hello");
  EXPECT_EQ(type, REG_SZ);
  cb = 4;
  EXPECT_EQ(RegQueryValueExW(k.h, u"", nullptr, &type, buf, &cb), ERROR_SUCCESS);
  // A name that was never set fails with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegQueryValueExW(k.h, u"missing", nullptr, &type, buf, &cb), ERROR_FILE_NOT_FOUND);

  Key ro;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", 0, KEY_READ, &ro.h), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(ro.h, u"X", 1), ERROR_ACCESS_DENIED) << "a handle opened for reading does not write";
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nope", 0, KEY_READ, &ro.h), ERROR_FILE_NOT_FOUND);
  // The doubled backslash makes an empty path component, which is refused as ERROR_BAD_PATHNAME
  // rather than reported as not found.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\\\T", 0, KEY_READ, &ro.h), ERROR_BAD_PATHNAME);
  // A made-up handle value is rejected with ERROR_INVALID_HANDLE even when every output pointer is
  // null.
  EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(uintptr_t{0x05FFFFF0}), u"x", nullptr, nullptr, nullptr, nullptr),
            ERROR_INVALID_HANDLE);
}

TEST_F(Registry, DeleteKeyNeedsALeafAndDeleteTreeTakesEverything) {
  for (auto* p : {u"SOFTWARE\\QUV\\DriverInf\\A\\Sub", u"SOFTWARE\\QUV\\DriverInf\\B"}) {
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, p, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k.h, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k.h, u"ERR_ACT", 1), ERROR_SUCCESS);
  }
  Key stale;
  // stale stays open on B while the tree is deleted, so its later query must report
  // ERROR_KEY_DELETED.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV\\DriverInf\\B", 0, KEY_READ, &stale.h), ERROR_SUCCESS);
  // A still holds the subkey Sub, so deleting A on its own is refused.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV\\DriverInf\\A"), ERROR_ACCESS_DENIED)
      << "a key with subkeys is not deleted by RegDeleteKey";
  // The tree delete removes DriverInf with A, Sub and B under it, but leaves the parent QUV in
  // place.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV\\DriverInf"), ERROR_SUCCESS);
  Key k;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV\\DriverInf", 0, KEY_READ, &k.h), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV", 0, KEY_READ, &k.h), ERROR_SUCCESS);
  DWORD v, cb = 4;
  EXPECT_EQ(RegQueryValueExW(stale.h, u"ERR_ACT", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb), ERROR_KEY_DELETED);
  // A second tree delete finds nothing. QUV, which now has no subkeys, can then be removed by the
  // plain delete.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV\\DriverInf"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV"), ERROR_SUCCESS);
}

TEST_F(Registry, AnsiFormsConvertNamesAndText) {
  Key k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QUV\\DriverInf\\Label", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k.h, nullptr),
            ERROR_SUCCESS);
  const char text[] = "abc";
  // The size 4 counts abc plus its terminating zero. The value is stored as UTF-16, so the wide
  // size query reports 8 bytes.
  ASSERT_EQ(RegSetValueExA(k.h, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 4), ERROR_SUCCESS);
  DWORD cb = 0, type = 0;
  ASSERT_EQ(RegQueryValueExW(k.h, u"NAME", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 8u) << "stored as UTF-16 with its terminator";
  char back[8] = {};
  cb = sizeof back;
  // Reading through the ANSI form converts the text back to narrow form and reports 4 bytes, the
  // narrow length with its terminator.
  ASSERT_EQ(RegQueryValueExA(k.h, "name", nullptr, &type, reinterpret_cast<BYTE*>(back), &cb), ERROR_SUCCESS);
  EXPECT_STREQ(back, "abc");
  EXPECT_EQ(cb, 4u);

  Key parent;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\quv\\driverinf", 0, KEY_READ, &parent.h), ERROR_SUCCESS);
  char name[16];
  DWORD cch = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(parent.h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Label");
  // Deleting by a name relative to an open parent handle also matches without case.
  EXPECT_EQ(RegDeleteKeyA(parent.h, "LABEL"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QUV"), ERROR_SUCCESS);
}

TEST_F(Registry, SecurityDescriptorCallsCheckTheirInput) {
  SECURITY_DESCRIPTOR sd;
  // An unsupported revision number is refused with ERROR_UNKNOWN_REVISION.
  EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
  EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_REVISION);
  BYTE small[12];
  // A 12-byte list is accepted as an empty ACL, but the entry added later does not fit in it.
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(small), sizeof small, ACL_REVISION));
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD cb = 4;
  // With cb = 4 the call fails and writes into cb the 16 bytes the Users SID needs; the retry with
  // that size succeeds.
  EXPECT_FALSE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, sid, &cb));
  EXPECT_EQ(cb, 16u);
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, sid, &cb));
  // Adding an allow entry to the 12-byte list fails with ERROR_ALLOTTED_SPACE_EXCEEDED.
  EXPECT_FALSE(AddAccessAllowedAce(reinterpret_cast<PACL>(small), ACL_REVISION, KEY_READ, sid));
  EXPECT_EQ(GetLastError(), ERROR_ALLOTTED_SPACE_EXCEEDED);
}

// Runs body in a child that has dropped to `nobody`; the child's exit code is body's result.
int AsNobody(const std::function<int()>& body) {
  // The child drops supplementary groups, then its group id, then its user id. The group must
  // change first, because after setuid the child could no longer change it. Any failure exits with
  // 100.
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that did not exit normally, such as one killed by a signal, is reported as 200, apart
  // from body's own step numbers.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

bool CanActForUsers() {
  // Dropping to nobody needs root. After that, the ordinary user reaches the store only through
  // the helper, which must be owned by root and carry the set-uid bit.
  if (geteuid() != 0) return false;
  // The helper lives beside the tests' binary, in build/bin.
  auto helper = fs::read_symlink("/proc/self/exe").parent_path() / "quv-regsvc";
  struct stat st{};
  return stat(helper.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & S_ISUID);
}

TEST_F(Registry, OrdinaryUserMayFillASettingsKeyButNotDeleteItOrWriteElsewhere) {
  if (!CanActForUsers()) GTEST_SKIP() << "needs root and a set-uid root quv-regsvc to act as an ordinary user";
  chmod(root_.c_str(), 0755);  // the temporary root is private to root until now
  // The descriptor from dacl.get() is attached to DriverInf when it is created, and under it the
  // ordinary user is expected to create and fill subkeys.
  quv::UsersWriteKeySecurity dacl;
  {
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV\\DriverInf\\", 0, nullptr, 0, KEY_READ,
                              dacl.get(), &k.h, nullptr),
              ERROR_SUCCESS);
    // Locked is created with no descriptor, which is the case where the child must be refused a
    // subkey.
    Key locked;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Locked", 0, nullptr, 0, KEY_READ, nullptr, &locked.h,
                              nullptr),
              ERROR_SUCCESS);
  }
  // The parent works out the store file's path so the child can test its own access to it
  // directly.
  std::string db = (root_ / "registry" / "registry.db").string();
  // Each failing step returns its own number, which becomes the child's exit code and points to
  // the step in the failure message.
  int result = AsNobody([&] {
    quv::UsersWriteKeySecurity childDacl;
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV\\DriverInf\\Shop Printer", 0, nullptr, 0,
                        KEY_READ | KEY_WRITE, childDacl.get(), &k, nullptr) != ERROR_SUCCESS)
      return 1;
    if (SetDword(k, u"LINE_CTL", 2) != ERROR_SUCCESS) return 2;
    DWORD v = 0, cb = 4;
    if (RegQueryValueExW(k, u"LINE_CTL", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb) != ERROR_SUCCESS || v != 2)
      return 3;
    RegCloseKey(k);
    // The user could create Shop Printer but may not delete it, nor the tree above it.
    if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV\\DriverInf\\Shop Printer") != ERROR_ACCESS_DENIED) return 4;
    if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV\\DriverInf") != ERROR_ACCESS_DENIED) return 5;
    HKEY other = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Locked\\Mine", 0, nullptr, 0, KEY_READ, nullptr, &other,
                        nullptr) != ERROR_ACCESS_DENIED)
      return 6;
    // Even with the users-write descriptor, a new key outside DriverInf is refused. The descriptor
    // therefore does not grant creation where the parent does not.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Elsewhere", 0, nullptr, 0, KEY_READ, childDacl.get(), &other,
                        nullptr) != ERROR_ACCESS_DENIED)
      return 7;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_WRITE, &other) != ERROR_ACCESS_DENIED) return 8;
    // Going round the helper to the store's files is not possible either.
    if (access(db.c_str(), W_OK) == 0 || access(db.c_str(), R_OK) == 0) return 9;
    return 0;
  });
  EXPECT_EQ(result, 0) << "the ordinary user's step that went wrong (see the returns in the test)";
  Key k;
  // Back as root, the parent opens the child's key in different case and finds the value the child
  // wrote, so the helper stored it in the shared store.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV\\DriverInf\\shop printer", 0, KEY_READ, &k.h),
            ERROR_SUCCESS);
  DWORD v = 0, cb = 4;
  EXPECT_EQ(RegQueryValueExW(k.h, u"LINE_CTL", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb), ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
  Key none;
  // The refused create left no Elsewhere key behind.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Elsewhere", 0, KEY_READ, &none.h), ERROR_FILE_NOT_FOUND);
}

// The helper runs as root on a folder its caller names, so it refuses any folder that is not
// already a store only root can write.
TEST_F(Registry, HelperActsOnlyOnAStoreOnlyRootCanWrite) {
  if (!CanActForUsers()) GTEST_SKIP() << "needs root and a set-uid root quv-regsvc to act as an ordinary user";
  chmod(root_.c_str(), 0755);
  // The world-writable (0777) store folder here is the case the helper must refuse.
  fs::create_directories(root_ / "open" / "registry");
  chmod((root_ / "open" / "registry").c_str(), 0777);
  int result = AsNobody([&] {
    HKEY k = nullptr;
    // A root-owned folder without a store: nothing may be made there.
    setenv("QUV_ROOT", root_.c_str(), 1);
    // A folder with no store must fail as not found rather than have a new store made in it.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr) !=
        ERROR_FILE_NOT_FOUND)
      return 1;
    // A store folder others may write into is not trusted.
    setenv("QUV_ROOT", (root_ / "open").c_str(), 1);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &k) != ERROR_ACCESS_DENIED) return 2;
    return 0;
  });
  EXPECT_EQ(result, 0) << "the ordinary user's step that went wrong (see the returns in the test)";
  // Both checks confirm that the refusals left nothing on disk.
  EXPECT_FALSE(fs::exists(root_ / "registry")) << "the helper made a store in a folder its caller named";
  EXPECT_FALSE(fs::exists(root_ / "open" / "registry" / "registry.db"));
}

// Writers in other processes replace a 4 KiB value with their own pattern over and over, and one
// is killed mid-stream; every read sees one writer's whole pattern.
TEST_F(Registry, ValuesStayWholeUnderConcurrentWritersAndACrash) {
  {
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Race", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k.h,
                              nullptr),
              ERROR_SUCCESS);
  }
  std::vector<pid_t> writers;
  // Two forked writers each write a 4096-byte pattern of its own letter, A or B, 400 times over.
  for (int w = 0; w < 2; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      HKEY k = nullptr;
      // Each child opens its own handle after fork with only KEY_SET_VALUE. It exits with 1 or 2
      // so a failed open or write shows in its status.
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Race", 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) _exit(1);
      std::string pattern(4096, static_cast<char>('A' + w));
      for (int i = 0; i < 400; ++i) {
        pattern[0] = static_cast<char>('A' + w);
        if (RegSetValueExW(k, u"DATA", 0, REG_BINARY, reinterpret_cast<const BYTE*>(pattern.data()), 4096) !=
            ERROR_SUCCESS)
          _exit(2);
      }
      _exit(0);
    }
    writers.push_back(pid);
  }
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Race", 0, KEY_READ, &k.h), ERROR_SUCCESS);
  int torn = 0, seen = 0;
  // A read may fail while writers replace the value, so failed reads are skipped and only
  // successful ones count in seen.
  for (int i = 0; i < 200; ++i) {
    std::string buf(4096, '\0');
    DWORD cb = 4096;
    if (RegQueryValueExW(k.h, u"DATA", nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &cb) != ERROR_SUCCESS)
      continue;
    ++seen;
    // A read is torn if it is short or not every byte matches its first byte, which means it mixed
    // two writers' patterns.
    if (cb != 4096 || buf != std::string(4096, buf[0])) ++torn;
    // Killing the first writer partway through the reads checks that a writer dying mid-stream
    // still leaves whole values for readers.
    if (i == 100) kill(writers[0], SIGKILL);
  }
  int status = 0;
  // status ends up holding the second writer's result, the writer that was not killed.
  waitpid(writers[0], &status, 0);
  waitpid(writers[1], &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the surviving writer failed a write";
  EXPECT_EQ(torn, 0) << "of " << seen << " reads";
  std::string buf(4096, '\0');
  DWORD cb = 4096;
  ASSERT_EQ(RegQueryValueExW(k.h, u"DATA", nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &cb), ERROR_SUCCESS);
  // With both writers stopped, the last value must still be one whole pattern.
  EXPECT_EQ(buf, std::string(4096, buf[0]));
}

}  // namespace
