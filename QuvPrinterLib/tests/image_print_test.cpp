// Picture printing: the raster and bit-image streams, the dot rule, refusals, failures inside a
// document of its own and inside an open document, and that every surface is released.
#include <QuvPrinterLib.h>
#include <gtest/gtest.h>
#include <quvplatform/gdi.h>
#include <quvplatform/spool_admin.h>
#include <quvplatform/testing.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace spool = quv::spool;
using quv::testing::RecordedCallsForJob;

constexpr char16_t kPrinter[] = u"Picture Printer";

// Spaced uppercase hex, so bytes 1B 62 become "1B 62". buf holds a space, two digits and the
// terminator, hence its 4 bytes.
std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", c);
    out += buf;
  }
  return out;
}

// A picture in a memory device context. Top-down by default; bottom-up on request, so both row
// orders of a caller's surface are exercised.
class Picture {
 public:
  // A 32-bit DIB section selected into a memory DC, filled white. A negative biHeight asks for a
  // top-down section and a positive one for bottom-up.
  Picture(int width, int height, bool bottomUp = false) : width_(width), height_(height), bottomUp_(bottomUp) {
    BITMAPINFO info{};
    info.bmiHeader = {40, width, bottomUp ? height : -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bmp_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc_ = CreateCompatibleDC(nullptr);
    SelectObject(dc_, bmp_);
    bits_ = static_cast<uint8_t*>(bits);
    Fill(255, 255, 255);
  }
  // The DC is deleted before the bitmap, so the bitmap is no longer selected into anything when it
  // goes.
  ~Picture() {
    DeleteDC(dc_);
    DeleteObject(bmp_);
  }
  HDC dc() const { return dc_; }
  int height() const { return height_; }
  void Set(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t fourth = 0) {
    // Maps y, counted from the top, to the memory row: in a bottom-up 3-row picture y=0 is memory
    // row 2. At 32 bits per pixel rows need no padding, so the stride is width*4.
    int row = bottomUp_ ? height_ - 1 - y : y;
    uint8_t* p = bits_ + (static_cast<size_t>(row) * width_ + x) * 4;
    // Memory order is blue, green, red, then the fourth byte, which the dot-rule test sets to show
    // it changes nothing.
    p[0] = b, p[1] = g, p[2] = r, p[3] = fourth;
  }
  void Fill(uint8_t r, uint8_t g, uint8_t b) {
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) Set(x, y, r, g, b);
  }
  void Dark(int x, int y) { Set(x, y, 0, 0, 0); }

 private:
  int width_, height_;
  bool bottomUp_;
  HBITMAP bmp_ = nullptr;
  HDC dc_ = nullptr;
  uint8_t* bits_ = nullptr;
};

enum class Op { RasterWhole, RasterLines, Bands };
const char* Name(Op op) {
  return op == Op::RasterWhole ? "raster (whole)" : op == Op::RasterLines ? "raster (per line)" : "bit image";
}

// RasterWhole passes 1 and RasterLines passes 0 as QuvImagePrintW's fifth argument. Bands go
// through QuvBitImagePrintW.
int32_t Print(Op op, HDC dc, int w, int h, int32_t* job, const char16_t* printer = kPrinter) {
  switch (op) {
    case Op::RasterWhole: return QuvImagePrintW(printer, dc, w, h, 1, job);
    case Op::RasterLines: return QuvImagePrintW(printer, dc, w, h, 0, job);
    case Op::Bands: return QuvBitImagePrintW(printer, dc, w, h, job);
  }
  return 99;
}

