// The printer-properties host on the offscreen Qt platform: the page a user sees, Setup stored
// in the registry, shown again on reopening, and the private device-mode section kept with the
// printer in the spooler. Saves a picture of each variant's page under build/screenshots.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <optional>

#include "properties_window.h"
#include "quvplatform/registry.h"
#include "quvplatform/spool_admin.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary root through QUV_ROOT and two printers on different drivers,
// one served by the serial plug-in and one by the USB plug-in.
class PrinterProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a string
    // literal.
    char tmpl[] = "/tmp/quv-props-XXXXXX";
    root_ = mkdtemp(tmpl);
    // Overwrite is 1 so each test replaces the previous test's root.
    setenv("QUV_ROOT", root_.c_str(), 1);
    quv::spool::AddPrinter({"Shop Serial", "QUV Zentavoro", "none", 0});
    quv::spool::AddPrinter({"Label USB", "QUV Zentavoro USB", "none", 0});
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

// Reads one DWORD under SOFTWARE\QUV\DriverInf\<printer>; nullopt when the key or the value is
// missing, which keeps "never stored" apart from a stored 0.
std::optional<DWORD> Stored(const std::u16string& printer, const char16_t* name) {
  HKEY k = nullptr;
  std::u16string path = u"SOFTWARE\\QUV\\DriverInf\\" + printer;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  DWORD v = 0, cb = 4;
  LONG rc = RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? std::optional<DWORD>(v) : std::nullopt;
}

template <class T>
T* Control(quvprops::PropertiesWindow& w, int id) {
  // Plug-in controls are found by the object name "control-<id>". EXPECT, not ASSERT, records the
  // failure and returns null, so callers check the pointer themselves.
  auto* c = w.findChild<T*>(QStringLiteral("control-%1").arg(id));
  EXPECT_TRUE(c) << "no control " << id;
  return c;
}

void SaveScreenshot(QWidget& w, const char* name) {
  fs::create_directories(QUV_SCREENSHOT_DIR);
  std::string file = std::string(QUV_SCREENSHOT_DIR) + "/" + name;
  EXPECT_TRUE(w.grab().save(QString::fromStdString(file), "PNG")) << file;
  // More than 1000 bytes rules out an empty or nearly empty picture file.
  EXPECT_GT(fs::file_size(file), 1000u) << file;
}

TEST_F(PrinterProperties, SerialPageStoresBothBoxesOnSetupAndShowsThemAgain) {
  {
    quvprops::PluginHost host("Shop Serial");
    EXPECT_EQ(fs::path(host.pluginPath()).filename(), "QuvUI.so") << "the serial driver gets the serial plug-in";
    quvprops::PropertiesWindow window(host);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // General plus the single plug-in page.
    ASSERT_EQ(window.tabs()->count(), 2);
    EXPECT_EQ(window.tabs()->tabText(1), "Quv Extend Property");
    auto* dtr = Control<QCheckBox>(window, 1002);
    auto* rts = Control<QCheckBox>(window, 1003);
    ASSERT_TRUE(dtr && rts);
    EXPECT_EQ(dtr->text(), "DTR CONTROL DISABLE");
    EXPECT_EQ(dtr->layoutDirection(), Qt::RightToLeft) << "the text sits left of the box";
    EXPECT_FALSE(dtr->isChecked());
    QTest::mouseClick(dtr, Qt::LeftButton);
    QTest::mouseClick(rts, Qt::LeftButton);
    EXPECT_TRUE(dtr->isChecked() && rts->isChecked());
    EXPECT_EQ(IsDlgButtonChecked(window.pageWindows()[0], 1002), BST_CHECKED) << "the click reached the page";
    // Checking boxes only changes the page; nothing reaches the registry until button 1001 is
    // clicked.
    EXPECT_EQ(Stored(u"Shop Serial", u"LINE_CTL"), std::nullopt) << "checking boxes alone stores nothing";
    QTest::mouseClick(Control<QPushButton>(window, 1001), Qt::LeftButton);
    // With both DTR (1002) and RTS (1003) checked, button 1001 stores 3 in LINE_CTL and writes no
    // ERR_ACT.
    EXPECT_EQ(Stored(u"Shop Serial", u"LINE_CTL"), 3u);
    EXPECT_EQ(Stored(u"Shop Serial", u"ERR_ACT"), std::nullopt);
    // The group boxes and buttons lie where the template puts them, the DTR box inside its group.
    auto* group = window.findChildren<QGroupBox*>().value(0);
    ASSERT_TRUE(group);
    EXPECT_TRUE(group->geometry().contains(dtr->geometry())) << "box outside its group";
    SaveScreenshot(window, "QuvUI.png");
  }
  // Reopened under a lower-case name, the host must still find the printer and show the stored
  // boxes as checked.
  quvprops::PluginHost host("shop serial");
  quvprops::PropertiesWindow window(host);
  window.show();
  EXPECT_TRUE(Control<QCheckBox>(window, 1002)->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(window, 1003)->isChecked());
  // Box 1004 was never clicked, so it stays clear after reopening.
  EXPECT_FALSE(Control<QCheckBox>(window, 1004)->isChecked());
}

