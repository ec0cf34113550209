// The uninstaller's window on the offscreen platform, against prepared machine roots: the form,
// the discovery, and whole uninstall runs with their messages answered by the test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QProgressBar>
#include <QPushButton>
#include <QLabel>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quvplatform/files.h"
#include "quvplatform/kernel.h"
#include "quvplatform/registry.h"
#include "quvplatform/spool_admin.h"
#include "quvplatform/spool_services.h"
#include "quvplatform/testing.h"
#include "untMain.h"
#include "vcl.h"

namespace {

namespace fs = std::filesystem;
namespace spool = quv::spool;

// These are the four family driver names that UninstallRun installs. State treats any driver name
// that starts with "QUV" as the family's.
const char* const kFamily[] = {"QUV Zentavoro", "QUV Zentavoro-Raster", "QUV Zentavoro USB",
                               "QUV Zentavoro-Raster USB"};

// Reads the list back as 8-bit text through vcl::Lines, so the CP932 test compares code-page
// bytes.
std::vector<std::string> ListLines(TForm1& f) {
  std::vector<std::string> out;
  for (int i = 0; i < vcl::Lines::Count(f.memPList); ++i) out.push_back(vcl::Lines::Get(f.memPList, i));
  return out;
}

// Answers every message box the run shows with OK and keeps what they said.
class MessageAnswerer {
 public:
  // The 5 ms timer keeps firing inside each QMessageBox::exec loop, so every modal box is recorded
  // and closed with OK. It must exist before the form, so boxes shown during the form's
  // construction are answered as well.
  MessageAnswerer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts_.push_back(box->text().toStdString());
        titles_.push_back(box->windowTitle().toStdString());
        box->done(QMessageBox::Ok);
      }
    });
    timer_.start();
  }
  const std::vector<std::string>& Texts() const { return texts_; }
  const std::vector<std::string>& Titles() const { return titles_; }

 private:
  QTimer timer_;
  std::vector<std::string> texts_, titles_;
};

class Uninstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary machine root. QUV_ROOT points the platform layer at it, and
    // the code page and failure hooks start at their defaults.
    char tmpl[] = "/tmp/quv-uninst-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    win_ = root_ / "windows";
    setenv("QUV_ROOT", root_.c_str(), 1);
    unsetenv("QUV_ANSI_CODEPAGE");
    quv::testing::Reset();
  }
  void TearDown() override {
    quv::testing::Reset();
    unsetenv("QUV_ANSI_CODEPAGE");
    std::error_code ec;
    // The error_code overload keeps a missing or partly removed root from throwing.
    fs::remove_all(root_, ec);
  }

  static void Printer(const std::string& name, const std::string& driver) {
    spool::AddPrinter({name, driver, "none", 0});
  }
  // A file below the Windows directory ('/' separated), with an attribute word when given.
  fs::path Put(const std::string& rel, const std::string& content = "x", std::optional<DWORD> attr = {}) {
    fs::path p = win_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    if (attr) {
      EXPECT_TRUE(SetFileAttributesA(p.c_str(), *attr)) << p;
    }
    return p;
  }
  // symlink_status checks the link itself, so a link counts as present even when its target lies
  // outside the Windows directory.
  bool Exists(const std::string& rel) const { return fs::exists(fs::symlink_status(win_ / rel)); }
  static bool KeyExists(const char* path) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  }
  static void MakeKey(const char* path) {
    HKEY k = nullptr;
    // Each key gets two DWORD values, so deleting the tree removes keys that hold values.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS)
        << path;
    DWORD v = 1;
    RegSetValueExA(k, "LINE_CTL", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    RegSetValueExA(k, "ERR_ACT", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    RegCloseKey(k);
  }
  static std::vector<std::string> PrinterNames() {
    std::vector<std::string> out;
    for (auto& p : spool::ListPrinters()) out.push_back(p.name);
    return out;
  }
  static std::vector<std::string> DriverNames() {
    std::vector<std::string> out;
    for (auto& d : spool::ListDrivers()) out.push_back(d.name);
    return out;
  }
  static void SaveScreenshot(QWidget& w, const char* name) {
    // QUV_SCREENSHOT_DIR is a build-time macro; the directory is created when it is missing.
    QDir().mkpath(QUV_SCREENSHOT_DIR);
    EXPECT_TRUE(w.grab().save(QString(QUV_SCREENSHOT_DIR) + "/" + name)) << name;
  }

  fs::path root_, win_;
};

TEST_F(Uninstaller, WindowHasItsControlsAndRestsWithAnEmptyList) {
  MessageAnswerer answers;
  TForm1 form;
  form.show();
  QApplication::processEvents();
  EXPECT_EQ(form.windowTitle().toStdString(), "Quv Zentavoro UnInstaller");
  EXPECT_EQ(form.size(), QSize(408, 150));
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ((form.windowFlags() & Qt::WindowType_Mask), Qt::Tool);
  EXPECT_EQ(form.font().pixelSize(), 12);
  struct Control {
    QWidget* w;
    QRect rect;
  } controls[] = {
      {form.Label1, {8, 8, 71, 12}},        {form.memPList, {8, 24, 257, 89}},
      {form.Button1, {272, 24, 129, 25}},   {form.Animate1, {96, 50, 304, 60}},
      {form.ProgressBar1, {10, 120, 391, 25}}, {form.memWK, {216, 24, 41, 33}},
  };
  for (const auto& c : controls) EXPECT_EQ(c.w->geometry(), c.rect) << c.w->metaObject()->className();
  EXPECT_EQ(form.Label1->text().toStdString(), "Delete Priters");
  EXPECT_EQ(form.lblSt->text().toStdString(), ":-----");
  EXPECT_EQ(form.lblSt->pos(), QPoint(85, 8));
  EXPECT_TRUE(form.lblSt->font().bold());
  EXPECT_EQ(form.Button1->text().toStdString(), "QuvZentavoro UnInstall");
  EXPECT_TRUE(form.memPList->isReadOnly());
  EXPECT_EQ(form.memPList->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(form.memPList->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(form.memPList->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_FALSE(form.memWK->isVisible());
  EXPECT_EQ(form.memWK->toPlainText().toStdString(), "memWK");
  EXPECT_EQ(form.ProgressBar1->minimum(), 0);
  EXPECT_EQ(form.ProgressBar1->maximum(), 100);
  EXPECT_EQ(form.ProgressBar1->value(), 0);
  // The tab order: the list, then the button (the list's own scroll bars aside).
  QWidget* next = form.memPList->nextInFocusChain();
  // Skips the list's own children, such as its scroll bars, and widgets that take no Tab focus.
  while (next && (form.memPList->isAncestorOf(next) || !(next->focusPolicy() & Qt::TabFocus)))
    next = next->nextInFocusChain();
  EXPECT_EQ(next, form.Button1);
  EXPECT_FALSE(form.Animate1->Active());
  // At rest, frame 1 is shown while the clip is set up to run frames 14 to 24.
  EXPECT_EQ(form.Animate1->CurrentFrame(), 1);
  EXPECT_EQ(form.Animate1->StartFrame(), 14);
  EXPECT_EQ(form.Animate1->StopFrame(), 24);
  EXPECT_TRUE(ListLines(form).empty());
  EXPECT_TRUE(answers.Texts().empty());
  SaveScreenshot(form, "uninstaller_at_rest.png");
}

TEST_F(Uninstaller, AnimationLoopsFramesFourteenToTwentyFourWhileActive) {
  TAnimate anim(nullptr);
  anim.resize(304, 60);
  anim.SetStartFrame(14);
  anim.SetActive(true);
  std::vector<int> seen;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] { seen.push_back(anim.CurrentFrame()); });
  // Sampling every 7 ms until 300 samples takes at least about 2.1 seconds, long enough for the
  // clip to loop.
  probe.start(7);
  while (seen.size() < 300) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  int wraps = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_GE(seen[i], 14) << "at sample " << i;
    EXPECT_LE(seen[i], 24) << "at sample " << i;
    // A wrap is a frame lower than the one before it, such as 24 followed by 14.
    if (i > 0 && seen[i] < seen[i - 1]) ++wraps;
  }
  EXPECT_GE(wraps, 1) << "the clip did not start over";
  anim.SetStartFrame(1);  // stops and shows frame 1
  EXPECT_FALSE(anim.Active());
  EXPECT_EQ(anim.CurrentFrame(), 1);
  // Every frame of the clip differs from the one before it.
  QImage prev;
  for (int f = 1; f <= TAnimate::kFrameCount; ++f) {
    QImage img(304, 60, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // Each frame is drawn offscreen at the widget's size and compared with the previous one.
    TAnimate::DrawFrame(p, f, img.size());
    p.end();
    if (f > 1) {
      EXPECT_NE(img, prev) << "frame " << f << " repeats frame " << f - 1;
    }
    prev = img;
  }
}

TEST_F(Uninstaller, DiscoveryListsFamilyPrintersInSpoolerOrder) {
  // A 600-byte name, longer than 511 bytes.
  const std::string longName(600, 'L');
  struct Case {
    std::string printer, driver;
    bool listed;
  } cases[] = {
      {"Raster USB", "QUV Zentavoro-Raster USB", true},
      {"Lower", "quv zentavoro", false},
      {"Acme", "Acme QUV Zentavoro Compatible", true},
      {"Office Laser", "HP Universal", false},
      {"Plain", "QUV Zentavoro", true},
      {longName, "QUV Zentavoro USB", true},  // names are held whole, not cut at 511
      {"Tail", "Generic by QUV Zentavoro", true},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // The listed column encodes a case-sensitive substring test anywhere in the driver name. "quv
    // zentavoro" fails, "Acme QUV Zentavoro Compatible" passes, and the list keeps the order
    // printers were added.
    Printer(c.printer, c.driver);
    if (c.listed) expected.push_back(c.printer);
  }
  MessageAnswerer answers;
  TForm1 form;
  EXPECT_EQ(ListLines(form), expected);
  EXPECT_EQ(form.lblSt->text().toStdString(), ":-----");
  // Discovery appends; only the run clears the list first.
  form.FormCreate(nullptr);
  auto twice = expected;
  twice.insert(twice.end(), expected.begin(), expected.end());
  EXPECT_EQ(ListLines(form), twice);
  EXPECT_TRUE(answers.Texts().empty());
}

TEST_F(Uninstaller, FamilyTestMatchesOnlyWhereACharacterBeginsInCp932) {
  setenv("QUV_ANSI_CODEPAGE", "CP932", 1);
  // U+30B2 is 0x83 0x51 in CP932: its second byte is 'Q'.
  Printer("Trail", "\xE3\x82\xB2UV Zentavoro");                    // bytes "..QUV Zentavoro" from a trail byte
  Printer("Lead", "\xE3\x82\xB2QUV Zentavoro");                    // the text after a whole character
  Printer("Second", "\xE3\x82\xB2UV Zentavoro / QUV Zentavoro");  // first hit passed over, second counts
  Printer("\xE3\x83\xAC\xE3\x82\xB7", "QUV Zentavoro");            // a Japanese printer name
  TForm1 form;
  EXPECT_EQ(ListLines(form), (std::vector<std::string>{"Lead", "Second", "\x83\x8C\x83\x56"}));
  // The widget holds display text that matches the UTF-8 name, while ListLines returned the
  // code-page bytes.
  EXPECT_EQ(form.memPList->document()->findBlockByNumber(2).text(), QString::fromUtf8("\xE3\x83\xAC\xE3\x82\xB7"));
  unsetenv("QUV_ANSI_CODEPAGE");
  // With no lead bytes, index 0 is stepped over by one byte, the match begins at index 1, and the
  // result is 2.
  EXPECT_EQ(vcl::AnsiPos("QUV Zentavoro", "\x83QUV Zentavoro"), 2u);  // no lead bytes in UTF-8 here
}

TEST_F(Uninstaller, LookupDriverNameResults) {
  Printer("Desk", "QUV Zentavoro USB");
  struct Case {
    const char* what;
    const char* function;
    int nth;
    DWORD error;
    int result;
  } cases[] = {
      {"found", nullptr, 0, 0, 0},
      {"printer cannot be opened", "OpenPrinterA", 1, ERROR_INVALID_PRINTER_NAME, -9},
      {"no block", "GlobalAlloc", 1, ERROR_NOT_ENOUGH_MEMORY, -6},
      {"block cannot be locked", "GlobalLock", 1, ERROR_INVALID_HANDLE, -1},
      {"second query fails", "GetPrinterA", 2, ERROR_ACCESS_DENIED, -6},
      {"record without driver name", "GetPrinterA", 2, ERROR_INSUFFICIENT_BUFFER, -1},
  };
  for (const auto& c : cases) {
    quv::testing::Reset();
    // FailNth makes the nth call to the named function fail with the given error. The counts
    // restart at each Reset.
    if (c.function) quv::testing::FailNth(c.function, c.nth, c.error);
    std::string driver = "unchanged";
    EXPECT_EQ(TForm1::LookupDriverName("Desk", driver), c.result) << c.what;
    // On every failure the out-parameter is left as it was.
    EXPECT_EQ(driver, c.result == 0 ? "QUV Zentavoro USB" : "unchanged") << c.what;
  }
  std::string driver;
  // An unknown printer fails at the open step, giving -9.
  EXPECT_EQ(TForm1::LookupDriverName("Nobody", driver), -9);
}

TEST_F(Uninstaller, DiscoveryReportsARaisedFailureAndGoesOn) {
  Printer("First", "QUV Zentavoro");
  Printer("Closed", "QUV Zentavoro");
  Printer("Second", "QUV Zentavoro");
  Printer("Third", "QUV Zentavoro");
  // The second open fails, so "Closed" is dropped without a message. The second Add then raises
  // while "Second" is added; the status shows the message, and discovery still reaches "Third".
  quv::testing::FailNth("OpenPrinterA", 2, ERROR_ACCESS_DENIED);  // "Closed" is left out silently
  quv::testing::FailNth("TMemo.Lines.Add", 2, ERROR_NOT_ENOUGH_MEMORY);  // raised while "Second" goes in
  MessageAnswerer answers;
  TForm1 form;
  EXPECT_EQ(ListLines(form), (std::vector<std::string>{"First", "Third"}));
  EXPECT_EQ(form.lblSt->text().toStdString(),
            "Initialize:Run Time Error<Not enough memory resources are available to process this command.>");
  // A raised failure during discovery goes to the status label, not to a box.
  EXPECT_TRUE(answers.Texts().empty());
}

// A machine with the whole family installed, and things that are not the family's beside it.
class UninstallRun : public Uninstaller {
 protected:
  void SetUp() override {
    Uninstaller::SetUp();
    // Installs all four family drivers and one other driver. Printers and keys follow the same
    // mix, so the run can be checked for leaving the others alone.
    for (const char* d : kFamily) spool::AddDriver({d});
    spool::AddDriver({"HP Universal"});
    Printer("Zentavoro Receipt", "QUV Zentavoro");
    Printer("Office Laser", "HP Universal");
    Printer("Zentavoro Label", "QUV Zentavoro-Raster");
    Printer("Zentavoro USB", "QUV Zentavoro-Raster USB");
    MakeKey("SOFTWARE\\QUV\\DriverInf\\Zentavoro Receipt");
    MakeKey("SOFTWARE\\QUV\\DriverInf\\Zentavoro USB\\Nested");
    MakeKey("SOFTWARE\\QUV\\Keep");

    Put("system32/QuvMon.dll");
    Put("system32/QuvPrinterLib.dll");
    Put("system32/other.dll");
    Put("sysWow64/QuvPrinterLib.dll");
    const std::string x86 = "system32/spool/drivers/w32x86/3/";
    Put(x86 + "QUVUI.DLL");                                // 32: goes
    Put(x86 + "QUVRO.DLL", "x", 33);                       // read-only too: stays
    Put(x86 + "QUVNORM.DLL", "x", 0);                      // reads as 128: stays
    Put(x86 + "QUVHID.DLL", "x", 34);                      // hidden: the search passes it over
    Put(x86 + "other.dll");                                // not the family's name: stays
    fs::create_directories(win_ / x86 / "QUVDIR");         // a directory: stays
    const std::string x64 = "system32/spool/drivers/x64/3/";
    Put(x64 + "QuvUI.dll", "x", 32);                       // goes
    Put(x64 + "qUVx.gpd");                                 // the mask ignores letter case: goes

    // Links named like the family's files that point out of the Windows directory.
    fs::create_directories(root_ / "outside" / "sub");
    std::ofstream(root_ / "outside" / "QUVtarget.dll") << "keep";
    std::ofstream(root_ / "outside" / "QuvMon_U.dll") << "keep";
    std::ofstream(root_ / "outside" / "sub" / "QUVinner.dll") << "keep";
    fs::create_symlink(root_ / "outside" / "QUVtarget.dll", win_ / x64 / "QUVLINK.DLL");
    fs::create_symlink(root_ / "outside" / "sub", win_ / x86 / "QUVDIRLINK");
    fs::create_symlink(root_ / "outside" / "QuvMon_U.dll", win_ / "system32" / "QuvMon_U.dll");

    // Expected outcomes are listed in the first run test. oem2 stays because "[QUV]" differs in
    // case. oem4 stays because LoadTextFile cuts it at the zero byte, leaving "[Version]". oem5
    // goes because the marker may appear anywhere in the text. oem1.pnf and other.inf stay because
    // of their names, and oem7 stays because it is read-only.
    Put("inf/oem1.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n[Quv]\r\nx=1\r\n");
    Put("inf/oem2.inf", "[QUV]\r\nx=1\r\n");
    Put("inf/oem3.inf", std::string("\xFF\xFE[\0Q\0u\0v\0]\0\r\0\n\0", 16));  // 16-bit characters
    Put("inf/oem4.inf", std::string("[Version]\0[Quv]\r\n", 17));
    Put("inf/oem5.inf", "; written by the [Quv] installer\r\n");
    Put("inf/oem1.pnf", "[Quv]");
    Put("inf/OEM6.INF", "[Quv]");
    Put("inf/oem7.inf", "[Quv]", 33);
    Put("inf/other.inf", "[Quv]");
  }

  // Every file under the root outside the Windows directory, registry and spool, with content.
  std::map<std::string, std::string> Outside() const {
    std::map<std::string, std::string> out;
    // Walks the whole root but skips the windows, registry and spool trees;
    // disable_recursion_pending stops the walk from entering them.
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      auto rel = fs::relative(it->path(), root_).string();
      // rfind(x, 0) == 0 is a prefix test, so any top-level name beginning with these words is
      // skipped too.
      if (rel.rfind("windows", 0) == 0 || rel.rfind("registry", 0) == 0 || rel.rfind("spool", 0) == 0) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory()) {
        out[rel] = "<directory>";
        continue;
      }
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }

  // What is still installed, at a glance: family printers, family drivers, settings key,
  // a family file, a marked INF file.
  std::string State() const {
    // Each letter reports one thing still present: family printers, family drivers, the settings
    // key, one family file, one marked INF file. For example, "P0 D1 R1 F1 I1" means only the
    // printers are gone.
    bool printers = false, drivers = false;
    for (auto& p : spool::ListPrinters()) printers |= p.driver.find("QUV") == 0;
    for (auto& d : spool::ListDrivers()) drivers |= d.name.find("QUV") == 0;
    return std::string("P") + (printers ? "1" : "0") + " D" + (drivers ? "1" : "0") + " R" +
           (KeyExists("SOFTWARE\\QUV\\DriverInf") ? "1" : "0") + " F" + (Exists("system32/QuvMon.dll") ? "1" : "0") +
           " I" + (Exists("inf/oem1.inf") ? "1" : "0");
  }
};

TEST_F(UninstallRun, RemovesTheFamilyInOrderAndNothingElse) {
  const auto outsideBefore = Outside();
  MessageAnswerer answers;
  TForm1 form;
  form.show();
  EXPECT_EQ(ListLines(form), (std::vector<std::string>{"Zentavoro Receipt", "Zentavoro Label", "Zentavoro USB"}));

  std::vector<std::pair<int, std::string>> steps;
  std::vector<bool> animating;
  bool shot = false;
  // setValue emits valueChanged only when the value changes, so starting at 50 lets the run's
  // first 0 be recorded.
  form.ProgressBar1->setValue(50);  // so the run's first position shows as a change
  // Each position records State, which shows the run's order: printers by 30, drivers by 60, the
  // key by 70, files by 90, INF files by 100, then the reset to 0.
  QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, [&](int v) {
    steps.emplace_back(v, State());
    animating.push_back(form.Animate1->Active());
    if (v == 60 && !shot) {
      SaveScreenshot(form, "uninstaller_during_run.png");
      shot = true;
    }
  });
  // The click returns only when the whole run is over, so the checks below see the finished state.
  form.Button1->click();

  EXPECT_EQ(steps, (std::vector<std::pair<int, std::string>>{{0, "P1 D1 R1 F1 I1"},
                                                             {30, "P0 D1 R1 F1 I1"},
                                                             {60, "P0 D0 R1 F1 I1"},
                                                             {70, "P0 D0 R0 F1 I1"},
                                                             {90, "P0 D0 R0 F0 I1"},
                                                             {100, "P0 D0 R0 F0 I0"},
                                                             {0, "P0 D0 R0 F0 I0"}}));
  // The animation is active at every position, including the final 0, so it stops only after the
  // bar is reset.
  EXPECT_EQ(animating, (std::vector<bool>{true, true, true, true, true, true, true}));
  EXPECT_TRUE(answers.Texts().empty()) << answers.Texts().front();

  // The window after the run.
  EXPECT_TRUE(ListLines(form).empty());
  EXPECT_EQ(form.lblSt->text().toStdString(), ":Finish!!");
  EXPECT_EQ(form.ProgressBar1->value(), 0);
  EXPECT_FALSE(form.Animate1->Active());
  EXPECT_EQ(form.Animate1->CurrentFrame(), 1);
  EXPECT_FALSE(form.Running());

  // What stays.
  EXPECT_EQ(PrinterNames(), std::vector<std::string>{"Office Laser"});
  EXPECT_EQ(DriverNames(), std::vector<std::string>{"HP Universal"});
  EXPECT_TRUE(KeyExists("SOFTWARE\\QUV\\Keep"));
  EXPECT_TRUE(spool::SpoolerRunning());
  struct File {
    const char* rel;
    bool stays;
  } files[] = {
      {"system32/QuvMon.dll", false},
      {"system32/QuvMon_U.dll", false},  // the link itself; its target stays (below)
      {"system32/QuvPrinterLib.dll", false},
      {"system32/other.dll", true},
      {"sysWow64/QuvPrinterLib.dll", false},
      {"system32/spool/drivers/w32x86/3/QUVUI.DLL", false},
      {"system32/spool/drivers/w32x86/3/QUVRO.DLL", true},
      {"system32/spool/drivers/w32x86/3/QUVNORM.DLL", true},
      {"system32/spool/drivers/w32x86/3/QUVHID.DLL", true},
      {"system32/spool/drivers/w32x86/3/other.dll", true},
      {"system32/spool/drivers/w32x86/3/QUVDIR", true},
      {"system32/spool/drivers/w32x86/3/QUVDIRLINK", true},
      {"system32/spool/drivers/x64/3/QuvUI.dll", false},
      {"system32/spool/drivers/x64/3/qUVx.gpd", false},
      {"system32/spool/drivers/x64/3/QUVLINK.DLL", true},
      {"inf/oem1.inf", false},
      {"inf/oem2.inf", true},
      {"inf/oem3.inf", true},
      {"inf/oem4.inf", true},
      {"inf/oem5.inf", false},
      {"inf/oem1.pnf", true},
      {"inf/OEM6.INF", false},
      {"inf/oem7.inf", true},
      {"inf/other.inf", true},
  };
  for (const auto& f : files) EXPECT_EQ(Exists(f.rel), f.stays) << f.rel << (f.stays ? " was removed" : " is still there");
  // Files outside the Windows directory are unchanged, including the targets of the removed links.
  EXPECT_EQ(Outside(), outsideBefore);
  EXPECT_TRUE(shot);
}