class ImagePrint : public ::testing::Test {
 protected:
  // Each test gets its own QUV_ROOT named by process and test, and a reset test layer with one
  // printer. gdiBefore_ is taken before any Picture exists, so a test holding one Picture expects
  // two more live objects: its bitmap and its DC.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quv-image-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("QUV_ROOT", root_.c_str(), 1);
    quv::testing::Reset();
    spool::AddPrinter({"Picture Printer", "QUV Zentavoro", "none"});
    gdiBefore_ = quv::testing::LiveGdiObjects();
  }
  void TearDown() override {
    quv::testing::Reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The job's bytes, as the spooler holds them.
  static std::string Stream(int32_t job) { return spool::JobData(static_cast<DWORD>(job)); }
  // Byte counts of the job's WritePrinter calls in order, as recorded while RecordSpoolCalls is
  // on.
  static std::vector<DWORD> WriteSizes(int32_t job) {
    std::vector<DWORD> sizes;
    for (const auto& c : RecordedCallsForJob(static_cast<DWORD>(job)))
      if (c.function == "WritePrinter") sizes.push_back(c.bytes);
    return sizes;
  }
  fs::path root_;
  size_t gdiBefore_ = 0;
};

struct StreamCase {
  const char* what;
  int width, height;
  std::function<void(Picture&)> draw;
  Op op;
  std::string expected;
};

void AllDark(Picture& p) { p.Fill(0, 0, 0); }

TEST_F(ImagePrint, StreamsOfSmallPictures) {
  auto column0 = [](Picture& p) {
    for (int y = 0; y < p.height(); ++y) p.Dark(0, y);
  };
  // Each expected stream is a five-byte header, the dot bytes, and the three-byte trailer 1B 4A
  // 00. A raster header holds the bytes per row and a little-endian row count, so ten dark columns
  // need 2 bytes, FF C0, and a width of 9 puts the ninth pixel in a second byte. A bit-image
  // header holds a little-endian column count, followed by three bytes per column covering 24 rows
  // with the top row in the high bit, so row 8 gives 00 80 and 25 rows add a band holding only 80.
  const std::string band = "1B 2A 23 02 00 ";
  const StreamCase cases[] = {
      {"1x1 dark", 1, 1, AllDark, Op::RasterWhole, "1B 62 01 01 00 80 1B 4A 00"},
      {"1x1 dark", 1, 1, AllDark, Op::RasterLines, "1B 62 01 01 00 80 1B 4A 00"},
      {"1x1 dark", 1, 1, AllDark, Op::Bands, "1B 2A 23 01 00 80 00 00 1B 4A 00"},
      {"10x2 dark", 10, 2, AllDark, Op::RasterWhole, "1B 62 02 02 00 FF C0 FF C0 1B 4A 00"},
      {"10x2 dark", 10, 2, AllDark, Op::RasterLines,
       "1B 62 02 01 00 FF C0 1B 4A 00 1B 62 02 01 00 FF C0 1B 4A 00"},
      {"width 8, every other pixel", 8, 1, [](Picture& p) { for (int x = 0; x < 8; x += 2) p.Dark(x, 0); },
       Op::RasterWhole, "1B 62 01 01 00 AA 1B 4A 00"},
      {"width 9, only the ninth pixel", 9, 1, [](Picture& p) { p.Dark(8, 0); }, Op::RasterWhole,
       "1B 62 02 01 00 00 80 1B 4A 00"},
      {"top row dark, bottom row light", 3, 2, [](Picture& p) { for (int x = 0; x < 3; ++x) p.Dark(x, 0); },
       Op::RasterWhole, "1B 62 01 02 00 E0 00 1B 4A 00"},
      {"left column of 24 rows: one band", 2, 24, column0, Op::Bands,
       band + "FF FF FF 00 00 00 1B 4A 00"},
      {"left column of 25 rows: a band and a partial one", 2, 25, column0, Op::Bands,
       band + "FF FF FF 00 00 00 1B 4A 00 " + band + "80 00 00 00 00 00 1B 4A 00"},
      {"left column of 23 rows: one partial band", 2, 23, column0, Op::Bands,
       band + "FF FF FE 00 00 00 1B 4A 00"},
      {"band rows 8 and 23 only", 1, 24, [](Picture& p) { p.Dark(0, 8); p.Dark(0, 23); }, Op::Bands,
       "1B 2A 23 01 00 00 80 01 1B 4A 00"},
  };
  // Every case runs from a top-down and from a bottom-up source, and the stream must not differ.
  for (bool bottomUp : {false, true}) {
    for (const auto& c : cases) {
      Picture pic(c.width, c.height, bottomUp);
      c.draw(pic);
      int32_t job = 0;
      ASSERT_EQ(Print(c.op, pic.dc(), c.width, c.height, &job), QUV_OK) << c.what << ", " << Name(c.op);
      EXPECT_EQ(Hex(Stream(job)), c.expected)
          << c.what << ", " << Name(c.op) << (bottomUp ? ", bottom-up source" : ", top-down source");
    }
  }
}

