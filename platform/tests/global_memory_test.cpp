// Global memory blocks and code-page lead bytes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "quvplatform/global_memory.h"
#include "quvplatform/kernel.h"
#include "quvplatform/nls.h"

namespace {

TEST(GlobalMemory, MoveableBlocksLockCountAndFree) {
  // GHND gives a moveable, zero-filled block, so the locked address differs from the handle.
  HGLOBAL h = GlobalAlloc(GHND, 64);
  ASSERT_NE(h, nullptr);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0) << "byte " << i << " not zero-filled";
  // A second lock returns the same address and raises the lock count to two.
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_TRUE(GlobalUnlock(h));  // still locked once
  // Presetting 99 shows that the unlock that reaches zero returns FALSE yet clears the error to 0,
  // which tells it apart from unlocking an unlocked block.
  SetLastError(99);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_EQ(GlobalFree(h), nullptr);
  // A second free returns the handle itself to signal failure.
  EXPECT_EQ(GlobalFree(h), h);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GlobalLock(h), nullptr);
}

TEST(GlobalMemory, FixedBlocksAreTheirOwnAddress) {
  HGLOBAL h = GlobalAlloc(GPTR, 16);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalLock(h), static_cast<void*>(h));
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(LeadBytes, FollowTheAnsiCodePage) {
  setenv("QUV_ANSI_CODEPAGE", "CP932", 1);
  EXPECT_TRUE(IsDBCSLeadByteEx(CP_ACP, 0x81));
  EXPECT_TRUE(IsDBCSLeadByteEx(CP_ACP, 0x83));
  EXPECT_TRUE(IsDBCSLeadByteEx(CP_ACP, 0xE0));
  EXPECT_FALSE(IsDBCSLeadByteEx(CP_ACP, 'Q'));
  EXPECT_FALSE(IsDBCSLeadByteEx(CP_ACP, 0xB1));  // half-width katakana: one byte
  // The code page is read on each call, so switching it changes the answer for 0x83.
  setenv("QUV_ANSI_CODEPAGE", "ISO-8859-1", 1);
  EXPECT_FALSE(IsDBCSLeadByteEx(CP_ACP, 0x83));
  unsetenv("QUV_ANSI_CODEPAGE");
}

}  // namespace
