// The uninstaller's form: discovery of the family's printers and the uninstall run.
#include "untMain.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <memory>

#include "quvplatform/files.h"
#include "quvplatform/global_memory.h"
#include "quvplatform/kernel.h"
#include "quvplatform/printer_setup.h"
#include "quvplatform/process.h"
#include "vcl.h"

using namespace vcl;

TForm1* Form1 = nullptr;

namespace {

const char* const kFamilyText = "QUV Zentavoro";
const char* const kFamilyDrivers[] = {"QUV Zentavoro", "QUV Zentavoro-Raster", "QUV Zentavoro USB",
                                      "QUV Zentavoro-Raster USB"};
const char* const kSettingsKey = "\\SOFTWARE\\QUV\\DriverInf\\";
const char* const kStopSpooler = "CMD.exe /C net stop \"Print Spooler\"";
const char* const kStartSpooler = "CMD.exe /C net start \"Print Spooler\"";
const char* const kInfMarker = "[Quv]";
const char* const kFinished = ":Finish!!";
// Said on the status line when the file steps had no Windows directory to work in.
const char* const kFinishedWithoutFiles = ":Finish!! Files skipped: no Windows directory";

// The family's files, relative to the Windows directory, in the order they go.
struct Removal {
  bool scan;
  const char* dir;   // with its trailing backslash
  const char* name;  // a file name, or the mask of a scan
};
const Removal kRemovals[] = {
    {false, "\\system32\\", "QuvMon.dll"},
    {false, "\\system32\\", "QuvMon_U.dll"},
    {false, "\\system32\\", "QuvPrinterLib.dll"},
    {true, "\\system32\\spool\\drivers\\w32x86\\3\\", "QUV*"},
    {false, "\\sysWow64\\", "QuvPrinterLib.dll"},
    {true, "\\system32\\spool\\drivers\\x64\\3\\", "QUV*"},
};

// Only an entry whose attribute word is exactly the archive attribute is the family's own copy.
constexpr int kOnlyArchive = faArchive;
// What the scans ask the search for: everything but hidden, system and volume-label entries.
constexpr int kScanAttributes = faReadOnly | faDirectory | faArchive;

struct PrinterGuard {
  HANDLE h = nullptr;
  ~PrinterGuard() {
    if (h) ClosePrinter(h);
  }
};
struct GlobalGuard {
  HGLOBAL h = nullptr;
  void* locked = nullptr;
  ~GlobalGuard() {
    if (locked) GlobalUnlock(h);
    if (h) GlobalFree(h);
  }
};
struct ProcessGuard {
  PROCESS_INFORMATION pi{};
  ~ProcessGuard() {
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
  }
};
struct SearchGuard {
  TSearchRec& sr;
  ~SearchGuard() { FindClose(sr); }
};

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Quv Zentavoro UnInstaller"));
  // A tool window with only a close box, above all other windows, of a fixed size.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  setFixedSize(408, 150);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  QFont font;
  // Where the Japanese proportional face is missing, a condensed face keeps the texts within
  // the controls' sizes.
  font.setFamilies({QString::fromUtf8("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                    QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  setFont(font);

  Label1 = new QLabel(QStringLiteral("Delete Priters"), this);
  Label1->setGeometry(8, 8, 71, 12);
  lblSt = new QLabel(QStringLiteral(":-----"), this);
  lblSt->setGeometry(85, 8, 38, 12);
  QFont bold = font;
  bold.setBold(true);
  lblSt->setFont(bold);

  memPList = new QPlainTextEdit(this);
  memPList->setGeometry(8, 24, 257, 89);
  memPList->setReadOnly(true);
  memPList->setLineWrapMode(QPlainTextEdit::NoWrap);
  memPList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memPList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  Button1 = new QPushButton(QStringLiteral("QuvZentavoro UnInstall"), this);
  Button1->setGeometry(272, 24, 129, 25);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });

  Animate1 = new TAnimate(this);
  Animate1->setGeometry(96, 50, 304, 60);
  Animate1->SetStopFrame(24);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setGeometry(10, 120, 391, 25);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);  // a smooth bar, nothing written on it