TEST_F(ImagePrint, EveryDataByteIsAWriteOfItsOwnInADocumentOfItsOwn) {
  quv::testing::RecordSpoolCalls(true);
  Picture pic(10, 2);
  pic.Fill(0, 0, 0);
  // One write per data byte, between a 5-byte header and a 3-byte trailer. A dark 10x2 raster has
  // 2 bytes per row, so whole gives 5,1,1,1,1,3 and per line repeats 5,1,1,3 for each row. Bands
  // write 10 columns of 3 bytes each.
  const std::vector<DWORD> whole{5, 1, 1, 1, 1, 3}, lines{5, 1, 1, 3, 5, 1, 1, 3};
  std::vector<DWORD> bands(1 + 3 * 10 + 1, 1);
  bands.front() = 5;
  bands.back() = 3;
  for (auto [op, expected] : {std::pair{Op::RasterWhole, whole}, {Op::RasterLines, lines}, {Op::Bands, bands}}) {
    int32_t job = 0;
    ASSERT_EQ(Print(op, pic.dc(), 10, 2, &job), QUV_OK) << Name(op);
    EXPECT_EQ(WriteSizes(job), expected) << Name(op);
    auto calls = RecordedCallsForJob(static_cast<DWORD>(job));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().function, "StartDocPrinterW");
    EXPECT_EQ(calls.front().text, u"QuvImagePrint Doc") << Name(op);
    auto all = quv::testing::RecordedCalls();
    std::vector<std::string> tail;
    // The last three recorded calls belong to this print, and they show its own document ending
    // page, document and printer in that order.
    for (size_t i = all.size() - 3; i < all.size(); ++i) tail.push_back(all[i].function);
    EXPECT_EQ(tail, (std::vector<std::string>{"EndPagePrinter", "EndDocPrinter", "ClosePrinter"})) << Name(op);
    auto info = spool::FindJob(static_cast<DWORD>(job));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, spool::JobState::Completed) << Name(op);
  }
  EXPECT_EQ(quv::testing::LiveGdiObjects(), gdiBefore_ + 2) << "only the test's own picture may remain";
}

