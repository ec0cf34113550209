/* Draws a picture into a memory device context and prints it.
 *
 *   print_picture PRINTER [raster|lines|bits]
 *
 * raster (the default) sends one raster command for the whole picture, lines one per pixel row,
 * bits 24-dot bit-image bands. Prints the result code and job id. */
#include <QuvPrinterLib.h>
#include <quvplatform/gdi.h>
#include <stdio.h>
#include <string.h>

#define WIDTH 384
#define HEIGHT 120

/* A ring beside a grey ramp: the ramp shows where the printer's dot threshold falls. */
static void Draw(unsigned char* pixels) {
  for (int y = 0; y < HEIGHT; ++y) {
    /* The section is top-down (negative height below), so row 0 in memory is the top row. */
    unsigned char* row = pixels + (size_t)y * WIDTH * 4;
    for (int x = 0; x < WIDTH; ++x) {
      unsigned char grey = 255;
      int dx = x - 60, dy = y - 60;
      int d2 = dx * dx + dy * dy;
      if (d2 <= 55 * 55 && d2 >= 40 * 40) grey = 0;
      if (x >= 140 && y >= 20 && y < 100) grey = (unsigned char)((x - 140) * 255 / (WIDTH - 141));
      row[4 * x + 0] = grey; /* blue */
      row[4 * x + 1] = grey; /* green */
      row[4 * x + 2] = grey; /* red */
      row[4 * x + 3] = 0;    /* unused */
    }
  }
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: print_picture PRINTER [raster|lines|bits]\n");
    return 2;
  }
  const char* mode = argc == 3 ? argv[2] : "raster";

  BITMAPINFO info;
  memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = WIDTH;
  info.bmiHeader.biHeight = -HEIGHT; /* negative: top-down rows */
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = NULL;
  HBITMAP section = CreateDIBSection(NULL, &info, DIB_RGB_COLORS, &bits, NULL, 0);
  HDC dc = CreateCompatibleDC(NULL);
  if (!section || !dc || !SelectObject(dc, section)) {
    fprintf(stderr, "print_picture: no drawing surface\n");
    return 1;
  }
  Draw((unsigned char*)bits);

  int32_t job = 0, r;
  if (strcmp(mode, "bits") == 0)
    r = QuvBitImagePrint(argv[1], dc, WIDTH, HEIGHT, &job);
  else
    r = QuvImagePrint(argv[1], dc, WIDTH, HEIGHT, strcmp(mode, "lines") == 0 ? 0 : 1, &job);
  printf("%s: %d job %d\n", strcmp(mode, "bits") == 0 ? "QuvBitImagePrint" : "QuvImagePrint", r, job);

  DeleteDC(dc);          /* first the context, which lets go of the section ... */
  DeleteObject(section); /* ... then the section */
  return r == QUV_OK ? 0 : 1;
}
