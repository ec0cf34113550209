// quv-printer-properties NAME [--plugin PATH] [--screenshot FILE]: shows a printer's device
// properties with the page of its driver UI plug-in.
#include <QApplication>
#include <QPixmap>
#include <cstring>
#include <iostream>

#include "properties_window.h"

namespace {
int Usage() {
  std::cerr << "usage: quv-printer-properties NAME [--plugin PATH] [--screenshot FILE]\n"
               "  --plugin PATH      the plug-in module (default: by the printer's driver)\n"
               "  --screenshot FILE  save the window as a PNG and exit instead of showing it\n";
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string name, plugin, screenshot;
  // An option takes the following argument. An option given last, with no value, falls through to
  // the '-' check and prints usage.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--plugin") && i + 1 < argc) {
      plugin = argv[++i];
    } else if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      // Help prints usage but exits with 0, unlike argument errors, which give 2.
      Usage();
      return 0;
    } else if (argv[i][0] == '-' || !name.empty()) {
      return Usage();
    } else {
      name = argv[i];
    }
  }
  if (name.empty()) return Usage();
  try {
    quvprops::PluginHost host(name, plugin);
    quvprops::PropertiesWindow window(host);
    if (!screenshot.empty()) {
      // The window is shown and queued events get one pass before the grab.
      window.show();
      QApplication::processEvents();
      if (!window.grab().save(QString::fromStdString(screenshot), "PNG")) {
        std::cerr << "quv-printer-properties: cannot write " << screenshot << '\n';
        return 1;
      }
      return 0;
    }
    window.show();
    // The window is declared after the host, so it is destroyed first.
    return app.exec();
  } catch (const std::exception& e) {
    std::cerr << "quv-printer-properties: " << e.what() << '\n';
    return 1;
  }
}