TEST_F(ImagePrint, DotRuleIsIntegerBrightnessWith139DarkAnd140Light) {
  struct Px {
    uint8_t r, g, b, fourth;
    bool dot;
  };
  // The cases agree with an integer mean of red, green and blue below 140 giving a dot. For
  // example, 255,164,0 sums to 419, mean 139, dark; 255,165,0 sums to 420, mean 140, light. The
  // fourth byte has no effect.
  const Px cases[] = {
      {139, 139, 139, 0, true}, {140, 140, 140, 0, false}, {200, 200, 19, 0, true}, {200, 200, 20, 0, false},
      {0, 0, 255, 0, true},     {255, 255, 255, 0, false}, {0, 0, 0, 0xFF, true},   {255, 255, 255, 0xFF, false},
      {255, 164, 0, 0, true},   {255, 165, 0, 0, false},
  };
  const int n = static_cast<int>(std::size(cases));
  Picture pic(n, 1);
  for (int x = 0; x < n; ++x) pic.Set(x, 0, cases[x].r, cases[x].g, cases[x].b, cases[x].fourth);
  int32_t job = 0;
  ASSERT_EQ(QuvImagePrintW(kPrinter, pic.dc(), n, 1, 1, &job), QUV_OK);
  std::string s = Stream(job);
  ASSERT_EQ(s.size(), 5u + 2 + 3);
  for (int x = 0; x < n; ++x) {
    // Pixel x is in data byte x/8 after the 5-byte header, most significant bit first. The ten
    // pixels take 2 data bytes, hence 5+2+3.
    bool dot = (static_cast<unsigned char>(s[5 + x / 8]) >> (7 - x % 8)) & 1;
    EXPECT_EQ(dot, cases[x].dot) << "pixel (" << +cases[x].r << ", " << +cases[x].g << ", " << +cases[x].b
                                 << ") printed " << (dot ? "a dot" : "nothing");
  }
}

TEST_F(ImagePrint, RefusalsComeInOrderAndSendNothing) {
  Picture pic(4, 4);
  HDC dc = pic.dc();
  struct Case {
    const char* what;
    Op op;
    HDC dc;
    int w, h;
    int32_t expected;
  };
  // The cases fix the order of the checks. A null DC wins even over a zero width, then the sizes
  // are checked, and a handle that is no device context reports QUV_ERR_NO_MEMORY. Width 2041 is
  // one past 2040, whose 255 bytes per row still fit the header byte, and 65536 is one past the
  // two-byte row count.
  const Case cases[] = {
      {"null dc with zero width", Op::RasterWhole, nullptr, 0, 5, QUV_ERR_NULL_DC},
      {"null dc", Op::Bands, nullptr, 4, 4, QUV_ERR_NULL_DC},
      {"zero width", Op::RasterWhole, dc, 0, 4, QUV_ERR_SIZE},
      {"zero height", Op::RasterLines, dc, 4, 0, QUV_ERR_SIZE},
      {"negative width", Op::Bands, dc, -4, 4, QUV_ERR_SIZE},
      {"negative height", Op::Bands, dc, 4, -1, QUV_ERR_SIZE},
      {"raster width 2041", Op::RasterLines, dc, 2041, 1, QUV_ERR_SIZE},
      {"whole raster height 65536", Op::RasterWhole, dc, 8, 65536, QUV_ERR_SIZE},
      {"bit-image width 65536", Op::Bands, dc, 65536, 1, QUV_ERR_SIZE},
      {"dc that is no device context", Op::Bands, reinterpret_cast<HDC>(0x7777), 4, 4, QUV_ERR_NO_MEMORY},
  };
  quv::testing::RecordSpoolCalls(true);
  for (const auto& c : cases) {
    // The job id starts at 777 so any write to it on refusal shows.
    int32_t job = 777;
    // The printer name is unknown, so any attempt to reach the spooler would show as -2.
    EXPECT_EQ(Print(c.op, c.dc, c.w, c.h, &job, u"No Such Printer"), c.expected) << c.what;
    EXPECT_EQ(job, 777) << c.what << ": the job id location was written";
  }
  EXPECT_TRUE(quv::testing::RecordedCalls().empty()) << "the spooler was called";
  EXPECT_TRUE(spool::ListJobs().empty());
  EXPECT_EQ(quv::testing::LiveGdiObjects(), gdiBefore_ + 2) << "only the test's own picture may remain";
  // The ANSI forms refuse alike.
  EXPECT_EQ(QuvImagePrint("Picture Printer", nullptr, 0, 0, 1, nullptr), QUV_ERR_NULL_DC);
  EXPECT_EQ(QuvBitImagePrint("Picture Printer", dc, 1, 0, nullptr), QUV_ERR_SIZE);
}