  memWK = new QPlainTextEdit(QStringLiteral("memWK"), this);
  memWK->setGeometry(216, 24, 41, 33);
  memWK->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memWK->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memWK->setVisible(false);

  setTabOrder(memPList, Button1);
  Animate1->setFocusPolicy(Qt::NoFocus);
  ProgressBar1->setFocusPolicy(Qt::NoFocus);

  // The window opens even when the discovery fails; the failure is reported first.
  try {
    FormCreate(this);
  } catch (const Exception& e) {
    Application::ShowException(e);
  } catch (...) {
    // Nothing may leave a handler into the event loop; other failures carry no message.
    Application::ShowException(Exception(""));
  }
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (centred_) return;
  centred_ = true;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TForm1::SetStatus(const std::string& text) {
  lblSt->setText(AnsiToDisplay(text));
  lblSt->adjustSize();  // the status line grows with its text
}

int TForm1::LookupDriverName(const std::string& printerName, std::string& driverName) {
  try {
    PrinterGuard printer;
    PRINTER_DEFAULTSA defaults{nullptr, nullptr, 0};
    std::string name = printerName;
    if (!OpenPrinterA(name.data(), &printer.h, &defaults)) {
      printer.h = nullptr;
      return -9;
    }
    DWORD need = 0;
    GetPrinterA(printer.h, 2, nullptr, 0, &need);  // only the size it reports matters
    GlobalGuard block;
    block.h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, need);
    if (!block.h) return -6;
    block.locked = GlobalLock(block.h);
    if (!block.locked) return -1;
    if (!GetPrinterA(printer.h, 2, static_cast<LPBYTE>(block.locked), need, &need) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      return -6;
    auto* info = static_cast<const PRINTER_INFO_2A*>(block.locked);
    if (need < sizeof(PRINTER_INFO_2A) || !info->pDriverName) throw Exception("The printer record holds no driver name");
    driverName = info->pDriverName;
    return 0;
  } catch (...) {
    return -1;
  }
}

void TForm1::FormCreate(QObject*) {
  Printer()->Refresh();
  // The count is read again before every pass, as the list may change under a refresh.
  for (size_t i = 0; i < Printer()->Printers().size(); ++i) {
    // Names are held whole, whatever their length, so no family printer is missed for a long name.
    std::string printerName = Printer()->Printers()[i];
    try {
      std::string driverName;
      if (LookupDriverName(printerName, driverName) == 0 && AnsiPos(kFamilyText, driverName) > 0)
        Lines::Add(memPList, printerName);
    } catch (const Exception& e) {
      SetStatus(std::string("Initialize") + ":Run Time Error<" + e.Message() + ">");
    }
  }
}

int TForm1::RunCommand(const std::string& commandLine) {
  STARTUPINFOA si;
  GetStartupInfoA(&si);
  std::string line = commandLine;  // the platform may write into the command line
  ProcessGuard child;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr,
                      nullptr, &si, &child.pi))
    return -1;
  while (WaitForSingleObject(child.pi.hProcess, 0) == WAIT_TIMEOUT) {
    Application::ProcessMessages();
    Sleep(100);
  }
  DWORD code = 0;
  // An exit code that cannot be read is no proof of success.
  if (!GetExitCodeProcess(child.pi.hProcess, &code)) return -1;
  return static_cast<int>(code);
}

void TForm1::ScanAndDelete(const std::string& windowsDir, const std::string& dir, const std::string& mask) {
  TSearchRec sr;
  if (FindFirst(windowsDir + dir + mask, kScanAttributes, sr) != 0) return;
  SearchGuard guard{sr};
  do {
    if (sr.Attr == kOnlyArchive) DeleteFileA((windowsDir + dir + sr.Name).c_str());
  } while (FindNext(sr) == 0);
}

