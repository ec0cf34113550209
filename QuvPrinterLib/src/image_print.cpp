// QuvImagePrint, QuvBitImagePrint and their ANSI forms: a picture drawn into a device context
// becomes ESC 'b' raster lines or ESC '*' '#' 24-dot bands, one pixel per dot.
//
// Every piece of the stream goes to the spooler in a WritePrinter call of its own (a header, each
// data byte, a feed), which is what the printer family's spooler path has always received; the
// spooler buffers, so this costs no system call per byte.
#include <QuvPrinterLib.h>
#include <quvplatform/gdi.h>
#include <quvplatform/winspool.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ansi.h"
#include "document_table.h"
#include "print_target.h"

namespace quv::lib {
namespace {

// Beyond these the counts no longer fit the command bytes and the printer would take picture
// data for commands.
constexpr int32_t kMaxRasterWidth = 2040;       // 255 bytes per line
constexpr int32_t kMaxRasterLines = 65535;      // whole-picture line count in two bytes
constexpr int32_t kMaxBitImageWidth = 65535;    // column count in two bytes

constexpr uint8_t kFeed[3] = {0x1B, 0x4A, 0x00};  // ESC 'J' 0

// Dark prints a dot: integer brightness (r + g + b) / 3 of 139 or less, that is r + g + b < 420.
// The caller's picture, copied into a bottom-up 32-bit section of our own so that its pixels can
// be read whatever surface the caller drew on. Releases the context, then the section.
class PictureCopy {
 public:
  PictureCopy() = default;
  PictureCopy(const PictureCopy&) = delete;
  PictureCopy& operator=(const PictureCopy&) = delete;
  ~PictureCopy() {
    if (mem_) DeleteDC(mem_);
    if (section_) DeleteObject(section_);
  }

  // QUV_OK, or QUV_ERR_NO_MEMORY when no surface could be made or the copy failed.
  int32_t Make(HDC source, int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
    HDC screen = GetDC(nullptr);
    if (!screen) return QUV_ERR_NO_MEMORY;
    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // positive: bottom-up
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    section_ = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section_) {
      ReleaseDC(nullptr, screen);
      return QUV_ERR_NO_MEMORY;
    }
    bits_ = static_cast<const uint8_t*>(bits);
    mem_ = CreateCompatibleDC(screen);
    bool selected = mem_ && SelectObject(mem_, section_);
    ReleaseDC(nullptr, screen);
    // A copy that did not happen would leave the section black and print a solid block while
    // reporting success, so it is a failure here.
    if (!selected || !BitBlt(mem_, 0, 0, width, height, source, 0, 0, SRCCOPY)) return QUV_ERR_NO_MEMORY;
    return QUV_OK;
  }

  // The 4-byte pixels of picture row r, 0 being the top row (the last row in memory).
  const uint8_t* Row(int32_t r) const {
    return bits_ + static_cast<size_t>(height_ - 1 - r) * static_cast<size_t>(width_) * 4;
  }

 private:
  HDC mem_ = nullptr;
  HBITMAP section_ = nullptr;
  const uint8_t* bits_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
};


// The dot rule for a whole row at once: 1 for a dark pixel. Written as a plain loop over bytes
// so the compiler turns it into vector code.
void DarkFlags(const uint8_t* pixels, size_t width, uint8_t* out) {
  for (size_t x = 0; x < width; ++x)
    out[x] = (unsigned{pixels[4 * x]} + pixels[4 * x + 1] + pixels[4 * x + 2]) < 420 ? 1 : 0;
}

// One raster line from its dark flags (padded with zeros to a multiple of 8): 8 pixels per byte,
// leftmost in bit 7, a short last byte padded with 0 bits. The multiplication gathers the low
// bits of eight flag bytes into one byte, the first flag in bit 7.
void PackLine(const uint8_t* flags, size_t bytes, uint8_t* out) {
  for (size_t i = 0; i < bytes; ++i) {
    uint64_t v;
    std::memcpy(&v, flags + 8 * i, 8);
    out[i] = static_cast<uint8_t>((v * 0x8040201008040201ULL) >> 56);
  }
}

bool SendRaster(PrintTarget& t, const PictureCopy& pic, int32_t width, int32_t height, bool whole) {
  const int32_t n = width / 8 + (width % 8 ? 1 : 0);
  uint8_t header[5] = {0x1B, 0x62, static_cast<uint8_t>(n % 256), 1, 0};
  if (whole) {
    header[3] = static_cast<uint8_t>(height % 256);
    header[4] = static_cast<uint8_t>((height / 256) % 256);
    if (!t.Write(header, 5)) return false;
  }
  std::vector<uint8_t> flags(static_cast<size_t>(n) * 8, 0);
  std::vector<uint8_t> line(static_cast<size_t>(n));
  for (int32_t r = 0; r < height; ++r) {
    DarkFlags(pic.Row(r), static_cast<size_t>(width), flags.data());
    PackLine(flags.data(), line.size(), line.data());
    if (!whole && !t.Write(header, 5)) return false;
    for (uint8_t b : line)
      if (!t.WriteByte(b)) return false;
    if (!whole && !t.Write(kFeed, 3)) return false;
  }
  return !whole || t.Write(kFeed, 3);
}

// The band buffer holds one byte per pixel of 24 rows: 0 dark, 1 light, 255 never filled (light).
// `columns` is scratch for the three bytes of every column, gathered row by row (which reads the
// buffer in order) before they are sent column by column.
bool SendBand(PrintTarget& t, uint8_t* band, uint8_t* columns, int32_t width) {
  const size_t w = static_cast<size_t>(width);
  const uint8_t header[5] = {0x1B, 0x2A, 0x23, static_cast<uint8_t>(width % 256),
                             static_cast<uint8_t>((width / 256) % 256)};
  if (!t.Write(header, 5)) return false;
  std::memset(columns, 0, 3 * w);
  for (size_t b = 0; b < 3; ++b) {
    uint8_t* out = columns + b * w;
    for (size_t k = 0; k < 8; ++k) {
      const uint8_t* row = band + (8 * b + k) * w;
      const uint8_t bit = static_cast<uint8_t>(0x80u >> k);
      for (size_t c = 0; c < w; ++c) out[c] |= row[c] == 0 ? bit : 0;
    }
  }
  for (size_t c = 0; c < w; ++c)
    for (size_t b = 0; b < 3; ++b)
      if (!t.WriteByte(columns[b * w + c])) return false;
  if (!t.Write(kFeed, 3)) return false;
  std::memset(band, 255, w * 24);
  return true;
}

bool SendBands(PrintTarget& t, const PictureCopy& pic, uint8_t* band, uint8_t* columns, int32_t width, int32_t height) {
  const size_t w = static_cast<size_t>(width);
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* px = pic.Row(r);
    uint8_t* dst = band + static_cast<size_t>(r % 24) * w;
    for (size_t x = 0; x < w; ++x)
      dst[x] = (unsigned{px[4 * x]} + px[4 * x + 1] + px[4 * x + 2]) < 420 ? 0 : 1;
    if (r % 24 == 23 && !SendBand(t, band, columns, width)) return false;
  }
  return height % 24 == 0 || SendBand(t, band, columns, width);
}