TEST_F(ImagePrint, AtTheCommandLimitsPicturesAreSent) {
  Picture pic(2040, 1);
  int32_t job = 0;
  ASSERT_EQ(QuvImagePrintW(kPrinter, pic.dc(), 2040, 1, 1, &job), QUV_OK);
  // 2040/8 = 255 bytes per row, shown as FF in the third header byte.
  EXPECT_EQ(Hex(Stream(job).substr(0, 5)), "1B 62 FF 01 00");
  // The picture is 2040 wide but the width given may exceed it: the copy is clipped to the
  // caller's surface and the rest stays as the section starts, black.
  ASSERT_EQ(QuvBitImagePrintW(kPrinter, pic.dc(), 300, 1, &job), QUV_OK);
  // 300 is 0x012C, written low byte first as 2C 01.
  EXPECT_EQ(Hex(Stream(job).substr(0, 5)), "1B 2A 23 2C 01");
}

TEST_F(ImagePrint, SpoolerAndSurfaceFailuresReleaseEverything) {
  struct Case {
    const char* fail;
    int nth;
    int32_t expected;
    bool jobCancelled;  // a job was started and must end up cancelled
  };
  // Surface failures happen before the printer is opened, so no job exists. A failed page start or
  // write comes after the job has started, and that job must be cancelled and never ended. nth
  // counts calls of the named function within one print: write 1 is the header and write 3 the
  // second data byte.
  const Case cases[] = {
      {"GetDC", 1, QUV_ERR_NO_MEMORY, false},
      {"CreateDIBSection", 1, QUV_ERR_NO_MEMORY, false},
      {"CreateCompatibleDC", 1, QUV_ERR_NO_MEMORY, false},
      {"BitBlt", 1, QUV_ERR_NO_MEMORY, false},
      {"OpenPrinterW", 1, QUV_ERR_OPEN_PRINTER, false},
      {"StartDocPrinterW", 1, QUV_ERR_START_DOC, false},
      {"StartPagePrinter", 1, QUV_ERR_START_PAGE, true},
      {"WritePrinter", 1, QUV_ERR_WRITE, true},  // the header
      {"WritePrinter", 3, QUV_ERR_WRITE, true},  // a data byte
      {"WritePrinter", 6, QUV_ERR_WRITE, true},  // the (first) feed
  };
  Picture pic(10, 2);
  pic.Fill(0, 0, 0);
  for (Op op : {Op::RasterWhole, Op::RasterLines, Op::Bands}) {
    for (const auto& c : cases) {
      std::string what = std::string(Name(op)) + ", " + c.fail + " #" + std::to_string(c.nth);
      // Recording is switched on again for each case, after the previous case's Reset.
      quv::testing::RecordSpoolCalls(true);
      quv::testing::FailNth(c.fail, c.nth, ERROR_GEN_FAILURE);
      int32_t job = 777;
      EXPECT_EQ(Print(op, pic.dc(), 10, 2, &job), c.expected) << what;
      EXPECT_EQ(job, 777) << what << ": the job id location was written";
      EXPECT_EQ(quv::testing::LiveGdiObjects(), gdiBefore_ + 2) << what << ": a surface was left behind";
      auto calls = quv::testing::RecordedCalls();
      int opened = 0, closed = 0, cancels = 0, ends = 0;
      for (const auto& k : calls) {
        // Only successful opens count, since a failed OpenPrinterW leaves no handle to close.
        opened += k.function == "OpenPrinterW" && k.ok;
        closed += k.function == "ClosePrinter";
        cancels += k.function == "SetJobW";
        ends += k.function == "EndDocPrinter";
      }
      EXPECT_EQ(opened, closed) << what << ": printer handles left open";
      EXPECT_EQ(ends, 0) << what << ": a failed document was ended";
      EXPECT_EQ(cancels, c.jobCancelled ? 1 : 0) << what;
      // Any job left over, from this case alone after the Reset, must be cancelled.
      for (const auto& j : spool::ListJobs())
        EXPECT_EQ(j.state, spool::JobState::Cancelled) << what << ": job " << j.id << " is " << ToString(j.state);
      quv::testing::Reset();
    }
  }
}

