/*
 * Tests kernel calls and test hooks. Last error and TLS slots are per thread, and
 * MultiByteToWideChar converts from the code page named by QUV_ANSI_CODEPAGE. The testing hooks
 * can fail a chosen call once or pin the local date.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>

#include "quvplatform/kernel.h"
#include "quvplatform/testing.h"

namespace {

TEST(LastError, IsPerThread) {
  SetLastError(1234);
  DWORD other = 99;
  // The thread is joined before other is read, so no further synchronisation is needed.
  std::thread([&] { other = GetLastError(); }).join();
  EXPECT_EQ(other, 0u) << "a new thread starts with last error 0";
  EXPECT_EQ(GetLastError(), 1234u);
}

struct Conversion {
  const char* codepage;
  std::string bytes;
  std::u16string wide;
};

TEST(MultiByteToWideChar, ConvertsInTheAnsiCodePage) {
  const Conversion cases[] = {
      {"UTF-8", "Caf\xc3\xa9", u"Caf\u00e9"},
      {"ISO-8859-1", "Caf\xe9", u"Caf\u00e9"},
      {"CP932", "\x83\x5c\x83\x74\x83\x67", u"\u30bd\u30d5\u30c8"},  // a trail byte 0x5C is no backslash
  };
  for (const auto& c : cases) {
    setenv("QUV_ANSI_CODEPAGE", c.codepage, 1);
    // Length -1 means the input ends at its NUL, so the count includes the NUL; a null buffer of
    // size 0 only asks for the count.
    int need = MultiByteToWideChar(CP_ACP, 0, c.bytes.c_str(), -1, nullptr, 0);
    EXPECT_EQ(need, static_cast<int>(c.wide.size()) + 1) << c.codepage << ": size query counts the NUL";
    // Prefilled with 'x' so any unit left unwritten shows up in the comparison.
    std::u16string out(static_cast<size_t>(need), u'x');
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, c.bytes.c_str(), -1, out.data(), need), need);
    EXPECT_EQ(out, c.wide + u'\0') << c.codepage;
  }
  unsetenv("QUV_ANSI_CODEPAGE");
}

TEST(MultiByteToWideChar, RefusesWithPlatformErrors) {
  setenv("QUV_ANSI_CODEPAGE", "UTF-8", 1);
  char16_t small[2];
  // "abc" with its NUL needs 4 units, but the buffer holds 2.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, small, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, small, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Length 1 leaves out any NUL, so the counts here cover only the one byte.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "\xff", 1, small, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // Without the strict flag an invalid byte becomes the replacement character.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xff", 1, small, 2), 1);
  EXPECT_EQ(small[0], u'\uFFFD');
  unsetenv("QUV_ANSI_CODEPAGE");
}

TEST(FaultInjection, FailsTheNthCallOnceWithTheChosenError) {
  quv::testing::Reset();
  // Counting starts at arming: call 1 converts "a" and its NUL for a result of 2, call 2 fails,
  // and call 3 runs normally.
  quv::testing::FailNth("MultiByteToWideChar", 2, ERROR_NOT_ENOUGH_MEMORY);
  char16_t out[4];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", -1, out, 4), 2);
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", -1, out, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", -1, out, 4), 2) << "an arming fires once";
  quv::testing::Reset();
}

TEST(LocalTime, CanBeFixedByTests) {
  // The weekday is derived from the pinned date, not set by the test.
  quv::testing::FixLocalDate(quv::testing::Date{2024, 3, 5});
  SYSTEMTIME t;
  GetLocalTime(&t);
  EXPECT_EQ(t.wYear, 2024);
  EXPECT_EQ(t.wMonth, 3);
  EXPECT_EQ(t.wDay, 5);
  EXPECT_EQ(t.wDayOfWeek, 2) << "5 March 2024 was a Tuesday";
  quv::testing::FixLocalDate(std::nullopt);
  GetLocalTime(&t);
  EXPECT_GE(t.wYear, 2025);
}

TEST(ThreadLocalSlots, StartNullOnEveryThread) {
  DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  int value = 7;
  ASSERT_TRUE(TlsSetValue(slot, &value));
  void* seen = &value;
  // The new thread sees null in the slot this thread set.
  std::thread([&] { seen = TlsGetValue(slot); }).join();
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(TlsGetValue(slot), &value);
  EXPECT_TRUE(TlsFree(slot));
}

}  // namespace
