// quvprint image: prints a PNG picture, one pixel per printer dot.
#include <QuvPrinterLib.h>
#include <png.h>
#include <quvplatform/gdi.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <iostream>
#include <vector>

#include "quvprint.h"

namespace {

using quvprint::Context;
using quvprint::Usage;

// A memory device context holding the picture, freed with it.
class PictureDC {
 public:
  // 40 is the size of BITMAPINFOHEADER. The negative height makes the bitmap top-down so its row 0
  // comes first in memory, as in the PNG. At 32 bits per pixel rows need no padding, so pixel i
  // sits at bits + 4*i.
  PictureDC(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader = {40, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};  // top-down, like the PNG
    void* bits = nullptr;
    bmp_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc_ = CreateCompatibleDC(nullptr);
    if (!bmp_ || !dc_ || !SelectObject(dc_, bmp_)) throw std::runtime_error("no memory for the picture");
    bits_ = static_cast<uint8_t*>(bits);
  }
  // The DC is deleted before the bitmap that is still selected into it.
  ~PictureDC() {
    if (dc_) DeleteDC(dc_);
    if (bmp_) DeleteObject(bmp_);
  }
  // A copy would free the same handles a second time.
  PictureDC(const PictureDC&) = delete;
  PictureDC& operator=(const PictureDC&) = delete;
  HDC dc() const { return dc_; }
  uint8_t* bits() const { return bits_; }

 private:
  HBITMAP bmp_ = nullptr;
  HDC dc_ = nullptr;
  uint8_t* bits_ = nullptr;
};

// Reads a PNG of any colour type into a 32-bit device context. Transparent parts are laid on
// white paper, so they print nothing.
std::unique_ptr<PictureDC> LoadPng(const std::string& file, int& width, int& height) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, file.c_str()))
    throw std::runtime_error(file + ": " + img.message);
  // Keeps both sizes within int for the casts below and for PictureDC.
  if (img.width > 0x7FFFFFFF || img.height > 0x7FFFFFFF) {
    png_image_free(&img);
    throw std::runtime_error(file + ": picture too large");
  }
  // With a format that has no alpha, finish_read composes transparent pixels over the background
  // colour given to it, here white.
  img.format = PNG_FORMAT_BGR;
  // PNG_IMAGE_SIZE depends on img.format, so it must come after the format is set; for BGR it is 3
  // * width * height bytes, with rows packed because the stride passed is 0.
  std::vector<png_byte> bgr(PNG_IMAGE_SIZE(img));
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&img, &white, bgr.data(), 0, nullptr)) throw std::runtime_error(file + ": " + img.message);
  width = static_cast<int>(img.width);
  height = static_cast<int>(img.height);
  auto pic = std::make_unique<PictureDC>(width, height);
  uint8_t* out = pic->bits();
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Both buffers are packed, 3 and 4 bytes per pixel, so a single index i converts every row; the
  // fourth byte of each slot is left as the section holds it.
  for (size_t i = 0; i < pixels; ++i) std::memcpy(out + 4 * i, bgr.data() + 3 * i, 3);
  return pic;
}

int Image(Context& c) {
  bool lines = false, bands = false;
  std::optional<std::string> file;
  // Options are parsed by hand: an unknown "--" word is a usage error, and the first other word is
  // the picture.
  for (const auto& a : c.args) {
    if (a == "--raster-lines") lines = true;
    else if (a == "--bit-image") bands = true;
    else if (a.rfind("--", 0) == 0) throw Usage("unknown option " + a);
    else if (file) throw Usage("one picture at a time");
    else file = a;
  }
  if (!file) throw Usage("a picture file is needed");
  if (lines && bands) throw Usage("give at most one of --raster-lines and --bit-image");
  // Printer() is called before the PNG is read, so a missing --printer is reported without opening
  // the file.
  const std::string& printer = c.Printer();
  int width = 0, height = 0;
  auto pic = LoadPng(*file, width, height);
  // --bit-image selects QuvBitImagePrint; otherwise QuvImagePrint receives 0 for --raster-lines
  // and 1 by default, which the usage text describes as one raster command for the whole picture.
  int32_t job = 0;
  int32_t r = bands ? QuvBitImagePrint(printer.c_str(), pic->dc(), width, height, &job)
                    : QuvImagePrint(printer.c_str(), pic->dc(), width, height, lines ? 0 : 1, &job);
  if (r != QUV_OK) return quvprint::ReportFailure(bands ? "QuvBitImagePrint" : "QuvImagePrint", r);
  std::cout << "job " << job << "\n";
  return 0;
}
QUVPRINT_COMMAND("image", "--printer NAME image FILE.png [--raster-lines | --bit-image]   "
                          "(default: one raster command for the whole picture)",
                 Image);

}  // namespace
