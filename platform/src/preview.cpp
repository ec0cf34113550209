// The preview renderer: a job's bytes read as the printer family reads them (see preview.h).
#include "quvplatform/preview.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "quvplatform/spool_admin.h"

namespace quv::preview {
namespace {

// A text line is 24 dot rows high and a character cell 12 dots wide; line feeds, glyphs and the
// 24-dot image columns all rely on these sizes.
constexpr int kLineHeight = 24;
constexpr int kCellWidth = 12;

// Glyphs of the printable ASCII characters, 12 x 24 dots each, made once per process.
class Font {
 public:
  // Made on the first call; the static initialisation runs once even when threads race, and the
  // font is never destroyed.
  static const Font& Get() {
    static const Font* f = new Font;
    return *f;
  }
  // c must be printable ASCII 0x20-0x7E, because the cell index is c - 0x20 over 95 cells.
  bool Dot(unsigned char c, int x, int y) const {
    return cells_[c - 0x20][static_cast<size_t>(y * kCellWidth + x)] != 0;
  }

 private:
  Font() {
    for (auto& cell : cells_) cell.fill(0);
    if (!Load()) {
      // A hollow box for every character except the space, so text still shows where it is.
      for (int c = 1; c < 95; ++c)
        for (int y = 4; y < 20; ++y)
          for (int x = 2; x < 10; ++x)
            cells_[c][static_cast<size_t>(y * kCellWidth + x)] = (y == 4 || y == 19 || x == 2 || x == 9);
    }
  }

  // Renders each glyph at 20 pixels and copies its dots into the cell, dropping dots outside 12 x
  // 24. A glyph that fails to load stays blank. False comes back only when the library, the face
  // or the size cannot be set, and then the constructor draws boxes instead.
  bool Load() {
    const char* env = std::getenv("QUV_PREVIEW_FONT");
    const char* path = env && *env ? env : "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return false;
    FT_Face face = nullptr;
    bool ok = FT_New_Face(lib, path, 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, 20) == 0;
    for (int c = 0x21; ok && c < 0x7F; ++c) {
      if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) continue;
      const FT_Bitmap& bm = face->glyph->bitmap;
      // Baseline at row 18 of the 24-row cell leaves room for descenders.
      int top = 18 - face->glyph->bitmap_top;
      int left = face->glyph->bitmap_left;
      for (unsigned row = 0; row < bm.rows; ++row) {
        for (unsigned col = 0; col < bm.width; ++col) {
          const unsigned char* line = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
          // Monochrome bitmaps pack eight pixels per byte, leftmost in the top bit; in any other
          // mode a pixel counts as a dot from grey level 128.
          bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO ? (line[col / 8] >> (7 - col % 8)) & 1 : line[col] >= 128;
          int x = left + static_cast<int>(col), y = top + static_cast<int>(row);
          if (on && x >= 0 && x < kCellWidth && y >= 0 && y < kLineHeight)
            cells_[c - 0x20][static_cast<size_t>(y * kCellWidth + x)] = 1;
        }
      }
    }
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return ok;
  }

  std::array<std::array<uint8_t, kCellWidth * kLineHeight>, 95> cells_;
};

// Paper that grows to the right and downwards as dots are put on it.
class Canvas {
 public:
  // Rows are ragged: each holds only as many dots as its rightmost one needs, while width_ tracks
  // the widest extent asked for.
  void Touch(int width, int bottom) {
    width_ = std::max(width_, width);
    if (bottom > static_cast<int>(rows_.size())) rows_.resize(static_cast<size_t>(bottom));
  }
  void Dot(int x, int y) {
    Touch(x + 1, y + 1);
    auto& row = rows_[static_cast<size_t>(y)];
    if (static_cast<int>(row.size()) <= x) row.resize(static_cast<size_t>(x) + 1, 0);
    row[static_cast<size_t>(x)] = 1;
  }
  // Pads every row to the common width in one row-major array, with at least height rows.
  Paper Take(int height) {
    Touch(0, height);
    Paper p;
    p.width = width_;
    p.height = static_cast<int>(rows_.size());
    p.dots.assign(static_cast<size_t>(p.width) * static_cast<size_t>(p.height), 0);
    for (size_t y = 0; y < rows_.size(); ++y)
      std::copy(rows_[y].begin(), rows_[y].end(), p.dots.begin() + static_cast<ptrdiff_t>(y * static_cast<size_t>(p.width)));
    return p;
  }

