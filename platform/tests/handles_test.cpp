/*
 * Tests how HandleTable hands out values from a fixed range: values step forward past closed ones
 * until the range wraps to its start, wrapping skips values still live, and Add returns null once
 * every value is taken.
 */
#include <gtest/gtest.h>

#include <set>

#include "../src/handles.h"

namespace {

using quv::internal::HandleTable;

TEST(HandleTable, ValuesComeBackOnlyAfterTheRangeWentRound) {
  HandleTable<int> table(0x100, 16);  // room for four handles
  std::set<uintptr_t> seen;
  for (int i = 0; i < 4; ++i) {
    HANDLE h = table.Add(std::make_shared<int>(i));
    ASSERT_NE(h, nullptr);
    seen.insert(reinterpret_cast<uintptr_t>(h));
    table.Remove(h);
  }
  EXPECT_EQ(seen.size(), 4u) << "a closed handle's value is not reused at once";
  HANDLE again = table.Add(std::make_shared<int>(9));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(again), 0x100u) << "the range wraps";
}

TEST(HandleTable, SkipsValuesStillInUseAndRefusesWhenFull) {
  HandleTable<int> table(0x100, 16);
  HANDLE kept = table.Add(std::make_shared<int>(1));
  // Three add-and-remove pairs use up the rest of the range, so the next Add wraps and must step
  // over kept.
  for (int i = 0; i < 3; ++i) table.Remove(table.Add(std::make_shared<int>(i)));
  HANDLE next = table.Add(std::make_shared<int>(2));
  EXPECT_NE(next, kept) << "wrapping skips a live handle";
  EXPECT_EQ(*table.Get(kept), 1);
  table.Add(std::make_shared<int>(3));
  table.Add(std::make_shared<int>(4));
  EXPECT_EQ(table.Add(std::make_shared<int>(5)), nullptr) << "all four values in use";
}

}  // namespace
