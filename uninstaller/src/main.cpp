// QUV_UnInstaller: one window that lists the family's printers and removes the family from
// this machine on one button press. Takes no arguments; always ends with exit code 0.
#include <QApplication>

#include "untMain.h"
#include "vcl.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  try {
    TForm1 form;
    Form1 = &form;
    form.show();
    app.exec();
    Form1 = nullptr;
  } catch (const vcl::Exception& e) {
    vcl::Application::ShowException(e);
  } catch (...) {
    vcl::Application::ShowException(vcl::Exception(""));
  }
  return 0;
}
