// Linux implementation of the drawing surfaces: memory device contexts and 32-bit DIB sections.
//
// There is no display here, so every surface is a pixel buffer in memory. Which bitmap a context
// holds (and which context holds a bitmap) is guarded by one mutex; pixels are not, as on the
// platform, where drawing into one bitmap from two threads at once is the application's affair.
#include "quvplatform/gdi.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "handles.h"
#include "quvplatform/kernel.h"
#include "quvplatform/testing.h"

namespace {

struct Surface {
  int width = 0;
  int height = 0;
  bool bottomUp = false;
  size_t stride = 0;
  uint8_t* pixels = nullptr;
  size_t mapped = 0;  // bytes mapped for a large surface; 0 when pixels came from calloc
  ~Surface() {
    if (mapped) munmap(pixels, mapped);
    else std::free(pixels);
  }

  uint8_t* Row(int logicalRow) const {
    size_t r = static_cast<size_t>(bottomUp ? height - 1 - logicalRow : logicalRow);
    return pixels + r * stride;
  }
};

enum class Kind { ScreenDC, MemoryDC, Bitmap };

struct GdiObject {
  Kind kind;
  // Memory contexts: the bitmap selected into it. Bitmaps: the context holding it.
  HANDLE partner = nullptr;
  bool stock = false;
  std::shared_ptr<Surface> surface;  // bitmaps only
};

quv::internal::HandleTable<GdiObject>& Objects() {
  static auto* t = new quv::internal::HandleTable<GdiObject>(0x06000000);
  return *t;
}

std::mutex& SelectionMutex() {
  static auto* m = new std::mutex;
  return *m;
}

// The 1 x 1 bitmap every new memory context starts with; shared by all of them, never freed.
HANDLE StockBitmap() {
  static HANDLE h = [] {
    auto s = std::make_shared<Surface>();
    s->width = s->height = 1;
    s->stride = 4;
    s->pixels = static_cast<uint8_t*>(std::calloc(1, 4));
    auto obj = std::make_shared<GdiObject>(GdiObject{Kind::Bitmap, nullptr, true, s});
    return Objects().Add(obj);
  }();
  return h;
}

// Pixels start black (zero). A large section is mapped in huge pages where the kernel offers
// them and populated at once: a picture is usually filled right after it is made, and taking
// that as thousands of single page faults costs more than the copy itself.
bool Allocate(Surface& s, size_t bytes) {
  constexpr size_t kLarge = size_t{4} << 20;
  if (bytes < kLarge) {
    s.pixels = static_cast<uint8_t*>(std::calloc(1, bytes ? bytes : 1));
    return s.pixels != nullptr;
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  madvise(p, bytes, MADV_HUGEPAGE);
  madvise(p, bytes, MADV_POPULATE_WRITE);  // a hint: without it the pages come on first touch
  s.pixels = static_cast<uint8_t*>(p);
  s.mapped = bytes;
  return true;
}

template <class T>
T Fail(DWORD error, T value) {
  SetLastError(error);
  return value;
}

std::optional<DWORD> Injected(const char* name) { return quv::testing::ShouldFail(name); }

}  // namespace

extern "C" {

HDC GetDC(HWND hwnd) {
  if (auto e = Injected("GetDC")) return Fail<HDC>(*e, nullptr);
  if (hwnd) return Fail<HDC>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  return static_cast<HDC>(Objects().Add(std::make_shared<GdiObject>(GdiObject{Kind::ScreenDC})));
}

int ReleaseDC(HWND, HDC hdc) {
  if (auto e = Injected("ReleaseDC")) return Fail(*e, 0);
  auto obj = Objects().Get(hdc);
  if (!obj || obj->kind != Kind::ScreenDC) return Fail(ERROR_INVALID_HANDLE, 0);
  Objects().Remove(hdc);
  return 1;
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                         DWORD offset) {
  if (ppvBits) *ppvBits = nullptr;
  if (auto e = Injected("CreateDIBSection")) return Fail<HBITMAP>(*e, nullptr);
  if (hdc) {
    auto dc = Objects().Get(hdc);
    if (!dc || dc->kind == Kind::Bitmap) return Fail<HBITMAP>(ERROR_INVALID_HANDLE, nullptr);
  }
  if (!pbmi || usage != DIB_RGB_COLORS || hSection || offset != 0)
    return Fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
  const BITMAPINFOHEADER& h = pbmi->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1 ||
      h.biBitCount != 32 || h.biCompression != BI_RGB || h.biHeight == INT32_MIN)
    return Fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
  auto s = std::make_shared<Surface>();
  s->width = h.biWidth;
  s->height = h.biHeight > 0 ? h.biHeight : -h.biHeight;
  s->bottomUp = h.biHeight > 0;
  s->stride = static_cast<size_t>(s->width) * 4;
  size_t bytes = 0;
  if (__builtin_mul_overflow(s->stride, static_cast<size_t>(s->height), &bytes))
    return Fail<HBITMAP>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  if (!Allocate(*s, bytes)) return Fail<HBITMAP>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  void* bits = s->pixels;
  HANDLE handle = Objects().Add(std::make_shared<GdiObject>(GdiObject{Kind::Bitmap, nullptr, false, s}));
  if (ppvBits) *ppvBits = bits;
  return static_cast<HBITMAP>(handle);
}

HDC CreateCompatibleDC(HDC hdc) {
  if (auto e = Injected("CreateCompatibleDC")) return Fail<HDC>(*e, nullptr);
  if (hdc) {
    auto dc = Objects().Get(hdc);
    if (!dc || dc->kind == Kind::Bitmap) return Fail<HDC>(ERROR_INVALID_HANDLE, nullptr);
  }
  HANDLE stock = StockBitmap();
  return static_cast<HDC>(Objects().Add(std::make_shared<GdiObject>(GdiObject{Kind::MemoryDC, stock})));
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
  if (auto e = Injected("SelectObject")) return Fail<HGDIOBJ>(*e, nullptr);
  std::lock_guard lock(SelectionMutex());
  auto dc = Objects().Get(hdc);
  auto bmp = Objects().Get(obj);
  if (!dc || !bmp || dc->kind == Kind::Bitmap || bmp->kind != Kind::Bitmap)
    return Fail<HGDIOBJ>(ERROR_INVALID_HANDLE, nullptr);
  if (dc->kind == Kind::ScreenDC) return Fail<HGDIOBJ>(ERROR_INVALID_PARAMETER, nullptr);
  HGDIOBJ previous = dc->partner;
  if (previous == obj) return previous;
  if (!bmp->stock && bmp->partner) return Fail<HGDIOBJ>(ERROR_INVALID_PARAMETER, nullptr);
  if (auto old = Objects().Get(previous); old && !old->stock) old->partner = nullptr;
  if (!bmp->stock) bmp->partner = hdc;
  dc->partner = obj;
  return previous;
}

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int xSrc, int ySrc, DWORD rop) {
  if (auto e = Injected("BitBlt")) return Fail(*e, FALSE);
  std::shared_ptr<Surface> to, from;
  {
    std::lock_guard lock(SelectionMutex());
    auto d = Objects().Get(dst);
    auto s = Objects().Get(src);
    if (!d || !s || d->kind == Kind::Bitmap || s->kind == Kind::Bitmap) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (d->kind == Kind::ScreenDC || s->kind == Kind::ScreenDC) return Fail(ERROR_NOT_SUPPORTED, FALSE);
    if (auto b = Objects().Get(d->partner)) to = b->surface;
    if (auto b = Objects().Get(s->partner)) from = b->surface;
    if (!to || !from) return Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (rop != SRCCOPY) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Clip in 64 bits: coordinates near the int limits must not wrap into the surfaces.
  int64_t left = std::max<int64_t>({0, -int64_t{x}, -int64_t{xSrc}});
  int64_t right = std::min<int64_t>({cx, int64_t{to->width} - x, int64_t{from->width} - xSrc});
  int64_t top = std::max<int64_t>({0, -int64_t{y}, -int64_t{ySrc}});
  int64_t bottom = std::min<int64_t>({cy, int64_t{to->height} - y, int64_t{from->height} - ySrc});
  if (right <= left || bottom <= top) return TRUE;
  size_t bytes = static_cast<size_t>(right - left) * 4;
  auto copyRow = [&](int64_t r) {
    std::memmove(to->Row(static_cast<int>(y + r)) + (x + left) * 4,
                 from->Row(static_cast<int>(ySrc + r)) + (xSrc + left) * 4, bytes);
  };
  // Within one surface, walk the rows so that none is overwritten before it is read.
  if (to == from && y > ySrc) {
    for (int64_t r = bottom - 1; r >= top; --r) copyRow(r);
  } else {
    for (int64_t r = top; r < bottom; ++r) copyRow(r);
  }
  return TRUE;
}

BOOL DeleteDC(HDC hdc) {
  if (auto e = Injected("DeleteDC")) return Fail(*e, FALSE);
  std::lock_guard lock(SelectionMutex());
  auto dc = Objects().Get(hdc);
  if (!dc || dc->kind != Kind::MemoryDC) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (auto b = Objects().Get(dc->partner); b && !b->stock) b->partner = nullptr;
  Objects().Remove(hdc);
  return TRUE;
}

BOOL DeleteObject(HGDIOBJ obj) {
  if (auto e = Injected("DeleteObject")) return Fail(*e, FALSE);
  std::lock_guard lock(SelectionMutex());
  auto b = Objects().Get(obj);
  if (!b || b->kind != Kind::Bitmap) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (b->stock) return TRUE;
  if (b->partner) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  Objects().Remove(obj);
  return TRUE;
}

}  // extern "C"

namespace quv::testing {
size_t LiveGdiObjects() {
  StockBitmap();
  return Objects().Size() - 1;
}
}  // namespace quv::testing