 private:
  int width_ = 0;
  std::vector<std::vector<uint8_t>> rows_;
};

std::string HexBytes(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", c);
    out += buf;
  }
  return out;
}

std::string CommandName(unsigned char c) {
  if (c >= 0x20 && c < 0x7F) return std::string("ESC '") + static_cast<char>(c) + "'";
  char buf[16];
  std::snprintf(buf, sizeof buf, "ESC 0x%02X", c);
  return buf;
}

class Reader {
 public:
  explicit Reader(std::string_view data) : d_(data) {}

  // A line feed always moves down 24 rows, even on a blank line. A carriage return only returns to
  // the left edge, so later text overprints. A run of other control or high bytes is reported as
  // one span. At the end any waiting line is counted, so "AB" with no line feed gives paper 24
  // wide and 24 high.
  Rendering Run() {
    while (pos_ < d_.size()) {
      unsigned char c = Byte(pos_);
      if (c == 0x1B) {
        Escape();
      } else if (c == 0x0A) {
        lineWaits_ = false;  // the line (or a blank one) takes the 24 rows the paper moves
        x_ = 0;
        y_ += kLineHeight;
        ++pos_;
      } else if (c == 0x0D) {
        x_ = 0;
        ++pos_;
      } else if (c >= 0x20 && c < 0x7F) {
        Character(c);
        ++pos_;
      } else {
        size_t start = pos_;
        while (pos_ < d_.size() && Stray(Byte(pos_))) ++pos_;
        Note(start, pos_ - start, "bytes that are neither text nor a command");
      }
    }
    NextLine(0);
    Rendering r;
    r.paper = canvas_.Take(y_);
    r.unknown = std::move(unknown_);
    return r;
  }

 private:
  static bool Stray(unsigned char c) { return c != 0x1B && c != 0x0A && c != 0x0D && (c < 0x20 || c >= 0x7F); }
  unsigned char Byte(size_t i) const { return static_cast<unsigned char>(d_[i]); }
  void Note(size_t offset, size_t length, std::string reason) { unknown_.push_back({offset, length, std::move(reason)}); }

  // Prints the waiting line, if any, then feeds `extra` dot rows.
  void NextLine(int extra) {
    if (lineWaits_) y_ += kLineHeight;
    lineWaits_ = false;
    x_ = 0;
    y_ += extra;
  }

  void Character(unsigned char c) {
    const Font& f = Font::Get();
    canvas_.Touch(x_ + kCellWidth, y_ + kLineHeight);
    for (int y = 0; y < kLineHeight; ++y)
      for (int x = 0; x < kCellWidth; ++x)
        if (f.Dot(c, x, y)) canvas_.Dot(x_ + x, y_ + y);
    x_ += kCellWidth;
    lineWaits_ = true;
  }

  // ESC J takes one argument byte of dot rows. ESC '*' is handled only when followed by '#'. Any
  // other command is noted as two unknown bytes and skipped, so its arguments are read as ordinary
  // data.
  void Escape() {
    size_t start = pos_;
    size_t left = d_.size() - pos_;
    if (left < 2) {
      Note(start, left, "ESC at the end of the data");
      pos_ = d_.size();
      return;
    }
    unsigned char cmd = Byte(pos_ + 1);
    if (cmd == 'b') return Raster(start);
    if (cmd == 'J') {
      if (left < 3) return Truncated(start, 3, "ESC 'J'");
      NextLine(Byte(pos_ + 2));
      pos_ += 3;
      return;
    }
    if (cmd == '*' && left >= 3 && Byte(pos_ + 2) == '#') return BitImage(start);
    if (cmd == '*' && left < 3) return Truncated(start, 3, "ESC '*'");
    Note(start, 2, "unknown command " + CommandName(cmd));
    pos_ += 2;
  }

  void Truncated(size_t start, size_t needed, const std::string& what) {
    Note(start, d_.size() - start,
         what + " cut short: " + std::to_string(needed) + " bytes needed, " + std::to_string(d_.size() - start) +
             " present");
    pos_ = d_.size();
  }

