// WritePrinter remembers the handle each thread wrote to last; a handle closed since, on this
// thread or another, must be refused and never reach the document it used to carry.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "quvplatform/kernel.h"
#include "quvplatform/spool_admin.h"
#include "quvplatform/winspool.h"

namespace {

namespace fs = std::filesystem;

TEST(WritePrinter, ClosedHandleIsRefusedAfterOneByteWrites) {
  fs::path root = fs::temp_directory_path() / ("quv-write-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  setenv("QUV_ROOT", root.c_str(), 1);
  quv::spool::AddPrinter({"W", "QUV Zentavoro", "none"});
  DOC_INFO_1W info{const_cast<char16_t*>(u"doc"), nullptr, const_cast<char16_t*>(u"RAW")};
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"W", &h, nullptr));
  DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(job, 0u);
  char c = 'a';
  DWORD written = 0;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WritePrinter(h, &c, 1, &written));
  ASSERT_TRUE(ClosePrinter(h));
  SetLastError(0);
  EXPECT_FALSE(WritePrinter(h, &c, 1, &written)) << "write through a handle closed on this thread";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(written, 0u);

  // Closed by another thread while this one still remembers it.
  HANDLE g = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"W", &g, nullptr));
  DWORD job2 = StartDocPrinterW(g, 1, reinterpret_cast<LPBYTE>(&info));
  ASSERT_TRUE(WritePrinter(g, &c, 1, &written));
  std::thread([&] { EXPECT_TRUE(ClosePrinter(g)); }).join();
  EXPECT_FALSE(WritePrinter(g, &c, 1, &written)) << "write through a handle another thread closed";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(quv::spool::JobData(job), "aaa");
  EXPECT_EQ(quv::spool::JobData(job2), "a");
  fs::remove_all(root);
}

}  // namespace
