// GetPrinterW at level 2: the size query, the structure, and its refusals.
#include <gtest/gtest.h>

#include <vector>

#include "quvplatform/kernel.h"
#include "quvplatform/winspool.h"
#include "shm_root_fixture.h"

namespace {

using GetPrinter = ShmRootTest;

// One handle reads the record while a second, opened under the stored name, starts a document, so
// the printer has one job.
TEST_F(GetPrinter, SizeQueryThenCurrentInformation) {
  AddPrinter("Receipt 1", "file:/tmp/never-written-by-this-test", 0x400);
  HANDLE h = nullptr;
  // The name is given in capitals; it still matches, and the record reports the stored spelling.
  ASSERT_TRUE(OpenPrinterW(u"RECEIPT 1", &h, nullptr));
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"waiting"), nullptr, nullptr};
  HANDLE other = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"Receipt 1", &other, nullptr));
  ASSERT_NE(StartDocPrinterW(other, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);

  DWORD needed = 0;
  SetLastError(0);
  // The size query passes a null buffer of size 0; needed exceeds the fixed structure because the
  // strings it points at are returned in the same buffer.
  EXPECT_FALSE(GetPrinterW(h, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(needed, sizeof(PRINTER_INFO_2W));

  // The 16 extra bytes of 0xEE guard against writes beyond needed.
  std::vector<BYTE> buf(needed + 16, 0xEE);
  DWORD again = 0;
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), needed, &again)) << GetLastError();
  EXPECT_EQ(again, needed);
  EXPECT_EQ(buf[needed], 0xEE) << "wrote past the size it reported";
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
  EXPECT_EQ(info->pServerName, nullptr);
  EXPECT_EQ(std::u16string(info->pPrinterName), u"Receipt 1") << "the stored name, not the one opened with";
  EXPECT_EQ(std::u16string(info->pPortName), u"file:/tmp/never-written-by-this-test");
  EXPECT_EQ(std::u16string(info->pDriverName), u"QUV Zentavoro");
  EXPECT_EQ(std::u16string(info->pDatatype), u"RAW");
  // Fields with no value are empty strings, not null pointers.
  for (LPWSTR s : {info->pShareName, info->pComment, info->pLocation, info->pSepFile, info->pPrintProcessor,
                   info->pParameters}) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[0], 0);
  }
  EXPECT_EQ(info->pDevMode, nullptr);
  EXPECT_EQ(info->Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE, PRINTER_ATTRIBUTE_WORK_OFFLINE);
  EXPECT_EQ(info->cJobs, 1u);

  // Information is read when asked for, not when the handle was opened.
  quv::spool::SetOffline("Receipt 1", false);
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), needed, &again));
  EXPECT_EQ(reinterpret_cast<const PRINTER_INFO_2W*>(buf.data())->Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE, 0u);

  // Cancels the job started above, taken to be job 1, before both handles close.
  EXPECT_TRUE(SetJobW(other, 1, 0, nullptr, JOB_CONTROL_CANCEL));
  EXPECT_TRUE(ClosePrinter(other));
  EXPECT_TRUE(ClosePrinter(h));
}

TEST_F(GetPrinter, Refusals) {
  AddPrinter("Receipt 1");
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"Receipt 1", &h, nullptr));
  DWORD needed = 0;
  GetPrinterW(h, 2, nullptr, 0, &needed);
  // The buffer is exactly needed bytes of 0xEE, so each refusal can be checked to leave it
  // untouched.
  std::vector<BYTE> buf(needed, 0xEE);

  struct Case {
    const char* what;
    HANDLE handle;
    DWORD level;
    DWORD size;
    bool nullNeeded;
    DWORD error;
  } cases[] = {
      {"level 1", h, 1, needed, false, ERROR_INVALID_LEVEL},
      {"not a printer handle", reinterpret_cast<HANDLE>(0x7000), 2, needed, false, ERROR_INVALID_HANDLE},
      {"no size location", h, 2, needed, true, ERROR_INVALID_PARAMETER},
      {"one byte short", h, 2, needed - 1, false, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& c : cases) {
    DWORD got = 0;
    SetLastError(0);
    EXPECT_FALSE(GetPrinterW(c.handle, c.level, buf.data(), c.size, c.nullNeeded ? nullptr : &got)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    EXPECT_EQ(buf, std::vector<BYTE>(needed, 0xEE)) << c.what << ": the buffer was written";
  }

  // FailNext arms one failure of the next GetPrinterW with this error.
  quv::testing::FailNext("GetPrinterW", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(GetPrinterW(h, 2, buf.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);

  // The handle outlives the printer: later reads fail with ERROR_PRINTER_DELETED, yet ClosePrinter
  // still succeeds.
  quv::spool::RemovePrinter("Receipt 1");
  EXPECT_FALSE(GetPrinterW(h, 2, buf.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), ERROR_PRINTER_DELETED);
  EXPECT_TRUE(ClosePrinter(h));
}

}  // namespace
