// The preview printer: what a QUV printer would put on paper, as a picture.
//
// Render() reads a job's bytes the way the printer family reads them and marks the dots on a strip
// of paper; WritePng() saves the strip. A printer whose port is "preview:DIR" gets each delivered
// job rendered to DIR/<job id>.png (see spool_admin.h), and `quvctl job render` renders any job
// that is kept.
//
// How the bytes are read. The paper is as wide as its widest content and grows downwards; a
// "line" of text and bit images is 24 dots high and starts at the current paper position.
//   ESC 'b' n L H     raster: L + 256 H lines of n bytes follow; each line is printed at once,
//                     8 dots per byte (bit 7 leftmost, bit set = dot), and the paper moves one dot
//                     row per line. A line of text or bit images still waiting is printed first.
//   ESC '*' '#' nL nH bit image: nL + 256 nH columns of 3 bytes follow (24 dots, bit 7 of the
//                     first byte at the top); the image joins the current line at the current
//                     position, which moves right by the column count.
//   ESC 'J' n         prints the current line (if anything waits on it, the paper moves 24 dots)
//                     and then feeds n dot rows more.
//   LF (0x0A)         prints the current line and moves the paper 24 dots (a blank line when
//                     nothing waits).
//   CR (0x0D)         returns to the start of the current line.
//   0x20..0x7E        a character, 12 x 24 dots, in the preview font (DejaVu Sans Mono, or the
//                     TrueType file named by $QUV_PREVIEW_FONT; a hollow box when none loads).
// Whatever else is in the data is listed, never silently dropped: other ESC sequences (the ESC
// and the byte after it), other control bytes and bytes 0x80..0xFF, runs of them as one entry;
// and a command whose data is cut short (the dots that did arrive are drawn). A line still
// waiting at the end of the data is printed.
#ifndef QUVPLATFORM_PREVIEW_H
#define QUVPLATFORM_PREVIEW_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

namespace quv::preview {

// A strip of paper: width x height dots, row by row from the top, 1 = a dot.
struct Paper {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> dots;
  bool Dot(int x, int y) const { return dots[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] != 0; }
};

// Bytes the preview did not understand: where they are, how many, and why.
struct Unknown {
  size_t offset = 0;
  size_t length = 0;
  std::string reason;
};

struct Rendering {
  Paper paper;
  std::vector<Unknown> unknown;
};

QUV_API Rendering Render(std::string_view data);

// "offset 12, 2 bytes (1B 40): unknown command ESC '@'"; long runs show their first bytes.
QUV_API std::string Describe(const Unknown& u, std::string_view data);

// Writes the paper as a greyscale PNG (white paper, black dots); an empty strip is one white
// pixel. The file is replaced whole or not at all. Throws quv::spool::Error on failure.
QUV_API void WritePng(const Paper& paper, const std::filesystem::path& file);

}  // namespace quv::preview

#endif
