// The preview printer: how bytes become dots, what is listed as not understood, and the
// preview:DIR port that renders each delivered job.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>

#include "quvplatform/preview.h"
#include "quvplatform/spool_admin.h"
#include "quvplatform/winspool.h"

namespace {

namespace fs = std::filesystem;
using quv::preview::Render;

// Each int becomes one char, so values from 0 to 255 give one byte each.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// The paper as rows of '#' (dot) and '.' separated by '/'.
std::string Art(const quv::preview::Paper& p) {
  // Builds the picture row by row with '/' between rows: a 2 x 2 paper dotted only at top left
  // gives "#./..", and a zero-height paper gives "".
  std::string s;
  for (int y = 0; y < p.height; ++y) {
    if (y) s += '/';
    for (int x = 0; x < p.width; ++x) s += p.Dot(x, y) ? '#' : '.';
  }
  return s;
}

TEST(Preview, RasterLinesAndFeeds) {
  struct Case {
    const char* what;
    std::string data;
    const char* art;
  };
  // In these cases ESC 'b' is followed by the bytes per line, then the line count in two bytes (n,
  // 0 here), then the lines. Each bit is one dot with the high bit leftmost, so 0xF0 is
  // "####....". ESC 'J' n adds n blank rows after the line, as in the third case.
  const Case cases[] = {
      {"two lines in one command", Bytes({0x1B, 'b', 1, 2, 0, 0xF0, 0x0F, 0x1B, 'J', 0}), "####..../....####"},
      {"one command per line", Bytes({0x1B, 'b', 1, 1, 0, 0x80, 0x1B, 'J', 0, 0x1B, 'b', 1, 1, 0, 0x01, 0x1B, 'J', 0}),
       "#......./.......#"},
      {"feed of 2 between lines", Bytes({0x1B, 'b', 1, 1, 0, 0xFF, 0x1B, 'J', 2, 0x1B, 'b', 1, 1, 0, 0xFF}),
       "########/......../......../########"},
      {"paper as wide as the widest line", Bytes({0x1B, 'b', 1, 1, 0, 0x80, 0x1B, 'b', 2, 1, 0, 0, 1}),
       "#.............../...............#"},
      {"zero lines", Bytes({0x1B, 'b', 1, 0, 0}), ""},
  };
  for (const auto& c : cases) {
    auto r = Render(c.data);
    EXPECT_EQ(Art(r.paper), c.art) << c.what;
    // gtest evaluates the streamed message only on failure, so at(0) runs only when the list is
    // not empty.
    EXPECT_TRUE(r.unknown.empty()) << c.what << ": " << quv::preview::Describe(r.unknown.at(0), c.data);
  }
}

TEST(Preview, BitImageBandsJoinTheLineAndFeedTheirHeight) {
  // Two columns: the first dotted at rows 0 and 23, the second at row 8; then a raster line.
  std::string data = Bytes({0x1B, '*', '#', 2, 0, 0x80, 0x00, 0x01, 0x00, 0x80, 0x00, 0x1B, 'J', 0,
                            0x1B, 'b', 1, 1, 0, 0xC0});
  // Each column is three bytes, with the high bit of the first byte at row 0: 80 00 01 dots rows 0
  // and 23, and 00 80 00 dots row 8. The feed of 0 still moves past the band's 24 rows, so the
  // raster line lands on row 24 and is 8 dots wide.
  auto r = Render(data);
  ASSERT_TRUE(r.unknown.empty());
  ASSERT_EQ(r.paper.height, 25);
  ASSERT_EQ(r.paper.width, 8);
  for (int y = 0; y < 24; ++y) {
    EXPECT_EQ(r.paper.Dot(0, y), y == 0 || y == 23) << "column 0 row " << y;
    EXPECT_EQ(r.paper.Dot(1, y), y == 8) << "column 1 row " << y;
  }
  EXPECT_TRUE(r.paper.Dot(0, 24) && r.paper.Dot(1, 24) && !r.paper.Dot(2, 24)) << Art(r.paper);
  // Two bands without a feed sit side by side on one line.
  auto side = Render(Bytes({0x1B, '*', '#', 1, 0, 0x80, 0, 0, 0x1B, '*', '#', 1, 0, 0, 0, 1}));
  // Each band is one column wide, so the second starts at x = 1 and the paper is 2 wide.
  ASSERT_EQ(side.paper.width, 2);
  ASSERT_EQ(side.paper.height, 24);
  EXPECT_TRUE(side.paper.Dot(0, 0) && side.paper.Dot(1, 23));
}

TEST(Preview, TextTakesCellsAndLinesOf24Rows) {
  auto r = Render("AB\nC");
  EXPECT_TRUE(r.unknown.empty());
  // Each character takes a 12 x 24 cell, so two cells make the paper 24 wide and two lines make it
  // 48 high.
  EXPECT_EQ(r.paper.width, 24);
  EXPECT_EQ(r.paper.height, 48);
  auto inked = [&](int x0, int y0) {
    int n = 0;
    for (int y = y0; y < y0 + 24; ++y)
      for (int x = x0; x < x0 + 12; ++x) n += r.paper.Dot(x, y);
    return n;
  };
  EXPECT_GT(inked(0, 0), 10) << "A";
  EXPECT_GT(inked(12, 0), 10) << "B";
  EXPECT_GT(inked(0, 24), 10) << "C";
  EXPECT_EQ(inked(12, 24), 0);
  // Each newline ends a line, and text after the last newline forms one more line; a final newline
  // with nothing after it adds no line.
  EXPECT_EQ(Render("\n\n").paper.height, 48) << "blank lines";
  EXPECT_EQ(Render("A\r\n").paper.height, 24) << "CR LF ends one line";
}

TEST(Preview, WhatIsNotUnderstoodIsListed) {
  struct Case {
    const char* what;
    std::string data;
    size_t offset, length;
    const char* reason;  // the start of it
  };
  const Case cases[] = {
      {"unknown command", Bytes({'A', 0x1B, '@', 'B'}), 1, 2, "unknown command ESC '@'"},
      {"run of stray bytes", Bytes({'A', 0x80, 0x81, 0x07, 'B'}), 1, 3, "bytes that are neither text nor a command"},
      {"ESC at the end", Bytes({'A', 0x1B}), 1, 1, "ESC at the end"},
      {"raster cut short", Bytes({0x1B, 'b', 1, 3, 0, 0xFF, 0xFF}), 0, 7, "ESC 'b' cut short: 3 lines of 1 bytes announced, 2 complete"},
      {"raster header cut short", Bytes({0x1B, 'b', 1}), 0, 3, "ESC 'b' cut short"},
      {"bit image cut short", Bytes({0x1B, '*', '#', 2, 0, 0xFF, 0xFF, 0xFF, 0x80}), 0, 9, "ESC '*' '#' cut short: 2 columns announced, 1 complete"},
      {"ESC '*' of another kind", Bytes({0x1B, '*', 'A'}), 0, 2, "unknown command ESC '*'"},
      {"feed cut short", Bytes({0x1B, 'J'}), 0, 2, "ESC 'J' cut short"},
  };
  // Offset and length give the span blamed; a command cut short is blamed in full, from its ESC to
  // the end of the data.
  for (const auto& c : cases) {
    auto r = Render(c.data);
    ASSERT_EQ(r.unknown.size(), 1u) << c.what;
    EXPECT_EQ(r.unknown[0].offset, c.offset) << c.what;
    EXPECT_EQ(r.unknown[0].length, c.length) << c.what;
    // rfind with position 0 returns 0 only when reason starts with the expected text.
    EXPECT_EQ(r.unknown[0].reason.rfind(c.reason, 0), 0u) << c.what << ": " << r.unknown[0].reason;
  }
  auto r = Render(Bytes({0x1B, 'b', 1, 3, 0, 0xFF, 0xFF}));
  EXPECT_EQ(Art(r.paper), "########/########") << "the lines that arrived are drawn";
  EXPECT_EQ(quv::preview::Describe(Render(Bytes({0x1B, '@'})).unknown.at(0), Bytes({0x1B, '@'})),
            "offset 0, 2 bytes (1B 40): unknown command ESC '@'");
}

// Reads a PNG back as dots (dark grey = dot).
quv::preview::Paper ReadPng(const fs::path& file) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  quv::preview::Paper p;
  // Any read failure returns an empty paper, whose Art is "", so the comparisons fail visibly.
  if (!png_image_begin_read_from_file(&img, file.c_str())) return p;
  // Asks for one grey byte per pixel in row order; a row stride of 0 lets libpng use the packed
  // width, so px lines up row by row.
  img.format = PNG_FORMAT_GRAY;
  std::vector<png_byte> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return p;
  p.width = static_cast<int>(img.width);
  p.height = static_cast<int>(img.height);
  for (auto v : px) p.dots.push_back(v < 128);
  return p;
}