TEST_F(ImagePrint, OpenDocumentIsUsedAndLeftOpenAlsoAfterAFailedWrite) {
  Picture pic(1, 1);
  pic.Fill(0, 0, 0);
  int32_t open = 0;
  // The thread's open document on this printer; both prints below must go into it.
  ASSERT_EQ(QuvStartDocW(kPrinter, &open), QUV_OK);
  quv::testing::RecordSpoolCalls(true);
  int32_t job = 0;
  ASSERT_EQ(QuvImagePrintW(kPrinter, pic.dc(), 1, 1, 1, &job), QUV_OK);
  EXPECT_EQ(job, open);
  ASSERT_EQ(QuvBitImagePrintW(kPrinter, pic.dc(), 1, 1, &job), QUV_OK);
  EXPECT_EQ(job, open);
  // The third write of the next picture (its second data byte) fails.
  quv::testing::FailNth("WritePrinter", 3, ERROR_GEN_FAILURE);
  job = 777;
  EXPECT_EQ(QuvBitImagePrintW(kPrinter, pic.dc(), 1, 1, &job), QUV_ERR_WRITE);
  EXPECT_EQ(job, 777);
  // Inside an open document the prints only write, with no page, document or close calls, even
  // when a write fails.
  for (const auto& c : quv::testing::RecordedCalls())
    EXPECT_TRUE(c.function == "WritePrinter") << "unexpected spooler call " << c.function;
  // The failed write leaves the open document spooling rather than cancelling it.
  EXPECT_EQ(spool::FindJob(static_cast<DWORD>(open))->state, spool::JobState::Spooling);
  int32_t again = 0;
  EXPECT_EQ(QuvStartDocW(kPrinter, &again), QUV_INFO) << "the document is no longer open";
  EXPECT_EQ(again, open);
  ASSERT_EQ(QuvEndDocW(kPrinter), QUV_OK);
  // The bytes written before the failure stay in the open document, ending with the header and
  // first data byte of the failed bit image.
  EXPECT_EQ(Hex(Stream(open)),
            "1B 62 01 01 00 80 1B 4A 00 "                // raster
            "1B 2A 23 01 00 80 00 00 1B 4A 00 "          // bit image
            "1B 2A 23 01 00 80");                         // what was written before the failure
  EXPECT_EQ(quv::testing::LiveGdiObjects(), gdiBefore_ + 2);
}

TEST_F(ImagePrint, OpenDocumentOfAnotherThreadOrNameIsNotUsed) {
  Picture pic(1, 1);
  int32_t open = 0;
  ASSERT_EQ(QuvStartDocW(kPrinter, &open), QUV_OK);
  int32_t other = 0, otherCase = 0;
  // The open document is bound to this thread and exact name, so another thread and a different
  // letter case each print a completed document of their own.
  std::thread([&] { EXPECT_EQ(QuvImagePrintW(kPrinter, pic.dc(), 1, 1, 1, &other), QUV_OK); }).join();
  EXPECT_EQ(QuvImagePrintW(u"PICTURE PRINTER", pic.dc(), 1, 1, 1, &otherCase), QUV_OK);
  EXPECT_NE(other, open);
  EXPECT_NE(otherCase, open);
  EXPECT_EQ(spool::FindJob(static_cast<DWORD>(other))->document, "QuvImagePrint Doc");
  EXPECT_EQ(spool::FindJob(static_cast<DWORD>(otherCase))->state, spool::JobState::Completed);
  // Cancels this thread's open document so none is left at teardown.
  QuvCancelDocW(kPrinter);
}