TEST_F(UninstallRun, FailedPrinterDeletionIsReportedAndThePrinterListedAgain) {
  MessageAnswerer answers;
  TForm1 form;
  quv::testing::FailNth("DeletePrinter", 1, ERROR_ACCESS_DENIED);
  // 0x80070005 is above INT_MAX; read as a signed 32-bit value it is -2147024891, as the expected
  // text shows.
  quv::testing::FailNth("DeletePrinter", 3, 0x80070005u);  // read back as a signed number
  form.Button1->click();
  EXPECT_EQ(answers.Texts(), (std::vector<std::string>{"Error:Delete Printer->5", "Error:Delete Printer->-2147024891"}));
  EXPECT_EQ(answers.Titles().front(), QCoreApplication::applicationName().toStdString());
  // The first and third deletions failed, so Receipt and USB are listed again, and their drivers
  // stay because those printers still use them.
  EXPECT_EQ(ListLines(form), (std::vector<std::string>{"Zentavoro Receipt", "Zentavoro USB"}));
  EXPECT_EQ(form.lblSt->text().toStdString(), ":Finish!!");
  // Their drivers stayed in use; everything else went.
  EXPECT_EQ(DriverNames(), (std::vector<std::string>{"QUV Zentavoro", "QUV Zentavoro-Raster USB", "HP Universal"}));
  EXPECT_FALSE(Exists("system32/QuvMon.dll"));
  // Pressing again repeats the whole run and finishes the job.
  form.Button1->click();
  EXPECT_TRUE(ListLines(form).empty());
  EXPECT_EQ(DriverNames(), std::vector<std::string>{"HP Universal"});
  // The second run reports nothing new: the count stays at 2.
  EXPECT_EQ(answers.Texts().size(), 2u);
}