class PreviewPort : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and tests apart; remove_all first clears
    // anything left by an earlier run under the same name.
    root_ = fs::temp_directory_path() / ("quv-preview-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("QUV_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Prints data as one RAW document and returns its job id; each name byte is widened to one
  // UTF-16 unit, and the results after OpenPrinterW are not checked.
  DWORD PrintJob(const std::string& printer, const std::string& data) {
    std::u16string name(printer.begin(), printer.end());
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(name.c_str(), &h, nullptr));
    DOC_INFO_1W info{const_cast<char16_t*>(u"doc"), nullptr, const_cast<char16_t*>(u"RAW")};
    DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info));
    DWORD written = 0;
    WritePrinter(h, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()), &written);
    EndDocPrinter(h);
    ClosePrinter(h);
    return job;
  }
  fs::path root_;
};

TEST_F(PreviewPort, EachDeliveredJobBecomesAPngAndItsUnknownBytesAList) {
  fs::path dir = root_ / "previews" / "P";  // made on first delivery
  quv::spool::AddPrinter({"P", "QUV Zentavoro", "preview:" + dir.string()});
  // Output files are named by job id: a .png for each job, and a .txt only when some bytes were
  // not understood.
  DWORD clean = PrintJob("P", Bytes({0x1B, 'b', 1, 2, 0, 0xF0, 0x0F, 0x1B, 'J', 0}));
  DWORD odd = PrintJob("P", Bytes({0x1B, 'b', 1, 1, 0, 0x80, 0x1B, '@'}));
  auto paper = ReadPng(dir / (std::to_string(clean) + ".png"));
  EXPECT_EQ(Art(paper), "####..../....####");
  EXPECT_FALSE(fs::exists(dir / (std::to_string(clean) + ".txt")));
  EXPECT_EQ(Art(ReadPng(dir / (std::to_string(odd) + ".png"))), "#.......");
  std::ifstream list(dir / (std::to_string(odd) + ".txt"));
  std::string line;
  std::getline(list, line);
  // The raster command fills bytes 0 to 5, so ESC '@' is blamed at offset 6.
  EXPECT_EQ(line, "offset 6, 2 bytes (1B 40): unknown command ESC '@'");
  for (const auto& j : quv::spool::ListJobs()) EXPECT_TRUE(j.delivered) << "job " << j.id;
}

TEST_F(PreviewPort, FolderMustBeNamedAndAbsolute) {
  // Validation throws rather than returning a code.
  for (const char* port : {"preview:", "preview:relative/dir"}) {
    try {
      quv::spool::ValidatePort(port);
      ADD_FAILURE() << port << " was accepted";
    } catch (const quv::spool::Error& e) {
      EXPECT_EQ(e.code(), ERROR_INVALID_PARAMETER) << port;
    }
  }
  EXPECT_NO_THROW(quv::spool::ValidatePort("preview:/tmp/x"));
}

TEST_F(PreviewPort, AnEmptyJobIsAWhiteDot) {
  quv::spool::AddPrinter({"P", "QUV Zentavoro", "preview:" + root_.string()});
  // Even empty data produces a 1 x 1 white picture.
  DWORD job = PrintJob("P", "");
  auto paper = ReadPng(root_ / (std::to_string(job) + ".png"));
  EXPECT_EQ(Art(paper), ".");
}

}  // namespace