TEST_F(ImagePrint, ThreadWithoutTablePrintsInADocumentOfItsOwn) {
  Picture pic(1, 1);
  pic.Fill(0, 0, 0);
  int32_t startDoc = 0, printed = 0, job = 0;
  std::thread([&] {
    quv::testing::FailNext("TlsSetValue", ERROR_NOT_ENOUGH_MEMORY);  // the thread's table cannot be made
    startDoc = QuvStartDocW(kPrinter, nullptr);
    // Armed again so that the print call also finds no table. It still prints, in a document of
    // its own.
    quv::testing::FailNext("TlsSetValue", ERROR_NOT_ENOUGH_MEMORY);
    printed = QuvImagePrintW(kPrinter, pic.dc(), 1, 1, 1, &job);
  }).join();
  ASSERT_EQ(startDoc, QUV_ERR_NO_TABLE) << "the thread was expected to have no table";
  ASSERT_EQ(printed, QUV_OK);
  EXPECT_EQ(Hex(Stream(job)), "1B 62 01 01 00 80 1B 4A 00");
}

}  // namespace

namespace {

TEST_F(ImagePrint, AnsiFormsConvertTheNameOrReportNoMemory) {
  Picture pic(1, 1);
  pic.Fill(0, 0, 0);
  int32_t raster = 0, bands = 0;
  // The ANSI forms convert the name and produce the same streams as the wide forms.
  ASSERT_EQ(QuvImagePrint("Picture Printer", pic.dc(), 1, 1, 0, &raster), QUV_OK);
  ASSERT_EQ(QuvBitImagePrint("Picture Printer", pic.dc(), 1, 1, &bands), QUV_OK);
  EXPECT_EQ(Hex(Stream(raster)), "1B 62 01 01 00 80 1B 4A 00");
  EXPECT_EQ(Hex(Stream(bands)), "1B 2A 23 01 00 80 00 00 1B 4A 00");
  quv::testing::RecordSpoolCalls(true);
  int32_t job = 777;
  // A failed name conversion reports QUV_ERR_NO_MEMORY before any spooler call and leaves the job
  // id untouched.
  quv::testing::FailNext("MultiByteToWideChar", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(QuvImagePrint("Picture Printer", pic.dc(), 1, 1, 1, &job), QUV_ERR_NO_MEMORY);
  quv::testing::FailNext("MultiByteToWideChar", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(QuvBitImagePrint("Picture Printer", pic.dc(), 1, 1, &job), QUV_ERR_NO_MEMORY);
  EXPECT_EQ(job, 777);
  EXPECT_TRUE(quv::testing::RecordedCalls().empty());
}

}  // namespace

namespace {

TEST_F(ImagePrint, ThreadsPrintAtTheSameTimeWithoutMixingStreams) {
  constexpr int kThreads = 4;
  std::vector<std::string> got(kThreads);
  std::vector<std::thread> threads;
  // Four threads print five times each at once. got[t] keeps the last stream, and a print that
  // fails leaves it empty, so the comparison fails.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Thread t's picture: 16 x 30 with only column t dark, so each stream is its own.
      Picture pic(16, 30);
      for (int y = 0; y < 30; ++y) pic.Dark(t, y);
      for (int i = 0; i < 5; ++i) {
        int32_t job = 0;
        if (QuvBitImagePrintW(kPrinter, pic.dc(), 16, 30, &job) != QUV_OK) return;
        got[t] = Stream(job);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    std::string band = "1B 2A 23 10 00";
    std::string expected = band, partial = band;
    for (int c = 0; c < 16; ++c) {
      expected += c == t ? " FF FF FF" : " 00 00 00";
      // 30 rows are a full 24-row band plus a 6-row partial one, whose dark column reads FC: the
      // six high bits.
      partial += c == t ? " FC 00 00" : " 00 00 00";
    }
    EXPECT_EQ(Hex(got[t]), expected + " 1B 4A 00 " + partial + " 1B 4A 00") << "thread " << t;
  }
}

}  // namespace