void TForm1::RemoveFiles(const std::string& windowsDir) {
  for (const auto& r : kRemovals) {
    if (r.scan)
      ScanAndDelete(windowsDir, r.dir, r.name);
    else
      DeleteFileA((windowsDir + r.dir + r.name).c_str());
  }
}

void TForm1::ScanInfFiles(const std::string& windowsDir) {
  TSearchRec sr;
  if (FindFirst(windowsDir + "\\inf\\oem*.inf", kScanAttributes, sr) != 0) return;
  SearchGuard guard{sr};
  do {
    if (sr.Attr != kOnlyArchive) continue;
    const std::string path = windowsDir + "\\inf\\" + sr.Name;
    std::string text;
    try {
      text = LoadTextFile(path);
    } catch (const EFOpenError& e) {
      // One unreadable INF file must not leave the run half done: say so and go on.
      ShowMessage(e.Message());
      continue;
    }
    try {
      memWK->setPlainText(AnsiToDisplay(text));
    } catch (const Exception&) {
      memWK->clear();  // the work area only shows the text; the search reads it as loaded
    }
    if (AnsiPos(kInfMarker, text) > 0) DeleteFileA(path.c_str());
  } while (FindNext(sr) == 0);
}

void TForm1::Button1Click(QObject*) {
  // A press while a run waits for the spooler would start a second run inside the first.
  if (running_) return;
  running_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{running_};
  try {
    Animate1->SetStartFrame(14);
    Animate1->SetActive(true);
    ProgressBar1->setValue(0);

    for (int i = 0; i < Lines::Count(memPList); ++i) {
      std::string name = Lines::Get(memPList, i);
      PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
      HANDLE h = nullptr;
      if (!OpenPrinterA(name.data(), &h, &defaults)) continue;
      PrinterGuard printer{h};
      if (!DeletePrinter(h)) {
        int32_t error = static_cast<int32_t>(GetLastError());
        ShowMessage("Error:Delete Printer->" + std::to_string(error));
      }
    }
    ProgressBar1->setValue(30);

    if (RunCommand(kStopSpooler) != 0) ShowMessage("Spooler Stop Error(1)");
    if (RunCommand(kStartSpooler) != 0) ShowMessage("Spooler Start Error(1)");
    for (const char* driver : kFamilyDrivers) {
      std::string name = driver;
      DeletePrinterDriverA(nullptr, nullptr, name.data());
    }
    ProgressBar1->setValue(60);

    DeleteRegistryKeyTree(kSettingsKey);
    ProgressBar1->setValue(70);

    if (RunCommand(kStopSpooler) != 0) ShowMessage("Spooler Stop Error(2)");
    char buffer[MAX_PATH];
    UINT length = GetWindowsDirectoryA(buffer, sizeof buffer);
    bool haveWindowsDir = length > 0 && length < sizeof buffer;
    const std::string windowsDir = haveWindowsDir ? std::string(buffer, length) : std::string();
    if (haveWindowsDir) RemoveFiles(windowsDir);
    if (RunCommand(kStartSpooler) != 0) ShowMessage("Spooler Start Error(2)");
    ProgressBar1->setValue(90);

    if (haveWindowsDir) ScanInfFiles(windowsDir);
    ProgressBar1->setValue(100);

    Sleep(100);
    Application::ProcessMessages();
    Lines::Clear(memPList);
    FormCreate(nullptr);
    Sleep(300);

    ProgressBar1->setValue(0);
    SetStatus(haveWindowsDir ? kFinished : kFinishedWithoutFiles);
    Animate1->SetStartFrame(1);
    Animate1->SetActive(false);
  } catch (const Exception& e) {
    Application::ShowException(e);
  } catch (...) {
    // Nothing may leave a handler into the event loop; other failures carry no message.
    Application::ShowException(Exception(""));
  }
}
