// Drawing surfaces: section formats, row order, BitBlt clipping and the selection rules that
// decide when a context or bitmap may be freed.
#include <gtest/gtest.h>

#include <cstring>

#include "quvplatform/gdi.h"
#include "quvplatform/kernel.h"
#include "quvplatform/testing.h"

namespace {

// Fills a 40-byte header with one plane and the given depth and compression, and leaves size,
// resolution and colour counts at zero; Surface passes a negative height for a top-down section
// and a positive one for bottom-up.
BITMAPINFO Info(LONG w, LONG h, WORD bits = 32, DWORD compression = BI_RGB) {
  BITMAPINFO i{};
  i.bmiHeader = {40, w, h, 1, bits, compression, 0, 0, 0, 0, 0};
  return i;
}

// A memory context with a section of its own; pixel values are 0x00RRGGBB words.
struct Surface {
  HDC dc = nullptr;
  HBITMAP bmp = nullptr;
  uint32_t* px = nullptr;
  int w, h;
  bool bottomUp;
  // The sign of the height passed to Info picks the row order, so px points at memory row 0, which
  // is the picture's top row only when bottomUp is false.
  Surface(int width, int height, bool bottomUp_ = false) : w(width), h(height), bottomUp(bottomUp_) {
    auto info = Info(w, bottomUp ? h : -h);
    void* bits = nullptr;
    bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bmp);
    px = static_cast<uint32_t*>(bits);
  }
  // The context is deleted first because a bitmap still selected into a context cannot be freed,
  // as SelectionDecidesWhatMayBeFreed checks.
  ~Surface() {
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  // Turns a logical row into a memory row: in a bottom-up 2 x 3 surface, At(1, 0) is px[(3 - 1 -
  // 0) * 2 + 1], that is px[5].
  uint32_t& At(int x, int y) { return px[(bottomUp ? h - 1 - y : y) * w + x]; }
};

TEST(Gdi, SectionIsZeroedAndRefusesOtherFormats) {
  auto ok = Info(3, 2);
  // bits starts non-null so the test can see CreateDIBSection overwrite it with the pixel address.
  void* bits = reinterpret_cast<void*>(1);
  HBITMAP b = CreateDIBSection(nullptr, &ok, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(bits, nullptr);
  const uint8_t zeros[24] = {};
  EXPECT_EQ(std::memcmp(bits, zeros, 24), 0) << "a new section is not black";
  EXPECT_TRUE(DeleteObject(b));

  struct Case {
    const char* what;
    BITMAPINFO info;
    UINT usage;
    DWORD error;
  };
  BITMAPINFO smallHeader = Info(1, 1);
  smallHeader.bmiHeader.biSize = 12;
  BITMAPINFO twoPlanes = Info(1, 1);
  twoPlanes.bmiHeader.biPlanes = 2;
  // Each case changes one field of a valid header; the last one needs about 2^64 bytes, so it is
  // expected to fail for memory rather than as a bad parameter.
  const Case cases[] = {
      {"24 bits", Info(1, 1, 24), DIB_RGB_COLORS, ERROR_INVALID_PARAMETER},
      {"bit fields", Info(1, 1, 32, 3), DIB_RGB_COLORS, ERROR_INVALID_PARAMETER},
      {"zero width", Info(0, 1), DIB_RGB_COLORS, ERROR_INVALID_PARAMETER},
      {"zero height", Info(1, 0), DIB_RGB_COLORS, ERROR_INVALID_PARAMETER},
      {"short header", smallHeader, DIB_RGB_COLORS, ERROR_INVALID_PARAMETER},
      {"two planes", twoPlanes, DIB_RGB_COLORS, ERROR_INVALID_PARAMETER},
      {"palette usage", Info(1, 1), 1, ERROR_INVALID_PARAMETER},
      {"too large to address", Info(0x7FFFFFFF, 0x7FFFFFFF), DIB_RGB_COLORS, ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const auto& c : cases) {
    // Both are reset for each case so that an error code or pointer left by the previous case
    // cannot satisfy the checks.
    SetLastError(0);
    bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, &c.info, c.usage, &bits, nullptr, 0), nullptr) << c.what;
    EXPECT_EQ(bits, nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

TEST(Gdi, BitBltMapsLogicalRowsOfBothRowOrders) {
  // Only top is filled; each pixel holds 10 * y + x, so (1, 2) holds 21 and every value shows
  // where it came from.
  Surface top(2, 3, false), bottom(2, 3, true);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) top.At(x, y) = static_cast<uint32_t>(10 * y + x);
  ASSERT_TRUE(BitBlt(bottom.dc, 0, 0, 2, 3, top.dc, 0, 0, SRCCOPY));
  // Memory row 0 of the bottom-up destination is logical row 2, which must hold top's (0, 2), that
  // is 20.
  EXPECT_EQ(bottom.px[0], 20u) << "the bottom-up section's first row in memory is the picture's last";
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(bottom.At(x, y), top.At(x, y)) << "(" << x << ", " << y << ")";
}

TEST(Gdi, BitBltIsClippedToBothSurfaces) {
  struct Case {
    const char* what;
    int x, y, cx, cy, xs, ys;
    const char* expected;  // the 4 x 3 destination afterwards, source pixels as letters, '.' untouched
  };
  // The source is 3 x 2: a b c / d e f.
  const Case cases[] = {
      {"whole source", 0, 0, 3, 2, 0, 0, "abc.def....."},
      {"rectangle larger than both", 0, 0, 100, 100, 0, 0, "abc.def....."},
      {"offset into the destination, clipped on the right and bottom", 2, 1, 3, 2, 0, 0, "......ab..de"},
      {"negative destination origin", -1, -1, 3, 2, 0, 0, "ef.........."},
      {"negative source origin", 0, 0, 3, 2, -1, 0, ".ab..de....."},
      {"source origin past the source", 0, 0, 3, 2, 3, 0, "............"},
      {"empty rectangle", 0, 0, 0, 2, 0, 0, "............"},
      {"coordinates near the int limit", 0x7FFFFFF0, 0, 0x7FFFFFFF, 2, 0, 0, "............"},
  };
  // Each case copies onto a fresh 4 x 3 destination at (x, y) from source point (xs, ys); with
  // origin (-1, -1), source row 0 and column 0 fall outside, so only e and f land at (0, 0) and
  // (1, 0).
  for (const auto& c : cases) {
    Surface src(3, 2), dst(4, 3, true);
    const char* letters = "abcdef";
    // Pixels hold the letters' character codes so the destination can be read back as text.
    for (int i = 0; i < 6; ++i) src.At(i % 3, i / 3) = static_cast<uint32_t>(letters[i]);
    for (int i = 0; i < 12; ++i) dst.At(i % 4, i / 4) = '.';
    // Rectangles clipped to nothing must still succeed, including the case where x + cx passes
    // INT_MAX.
    ASSERT_TRUE(BitBlt(dst.dc, c.x, c.y, c.cx, c.cy, src.dc, c.xs, c.ys, SRCCOPY)) << c.what;
    std::string got;
    for (int i = 0; i < 12; ++i) got += static_cast<char>(dst.At(i % 4, i / 4));
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(Gdi, BitBltRefusals) {
  Surface a(2, 2), b(2, 2);
  // The screen context must be given back with ReleaseDC, which happens at the end.
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  struct Case {
    const char* what;
    HDC dst, src;
    DWORD rop, error;
  };
  // A handle of the wrong kind, here a bitmap, is refused the same way as a handle that names
  // nothing, while the screen is a real context that cannot serve as a source.
  const Case cases[] = {
      {"other raster operation", a.dc, b.dc, 0x00EE0086, ERROR_INVALID_PARAMETER},
      {"dead source", a.dc, reinterpret_cast<HDC>(0x6FFFFF0), SRCCOPY, ERROR_INVALID_HANDLE},
      {"bitmap as context", a.dc, reinterpret_cast<HDC>(b.bmp), SRCCOPY, ERROR_INVALID_HANDLE},
      {"screen as source", a.dc, screen, SRCCOPY, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(BitBlt(c.dst, 0, 0, 1, 1, c.src, 0, 0, c.rop)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // The armed failure hits only the next BitBlt, even though its arguments are valid.
  quv::testing::FailNext("BitBlt", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(BitBlt(a.dc, 0, 0, 1, 1, b.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

TEST(Gdi, SelectionDecidesWhatMayBeFreed) {
  // Compared at the end, this count shows that every object created here was freed.
  size_t before = quv::testing::LiveGdiObjects();
  auto info = Info(1, 1);
  HBITMAP bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
  HDC one = CreateCompatibleDC(nullptr);
  HDC two = CreateCompatibleDC(one);
  ASSERT_TRUE(bmp && one && two);
  // SelectObject returns what it replaces, here the stock bitmap that a new memory context starts
  // with; it is kept so it can be swapped back in later.
  HGDIOBJ stock = SelectObject(one, bmp);
  ASSERT_NE(stock, nullptr) << "a new context holds the stock bitmap";
  // A bitmap may be selected into only one context at a time; the refusal returns null.
  EXPECT_EQ(SelectObject(two, bmp), nullptr) << "one bitmap in two contexts";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(DeleteObject(bmp)) << "a selected bitmap was freed";
  // Swapping the stock bitmap back into one returns bmp and ends its selection there.
  EXPECT_EQ(SelectObject(one, stock), bmp);
  EXPECT_EQ(SelectObject(two, bmp), stock) << "a bitmap given back can be selected elsewhere";
  // two still holds bmp, and deleting the context releases it, so the DeleteObject below succeeds.
  EXPECT_TRUE(DeleteDC(two)) << "deleting the context lets the bitmap go";
  EXPECT_TRUE(DeleteObject(bmp));
  EXPECT_FALSE(DeleteObject(bmp)) << "freed twice";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(DeleteObject(stock)) << "the stock bitmap is never freed, and deleting it is harmless";
  EXPECT_EQ(ReleaseDC(nullptr, one), 0) << "a memory context is not given back with ReleaseDC";
  EXPECT_TRUE(DeleteDC(one));
  EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x10)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  HDC screen = GetDC(nullptr);
  EXPECT_FALSE(DeleteDC(screen)) << "the screen context is given back with ReleaseDC";
  EXPECT_EQ(SelectObject(screen, stock), nullptr) << "nothing is selected into the screen";
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  EXPECT_EQ(quv::testing::LiveGdiObjects(), before);
}

TEST(Gdi, EveryCallCanBeMadeToFail) {
  auto info = Info(1, 1);
  // Setup objects are made before arming, so only the named call sees the failure; a failed call
  // returns null, zero or FALSE.
  const char* names[] = {"GetDC", "ReleaseDC", "CreateDIBSection", "CreateCompatibleDC", "SelectObject",
                         "DeleteDC", "DeleteObject"};
  for (const char* name : names) {
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    quv::testing::FailNext(name, ERROR_GEN_FAILURE);
    SetLastError(0);
    bool failed = false;
    std::string n = name;
    if (n == "GetDC") failed = !GetDC(nullptr);
    if (n == "ReleaseDC") failed = !ReleaseDC(nullptr, screen);
    if (n == "CreateDIBSection") failed = !CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    if (n == "CreateCompatibleDC") failed = !CreateCompatibleDC(nullptr);
    if (n == "SelectObject") failed = !SelectObject(mem, bmp);
    if (n == "DeleteDC") failed = !DeleteDC(mem);
    if (n == "DeleteObject") failed = !DeleteObject(bmp);
    EXPECT_TRUE(failed) << name;
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE) << name;
    // Disarms before cleanup so the cleanup calls are not failed; their results are not checked.
    quv::testing::Reset();
    ReleaseDC(nullptr, screen);
    DeleteDC(mem);
    DeleteObject(bmp);
  }
}

}  // namespace