  // ESC b n lo hi announces lo + 256 * hi lines of n bytes, one dot row each, drawn from the left
  // edge after any waiting line. Bit 7 is the leftmost dot. With n = 2, 3 lines and 4 data bytes,
  // full = min(3, 4 / 2) = 2 rows are drawn and the rest is reported. With n = 0, only the
  // announced rows are fed.
  void Raster(size_t start) {
    if (d_.size() - start < 5) return Truncated(start, 5, "ESC 'b'");
    NextLine(0);
    const size_t n = Byte(start + 2);
    const size_t lines = Byte(start + 3) + 256u * Byte(start + 4);
    const size_t have = d_.size() - start - 5;
    const size_t full = n == 0 ? lines : std::min(lines, have / n);
    pos_ = start + 5;
    canvas_.Touch(static_cast<int>(n * 8), y_ + static_cast<int>(full));
    for (size_t l = 0; l < full; ++l, ++y_) {
      for (size_t i = 0; i < n; ++i) {
        unsigned char b = Byte(pos_++);
        for (int k = 0; k < 8; ++k)
          if (b & (0x80 >> k)) canvas_.Dot(static_cast<int>(i * 8) + k, y_);
      }
    }
    if (full < lines) {
      Note(start, d_.size() - start,
           "ESC 'b' cut short: " + std::to_string(lines) + " lines of " + std::to_string(n) + " bytes announced, " +
               std::to_string(full) + " complete");
      pos_ = d_.size();
    }
  }

  // ESC * # lo hi announces lo + 256 * hi columns of three bytes, each drawn as 24 dots from the
  // top down at the current position, so text can follow on the same line. With 10 columns
  // announced and 20 data bytes, 20 / 3 = 6 columns are drawn.
  void BitImage(size_t start) {
    if (d_.size() - start < 5) return Truncated(start, 5, "ESC '*' '#'");
    const size_t columns = Byte(start + 3) + 256u * Byte(start + 4);
    const size_t have = (d_.size() - start - 5) / 3;
    const size_t full = std::min(columns, have);
    pos_ = start + 5;
    canvas_.Touch(x_ + static_cast<int>(full), y_ + kLineHeight);
    for (size_t c = 0; c < full; ++c) {
      for (int b = 0; b < 3; ++b) {
        unsigned char byte = Byte(pos_++);
        for (int k = 0; k < 8; ++k)
          if (byte & (0x80 >> k)) canvas_.Dot(x_ + static_cast<int>(c), y_ + 8 * b + k);
      }
    }
    x_ += static_cast<int>(full);
    lineWaits_ = true;
    if (full < columns) {
      Note(start, d_.size() - start,
           "ESC '*' '#' cut short: " + std::to_string(columns) + " columns announced, " + std::to_string(full) +
               " complete");
      pos_ = d_.size();
    }
  }

  std::string_view d_;
  size_t pos_ = 0;
  int x_ = 0, y_ = 0;
  bool lineWaits_ = false;
  Canvas canvas_;
  std::vector<Unknown> unknown_;
};

}  // namespace

Rendering Render(std::string_view data) { return Reader(data).Run(); }

// Shows at most the first 16 bytes in hex, adding "..." when the span is longer. An offset past
// the data gives no bytes rather than throwing.
std::string Describe(const Unknown& u, std::string_view data) {
  std::string_view bytes = data.substr(std::min(u.offset, data.size()), std::min<size_t>(u.length, 16));
  return "offset " + std::to_string(u.offset) + ", " + std::to_string(u.length) +
         (u.length == 1 ? " byte (" : " bytes (") + HexBytes(bytes) + (u.length > 16 ? " ...): " : "): ") +
         u.reason;
}

// An empty paper still gives a 1 x 1 white image. Dots are grey 0 on a background of 255.
void WritePng(const Paper& paper, const std::filesystem::path& file) {
  const png_uint_32 width = static_cast<png_uint_32>(std::max(paper.width, 1));
  const png_uint_32 height = static_cast<png_uint_32>(std::max(paper.height, 1));
  std::vector<png_byte> grey(static_cast<size_t>(width) * height, 255);
  for (int y = 0; y < paper.height; ++y)
    for (int x = 0; x < paper.width; ++x)
      if (paper.Dot(x, y)) grey[static_cast<size_t>(y) * width + static_cast<size_t>(x)] = 0;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_GRAY;
  // Written beside the target and renamed over it, so a reader never sees half a picture.
  std::filesystem::path tmp = file;
  // The process id in the temporary name keeps two processes that write the same file from sharing
  // one temporary.
  tmp += ".tmp" + std::to_string(getpid());
  if (!png_image_write_to_file(&image, tmp.c_str(), 0, grey.data(), 0, nullptr)) {
    std::string why = image.message;
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    throw spool::Error(ERROR_WRITE_FAULT, file.string() + ": " + why);
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw spool::Error(ERROR_WRITE_FAULT, file.string() + ": " + ec.message());
  }
}

}  // namespace quv::preview