enum class Kind { Raster, Bands };

int32_t Print(Kind kind, const char16_t* name, HDC dc, int32_t width, int32_t height, bool whole,
              int32_t* jobId) {
  if (!dc) return QUV_ERR_NULL_DC;
  if (width <= 0 || height <= 0) return QUV_ERR_SIZE;
  if (kind == Kind::Raster && (width > kMaxRasterWidth || (whole && height > kMaxRasterLines)))
    return QUV_ERR_SIZE;
  if (kind == Kind::Bands && width > kMaxBitImageWidth) return QUV_ERR_SIZE;

  PictureCopy picture;
  if (int32_t r = picture.Make(dc, width, height); r != QUV_OK) return r;
  PrintTarget target;
  if (int32_t r = target.Choose(name, u"QuvImagePrint Doc"); r != QUV_OK) return r;

  bool sent = false;
  if (kind == Kind::Raster) {
    sent = SendRaster(target, picture, width, height, whole);
  } else {
    const size_t bytes = static_cast<size_t>(width) * 24;
    std::unique_ptr<uint8_t[]> band(new (std::nothrow) uint8_t[bytes]);
    std::unique_ptr<uint8_t[]> columns(new (std::nothrow) uint8_t[static_cast<size_t>(width) * 3]);
    if (!band || !columns) return QUV_ERR_NO_MEMORY;
    std::memset(band.get(), 255, bytes);
    sent = SendBands(target, picture, band.get(), columns.get(), width, height);
  }
  if (!sent) return QUV_ERR_WRITE;
  target.Complete();
  if (jobId) *jobId = target.JobId();
  return QUV_OK;
}

// No exception leaves the library: the small line buffers are the only allocations that throw,
// and everything acquired by then is released (a document of our own cancelled) on the way out.
int32_t PrintPicture(Kind kind, const char16_t* name, HDC dc, int32_t width, int32_t height, bool whole,
                     int32_t* jobId) {
  try {
    return Print(kind, name, dc, width, height, whole, jobId);
  } catch (const std::bad_alloc&) {
    return QUV_ERR_NO_MEMORY;
  }
}

}  // namespace
}  // namespace quv::lib

using namespace quv::lib;

extern "C" {

int32_t QuvImagePrintW(const char16_t* printerName, HDC dc, int32_t width, int32_t height, int32_t mode,
                       int32_t* jobId) {
  EnsureThreadTable();
  return PrintPicture(Kind::Raster, printerName, dc, width, height, mode != 0, jobId);
}

int32_t QuvBitImagePrintW(const char16_t* printerName, HDC dc, int32_t width, int32_t height, int32_t* jobId) {
  EnsureThreadTable();
  return PrintPicture(Kind::Bands, printerName, dc, width, height, false, jobId);
}

int32_t QuvImagePrint(const char* printerName, HDC dc, int32_t width, int32_t height, int32_t mode,
                      int32_t* jobId) {
  return WithWideName(printerName,
                      [&](const char16_t* w) { return QuvImagePrintW(w, dc, width, height, mode, jobId); });
}

int32_t QuvBitImagePrint(const char* printerName, HDC dc, int32_t width, int32_t height, int32_t* jobId) {
  return WithWideName(printerName, [&](const char16_t* w) { return QuvBitImagePrintW(w, dc, width, height, jobId); });
}

}  // extern "C"
