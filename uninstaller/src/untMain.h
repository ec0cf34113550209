// The uninstaller's window: the list of the family's printers and the one button that removes
// the family's printers, drivers, settings, files and INF files from this machine.
#ifndef QUV_UNINSTALLER_UNTMAIN_H
#define QUV_UNINSTALLER_UNTMAIN_H

#include <QWidget>
#include <string>

#include "animation.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class TForm1 : public QWidget {
 public:
  explicit TForm1(QWidget* parent = nullptr);

  // The discovery: appends every printer whose driver is one of the family's to memPList.
  // Runs while the window is created, and from Button1Click after the list is cleared.
  void FormCreate(QObject* Sender);
  // The uninstall run.
  void Button1Click(QObject* Sender);

  // The driver name of one printer (8-bit text): 0, or -1 (the buffer cannot be locked, or the
  // lookup fails), -6 (no buffer, or the record cannot be read), -9 (the printer cannot be opened).
  static int LookupDriverName(const std::string& printerName, std::string& driverName);
  // Runs a command line as a child process, processing window messages while it runs; its exit
  // code, or -1 when it cannot be started or its exit code cannot be read.
  static int RunCommand(const std::string& commandLine);

  bool Running() const { return running_; }

  QLabel* Label1;
  QLabel* lblSt;
  QPlainTextEdit* memPList;
  QPushButton* Button1;
  TAnimate* Animate1;
  QProgressBar* ProgressBar1;
  QPlainTextEdit* memWK;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SetStatus(const std::string& text);
  void RemoveFiles(const std::string& windowsDir);
  void ScanAndDelete(const std::string& windowsDir, const std::string& dir, const std::string& mask);
  void ScanInfFiles(const std::string& windowsDir);

  bool running_ = false;
  bool centred_ = false;
};

extern TForm1* Form1;

#endif
