// A picture printed through the library and delivered to a preview printer comes back, dot for
// dot, as the picture reduced by the dot rule.
#include <QuvPrinterLib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <quvplatform/gdi.h>
#include <quvplatform/spool_admin.h>

#include <filesystem>
#include <functional>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One entry per dot in row-major order; width and height stay 0 when the PNG could not be read, so
// the size checks then fail.
struct Dots {
  int width = 0, height = 0;
  std::vector<uint8_t> dot;  // 1 = dark
};

// Reads through libpng's simplified API as 8-bit grey with packed rows (stride 0) and marks a dot
// dark when its grey value is below 128, so 127 is dark and 128 light; any read failure returns
// the empty Dots.
Dots ReadPng(const fs::path& file) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  Dots d;
  if (!png_image_begin_read_from_file(&img, file.c_str())) return d;
  img.format = PNG_FORMAT_GRAY;
  std::vector<png_byte> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return d;
  d.width = static_cast<int>(img.width);
  d.height = static_cast<int>(img.height);
  for (auto v : px) d.dot.push_back(v < 128);
  return d;
}

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is named after the process id, and whatever an earlier run with the same id left
    // there is removed first.
    root_ = fs::temp_directory_path() / ("quv-roundtrip-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // QUV_ROOT is set before the printer is added; the preview port points at root/out, where each
    // job's picture is looked for as <job>.png.
    setenv("QUV_ROOT", root_.c_str(), 1);
    quv::spool::AddPrinter({"Preview", "QUV Zentavoro", "preview:" + (root_ / "out").string()});
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(RoundTrip, PreviewEqualsThresholdedPictureInEveryMode) {
  // Sizes that leave a partial raster byte and a partial band; colours clustered around the
  // threshold so a wrong rule or a wrong bit order shows.
  const int w = 37, h = 53;
  BITMAPINFO info{};
  // A 40-byte header, 32 bits per pixel and a negative height make a top-down picture, so pixel i
  // sits at byte 4*i in blue, green, red, fourth-byte order, the same index the expected dots use.
  info.bmiHeader = {40, w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bmp);
  // A fixed seed gives the same colours on every run, so a failing dot repeats.
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> near(100, 180), any(0, 255);
  auto* px = static_cast<uint8_t*>(bits);
  std::vector<uint8_t> expected(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < expected.size(); ++i) {
    int r = near(rng), g = near(rng), b = near(rng);
    px[4 * i] = static_cast<uint8_t>(b), px[4 * i + 1] = static_cast<uint8_t>(g), px[4 * i + 2] = static_cast<uint8_t>(r);
    px[4 * i + 3] = static_cast<uint8_t>(any(rng));
    // Dark when the integer mean of red, green and blue is at most 139; the random fourth byte
    // never enters the rule. Example: 139, 139, 141 gives 419 / 3 = 139, dark; 140, 140, 140 is
    // light.
    expected[i] = (r + g + b) / 3 <= 139;
  }
  struct Mode {
    const char* what;
    std::function<int32_t(int32_t*)> print;
    int paperWidth, paperHeight;
  };
  const Mode modes[] = {
      {"raster, whole picture", [&](int32_t* j) { return QuvImagePrintW(u"Preview", dc, w, h, 1, j); }, 40, h},
      {"raster, line by line", [&](int32_t* j) { return QuvImagePrintW(u"Preview", dc, w, h, 0, j); }, 40, h},
      {"bit image", [&](int32_t* j) { return QuvBitImagePrintW(u"Preview", dc, w, h, j); }, w, 72},
  };
  for (const auto& m : modes) {
    int32_t job = 0;
    ASSERT_EQ(m.print(&job), QUV_OK) << m.what;
    Dots got = ReadPng(root_ / "out" / (std::to_string(job) + ".png"));
    ASSERT_EQ(got.width, m.paperWidth) << m.what;
    ASSERT_EQ(got.height, m.paperHeight) << m.what;
    int wrong = 0;
    for (int y = 0; y < got.height; ++y) {
      for (int x = 0; x < got.width; ++x) {
        // Where the paper is wider or taller than the 37 × 53 picture, the extra dots must be
        // light.
        bool want = x < w && y < h && expected[static_cast<size_t>(y) * w + x];
        bool dot = got.dot[static_cast<size_t>(y) * got.width + x];
        // Every mismatch is counted, but only the first five are reported one by one.
        if (dot != want && ++wrong <= 5)
          ADD_FAILURE() << m.what << ": dot (" << x << ", " << y << ") is " << dot << ", expected " << want;
      }
    }
    EXPECT_EQ(wrong, 0) << m.what;
    EXPECT_FALSE(fs::exists(root_ / "out" / (std::to_string(job) + ".txt"))) << m.what << ": bytes not understood";
  }
  // The DC goes first because the bitmap is still selected into it.
  DeleteDC(dc);
  DeleteObject(bmp);
}

}  // namespace