TEST_F(UninstallRun, FailingSpoolerCommandsAreReportedAndTheRunGoesOn) {
  struct Case {
    const char* what;
    bool stoppedBefore, disabled;
    std::vector<std::string> messages;
    std::vector<std::string> listedAfter;
  } cases[] = {
      // Printers cannot be opened while the spooler is down; they stay and are listed again.
      {"stopped before the run", true, false, {"Spooler Stop Error(1)"},
       {"Zentavoro Receipt", "Zentavoro Label", "Zentavoro USB"}},
      // Once stopped, a disabled spooler does not come back: the drivers cannot go either.
      {"disabled", false, true, {"Spooler Start Error(1)", "Spooler Stop Error(2)", "Spooler Start Error(2)"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Resets the machine for each case, because the fixture's own setup ran only once for this
    // test.
    TearDown();
    SetUp();
    if (c.stoppedBefore) spool::StopSpooler();
    if (c.disabled) spool::SetSpoolerDisabled(true);
    MessageAnswerer answers;
    TForm1 form;
    if (c.stoppedBefore) {
      // The list comes from a running spooler, as a person would have seen it.
      spool::StartSpooler();
      form.FormCreate(nullptr);
      spool::StopSpooler();
    }
    form.Button1->click();
    EXPECT_EQ(answers.Texts(), c.messages);
    EXPECT_EQ(ListLines(form), c.listedAfter);
    EXPECT_EQ(form.lblSt->text().toStdString(), ":Finish!!");
    EXPECT_FALSE(KeyExists("SOFTWARE\\QUV\\DriverInf"));
    EXPECT_FALSE(Exists("inf/oem1.inf"));
  }
}

TEST_F(UninstallRun, WithoutAWindowsDirectoryTheFileStepsAreSkippedAndSaidSo) {
  MessageAnswerer answers;
  TForm1 form;
  // Only the next GetWindowsDirectoryA call fails. The registry step still runs, while the file
  // and INF steps are skipped and the status says so.
  quv::testing::FailNext("GetWindowsDirectoryA", ERROR_NO_UNICODE_TRANSLATION);
  form.Button1->click();
  EXPECT_EQ(form.lblSt->text().toStdString(), ":Finish!! Files skipped: no Windows directory");
  EXPECT_TRUE(Exists("system32/QuvMon.dll"));
  EXPECT_TRUE(Exists("inf/oem1.inf"));
  EXPECT_TRUE(ListLines(form).empty());
  EXPECT_FALSE(KeyExists("SOFTWARE\\QUV\\DriverInf"));
  EXPECT_TRUE(answers.Texts().empty());
}

TEST_F(UninstallRun, AnUnreadableInfFileIsShownAndSkipped) {
  MessageAnswerer answers;
  TForm1 form;
  // Only the first open fails. Its box names the path joined with backslashes, and the scan goes
  // on to oem5.inf.
  quv::testing::FailNext("CreateFileA", ERROR_SHARING_VIOLATION);  // the first oem*.inf read: oem1.inf
  form.Button1->click();
  ASSERT_EQ(answers.Texts().size(), 1u);
  EXPECT_NE(answers.Texts()[0].find("Cannot open file \"" + win_.string() + "\\inf\\oem1.inf\"."), std::string::npos)
      << answers.Texts()[0];
  EXPECT_TRUE(Exists("inf/oem1.inf"));
  EXPECT_FALSE(Exists("inf/oem5.inf"));  // the scan went on
  EXPECT_EQ(form.lblSt->text().toStdString(), ":Finish!!");
  EXPECT_EQ(form.ProgressBar1->value(), 0);
  EXPECT_FALSE(form.Animate1->Active());
}

TEST_F(UninstallRun, APressDuringARunStartsNoSecondRun) {
  MessageAnswerer answers;
  TForm1 form;
  form.show();
  std::vector<int> positions;
  int pressed = 0;
  // No initial 0 is recorded, because the bar is already at 0 and setValue(0) emits nothing.
  QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, [&](int v) { positions.push_back(v); });
  // Pressed while the run waits for the spooler commands and processes messages.
  QTimer presser;
  // Every 20 ms, up to three presses are made while a run is in progress. The positions must show
  // one run's sequence exactly once.
  QObject::connect(&presser, &QTimer::timeout, [&] {
    if (form.Running() && pressed < 3) {
      ++pressed;
      form.Button1->click();
    }
  });
  presser.start(20);
  form.Button1->click();
  EXPECT_GT(pressed, 0);
  EXPECT_EQ(positions, (std::vector<int>{30, 60, 70, 90, 100, 0}));
  EXPECT_EQ(form.lblSt->text().toStdString(), ":Finish!!");
}

TEST_F(Uninstaller, RunCommandReturnsTheChildsExitCode) {
  EXPECT_EQ(TForm1::RunCommand("sh -c \"sleep 0.2; exit 3\""), 3);
  // The platform layer carries out this command line, and the spooler is stopped afterwards.
  EXPECT_EQ(TForm1::RunCommand("CMD.exe /C net stop \"Print Spooler\""), 0);
  EXPECT_FALSE(spool::SpoolerRunning());
  // A program that cannot be started gives -1; so does an exit code that cannot be read, as on the
  // next lines.
  EXPECT_EQ(TForm1::RunCommand("no-such-interpreter.exe /C net start \"Print Spooler\""), -1);
  quv::testing::FailNext("GetExitCodeProcess", ERROR_INVALID_HANDLE);
  EXPECT_EQ(TForm1::RunCommand("true"), -1);
}

}  // namespace

int main(int argc, char** argv) {
  // Uses the offscreen platform unless one is already chosen. QApplication must exist before any
  // widget or timer is made.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
