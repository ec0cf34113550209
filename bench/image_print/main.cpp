// How fast a picture goes from an application's device context into the spool, next to a netpbm
// pipeline that does the same job (threshold, then 24-dot bit-image bands) and a plain copy of
// the picture's bytes.
//
//   bench_image_print [WIDTH HEIGHT [RUNS]]     default 2040 x 8192, best of 3
//
// Needs pamthreshold, pamtopnm and pbmtoepson (Debian package netpbm) on PATH for the pipeline.
#include <QuvPrinterLib.h>
#include <quvplatform/gdi.h>
#include <quvplatform/spool_admin.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double BestMs(int runs, const std::function<bool()>& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (!f()) {
      std::cerr << "bench_image_print: a run failed\n";
      std::exit(1);
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, ms);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::atoi(argv[1]) : 2040;
  const int height = argc > 2 ? std::atoi(argv[2]) : 8192;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  if (width <= 0 || height <= 0 || runs <= 0) {
    std::cerr << "usage: bench_image_print [WIDTH HEIGHT [RUNS]]\n";
    return 2;
  }

  char tmpl[] = "/tmp/quv-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  setenv("QUV_ROOT", (dir / "root").c_str(), 1);
  quv::spool::AddPrinter({"Bench", "QUV Zentavoro", "none"});

  // The application's picture: a diagonal grey ramp with noise, so about half the dots print and
  // neither the threshold nor the bit packing can take a shortcut.
  BITMAPINFO info{};
  info.bmiHeader = {40, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bmp);
  auto* px = static_cast<uint8_t*>(bits);
  std::mt19937 rng(1);
  std::vector<uint8_t> ppm;
  std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  ppm.insert(ppm.end(), header.begin(), header.end());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int v = (x * 255 / width + y * 255 / height) / 2 + static_cast<int>(rng() % 61) - 30;
      uint8_t g = static_cast<uint8_t>(std::clamp(v, 0, 255));
      uint8_t* p = px + (static_cast<size_t>(y) * width + x) * 4;
      p[0] = p[1] = p[2] = g;
      ppm.insert(ppm.end(), {g, g, g});
    }
  }
  const fs::path ppmFile = dir / "picture.ppm";
  std::ofstream(ppmFile, std::ios::binary).write(reinterpret_cast<const char*>(ppm.data()),
                                                 static_cast<std::streamsize>(ppm.size()));

  const size_t pictureBytes = static_cast<size_t>(width) * height * 4;
  std::vector<uint8_t> copy(pictureBytes);
  double copyMs = BestMs(runs, [&] {
    std::memcpy(copy.data(), px, pictureBytes);
    return copy[pictureBytes / 2] == px[pictureBytes / 2];
  });

  int32_t job = 0;
  uint64_t rasterBytes = 0, lineBytes = 0, bandBytes = 0;
  auto spooled = [&] { return quv::spool::FindJob(static_cast<DWORD>(job))->bytes; };
  double rasterMs = BestMs(runs, [&] { return QuvImagePrintW(u"Bench", dc, width, height, 1, &job) == QUV_OK; });
  rasterBytes = spooled();
  double linesMs = BestMs(runs, [&] { return QuvImagePrintW(u"Bench", dc, width, height, 0, &job) == QUV_OK; });
  lineBytes = spooled();
  double bandsMs = BestMs(runs, [&] { return QuvBitImagePrintW(u"Bench", dc, width, height, &job) == QUV_OK; });
  bandBytes = spooled();
  quv::spool::PurgeJobs();

  // 140/255: the library's threshold, on the same picture.
  const std::string pipeline = "pamthreshold -simple -threshold 0.549 < '" + ppmFile.string() +
                               "' 2>/dev/null | pamtopnm | pbmtoepson > '" + (dir / "netpbm.out").string() + "'";
  double netpbmMs = BestMs(runs, [&] { return std::system(pipeline.c_str()) == 0; });
  uint64_t netpbmBytes = fs::file_size(dir / "netpbm.out");

  std::printf("picture %d x %d (%.1f MB at 32 bits per pixel), best of %d runs\n", width, height,
              pictureBytes / 1e6, runs);
  std::printf("%-44s %10s %12s %10s\n", "", "ms", "bytes out", "vs netpbm");
  auto row = [&](const char* what, double ms, uint64_t bytes) {
    std::printf("%-44s %10.1f %12llu %9.1fx\n", what, ms, static_cast<unsigned long long>(bytes), netpbmMs / ms);
  };
  row("plain copy of the picture (memcpy)", copyMs, pictureBytes);
  row("QuvImagePrint, whole picture", rasterMs, rasterBytes);
  row("QuvImagePrint, line by line", linesMs, lineBytes);
  row("QuvBitImagePrint", bandsMs, bandBytes);
  row("netpbm: pamthreshold | pamtopnm | pbmtoepson", netpbmMs, netpbmBytes);

  DeleteDC(dc);
  DeleteObject(bmp);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