TEST_F(PrinterProperties, UsbPageStoresTheErrorAction) {
  quvprops::PluginHost host("Label USB");
  EXPECT_EQ(fs::path(host.pluginPath()).filename(), "QuvUI_USB.so");
  quvprops::PropertiesWindow window(host);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* box = Control<QCheckBox>(window, 1002);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), "Compulsion output");
  EXPECT_FALSE(window.findChild<QCheckBox*>("control-1003")) << "the USB page has no flow-control group";
  QTest::mouseClick(box, Qt::LeftButton);
  QTest::mouseClick(Control<QPushButton>(window, 1001), Qt::LeftButton);
  // The USB page stores its single box as ERR_ACT 1 and writes no LINE_CTL.
  EXPECT_EQ(Stored(u"Label USB", u"ERR_ACT"), 1u);
  EXPECT_EQ(Stored(u"Label USB", u"LINE_CTL"), std::nullopt);
  SaveScreenshot(window, "QuvUI_USB.png");
}

// The 16-byte private section as the tests lay it out: size, signature, version and one signed
// value, four 4-byte fields with no padding.
struct Section {
  DWORD size, signature, version;
  LONG value;
};

TEST_F(PrinterProperties, PrivateSectionIsMergedAndKeptWithThePrinter) {
  {
    quvprops::PluginHost host("Shop Serial");
  }
  auto stored = quv::spool::PrinterPrivateDevmode("Shop Serial");
  ASSERT_TRUE(stored);
  // The same four fields as Section, in little-endian order: size 16, the signature the loop below
  // writes, version 1 and value 0.
  const char defaults[16] = {0x10, 0, 0, 0, 0x54, 0x46, 0x53, 0x4D, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(*stored, std::string(defaults, 16)) << "the first opening stores the defaults";

  // Each pair holds a stored value and the value the merge keeps: 50 and -5 survive, 101 is reset
  // to 0. The last check shows the merged section is written back to the spooler.
  for (auto [value, kept] : {std::pair{50, 50}, std::pair{101, 0}, std::pair{-5, -5}}) {
    Section s{16, 0x4D534654, 1, value};
    quv::spool::SetPrinterPrivateDevmode("Shop Serial", std::string(reinterpret_cast<const char*>(&s), 16));
    quvprops::PluginHost host("Shop Serial");
    Section merged;
    ASSERT_EQ(host.privateDevmode().size(), 16u);
    std::memcpy(&merged, host.privateDevmode().data(), 16);
    EXPECT_EQ(merged.value, kept) << "stored " << value;
    EXPECT_EQ(*quv::spool::PrinterPrivateDevmode("Shop Serial"), host.privateDevmode());
  }
  // A section of another plug-in (or garbage) is replaced by ours.
  quv::spool::SetPrinterPrivateDevmode("Shop Serial", std::string(12, '\x7F'));
  // Twelve bytes that do not match our section are replaced with the defaults shown above.
  quvprops::PluginHost host("Shop Serial");
  EXPECT_EQ(host.privateDevmode(), std::string(defaults, 16));
}

TEST_F(PrinterProperties, RefusesWhatItCannotShow) {
  // The host constructor throws HostError both for an unknown printer and for a plug-in path that
  // does not exist.
  EXPECT_THROW(quvprops::PluginHost("No Such Printer"), quvprops::HostError);
  EXPECT_THROW(quvprops::PluginHost("Shop Serial", "/nonexistent/QuvUI.so"), quvprops::HostError);
  std::string program = QUV_HOST_PROGRAM;
  // The host program must exit non-zero for an unknown printer; its error text is discarded.
  EXPECT_NE(system((program + " 'No Such Printer' 2>/dev/null").c_str()), 0);
  std::string shot = (root_ / "shot.png").string();
  // --screenshot must write the file and exit 0.
  EXPECT_EQ(system((program + " 'Label USB' --screenshot " + shot).c_str()), 0);
  EXPECT_TRUE(fs::exists(shot));
}

}  // namespace

int main(int argc, char** argv) {
  // Overwrite is 0, so a QT_QPA_PLATFORM already set in the environment is kept.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
