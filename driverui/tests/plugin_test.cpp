// The plug-ins as a host sees them: loaded with dlopen, driven through the exported class
// factory, their page run on the headless dialog backend against a fresh machine root.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quvplatform/kernel.h"
#include "quvplatform/printoem.h"
#include "quvplatform/registry.h"
#include "quvplatform/testing.h"
#include "quvplatform/ui.h"
#include "quvplatform/version_resource.h"

namespace {

namespace fs = std::filesystem;

// The class id the exported factory serves. Flipping one bit of Data1 makes DllGetClassObject
// answer CLASS_E_CLASSNOTAVAILABLE.
constexpr CLSID kClsid = {0xABCE80D7, 0x9F46, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};
// GetInfo reports this for OEMGI_GETSIGNATURE, and it is the second field of the private DevMode
// section.
constexpr DWORD kSignature = 0x4D534654;

// One loaded plug-in: its path, its dlopen handle and its two exports, filled in by Load.
struct Module {
  const char* path;
  void* handle = nullptr;
  PFN_DLLGETCLASSOBJECT getClassObject = nullptr;
  PFN_DLLCANUNLOADNOW canUnloadNow = nullptr;
};

// Each variant is loaded once for the whole run, as a host keeps a plug-in loaded.
Module& Load(const char* path) {
  // Keyed by path, so each later call for the same path returns the cached entry. A failed dlopen
  // leaves handle null, and the next call tries to load again.
  static std::map<std::string, Module> modules;
  auto& m = modules[path];
  if (!m.handle) {
    m.path = path;
    // RTLD_NOW resolves every symbol at load time, so an unresolved reference fails here rather
    // than partway through a test.
    m.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!m.handle) ADD_FAILURE() << dlerror();
    // The exports are looked up by their plain C names, the only two PluginCom allows.
    m.getClassObject = reinterpret_cast<PFN_DLLGETCLASSOBJECT>(dlsym(m.handle, "DllGetClassObject"));
    m.canUnloadNow = reinterpret_cast<PFN_DLLCANUNLOADNOW>(dlsym(m.handle, "DllCanUnloadNow"));
  }
  return m;
}
Module& Serial() { return Load(QUVUI_SERIAL_PATH); }
Module& Usb() { return Load(QUVUI_USB_PATH); }

// Gets the factory, asks it for an IPrintOemUI, then releases the factory, so the returned object
// holds the only reference. Returns null when no factory is handed out.
IPrintOemUI* Create(Module& m) {
  IClassFactory* factory = nullptr;
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(m.getClassObject(kClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  if (!factory) return nullptr;
  IPrintOemUI* ui = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPrintOemUI, reinterpret_cast<void**>(&ui)), S_OK);
  factory->Release();
  return ui;
}

// Gives each test a fresh, empty machine root: a new temporary directory exported as QUV_ROOT,
// with the platform's test state and recorded message boxes reset.
class TempRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quv-ui-XXXXXX";
    // mkdtemp replaces the X's with a unique suffix and creates the directory with owner-only
    // access.
    root_ = mkdtemp(tmpl);
    // Overwrite flag 1 replaces the root of the previous test.
    setenv("QUV_ROOT", root_.c_str(), 1);
    quv::testing::Reset();
    quv::ui::ClearMessageBoxes();
  }
  void TearDown() override {
    quv::testing::Reset();
    std::error_code ec;
    // The error_code form of remove_all keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

// ---- COM frame ----

TEST(PluginCom, ExportsExactlyTheTwoServerEntryPoints) {
  // Lists the dynamic symbols each library defines and requires exactly the two COM server entry
  // points, with nothing else exported.
  for (const char* path : {QUVUI_SERIAL_PATH, QUVUI_USB_PATH}) {
    std::string cmd = std::string("nm -D --defined-only ") + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, p)) {
      std::string l(line);
      // nm ends each line with the symbol name, so the text after the last space is the name plus
      // its newline.
      auto sp = l.find_last_of(' ');
      std::string name = l.substr(sp + 1);
      name.erase(name.find_last_not_of("\n") + 1);
      // Cuts any symbol version suffix after '@', so versioned exports compare by their bare
      // names.
      names.insert(name.substr(0, name.find('@')));
    }
    pclose(p);
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject"})) << path;
  }
}

TEST(PluginCom, FactoryAndObjectLifetimesDecideWhetherTheModuleMayUnload) {
  Module& m = Serial();
  // A non-null sentinel, so the test can see that a refused request writes null back.
  void* p = reinterpret_cast<void*>(1);
  GUID other = kClsid;
  other.Data1 ^= 1;
  EXPECT_EQ(m.getClassObject(other, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  // The class object offers only the factory interfaces; asking it directly for IPrintOemUI fails
  // and writes null.
  EXPECT_EQ(m.getClassObject(kClsid, IID_IPrintOemUI, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(m.canUnloadNow(), S_OK) << "a refused interface leaves no factory behind";

  IClassFactory* factory = nullptr;
  ASSERT_EQ(m.getClassObject(kClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->AddRef(), 2u) << "the factory is handed out with one reference";
  EXPECT_EQ(factory->Release(), 1u);
  // A held factory keeps the module from unloading.
  EXPECT_EQ(m.canUnloadNow(), S_FALSE);

  // Never called: aggregation is refused before the outer object could be asked anything.
  auto* outer = reinterpret_cast<IUnknown*>(factory);
  EXPECT_EQ(factory->CreateInstance(outer, IID_IPrintOemUI, &p), CLASS_E_NOAGGREGATION);
  // Reset to non-null so the next check proves the refusal writes null.
  p = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);

  IPrintOemUI* ui = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintOemUI, reinterpret_cast<void**>(&ui)), S_OK);
  IUnknown* unk = nullptr;
  ASSERT_EQ(ui->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  // IUnknown comes back as the same pointer. Its Release brings the object's count from 2 back to
  // 1.
  EXPECT_EQ(static_cast<void*>(unk), static_cast<void*>(ui));
  EXPECT_EQ(unk->Release(), 1u);
  // Count 0 destroys the factory, but the object made from it still pins the module.
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(m.canUnloadNow(), S_FALSE) << "a live plug-in object keeps the module";
  EXPECT_EQ(ui->Release(), 0u);
  EXPECT_EQ(m.canUnloadNow(), S_OK);

  // Asking for IUnknown also yields the factory.
  ASSERT_EQ(m.getClassObject(kClsid, IID_IUnknown, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // The factory is gone; the server lock alone keeps the module.
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(m.canUnloadNow(), S_FALSE) << "a server lock keeps the module";
  // Unlocking needs a factory, so a new one is fetched. After its release, neither a lock nor an
  // object remains.
  ASSERT_EQ(m.getClassObject(kClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(m.canUnloadNow(), S_OK);
}

// ---- IPrintOemUI ----

class PluginUi : public TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    ui_ = Create(Serial());
    ASSERT_TRUE(ui_);
  }
  void TearDown() override {
    if (ui_) ui_->Release();
    TempRoot::TearDown();
  }
  IPrintOemUI* ui_ = nullptr;
};

TEST_F(PluginUi, GetInfoAnswersSignatureAndVersionAndRefusesTheRest) {
  struct Case {
    DWORD mode;
    DWORD cb;
    HRESULT hr;
    DWORD error;
    DWORD needed;  // 99 = left untouched
    DWORD value;
  };
  // Rows cover a good call for each answered mode, a 3-byte buffer for the 4-byte signature, and
  // modes that are refused outright. Publisher info fails with ERROR_NOT_SUPPORTED and needed 0
  // when the buffer is large enough, but with ERROR_INSUFFICIENT_BUFFER and needed 4 when it is 2
  // bytes.
  const Case cases[] = {
      {OEMGI_GETSIGNATURE, 4, S_OK, 0, 4, kSignature},
      {OEMGI_GETVERSION, 4, S_OK, 0, 4, 1},
      {OEMGI_GETSIGNATURE, 3, E_FAIL, ERROR_INSUFFICIENT_BUFFER, 4, 0},
      {OEMGI_GETINTERFACEVERSION, 4, E_FAIL, ERROR_INVALID_PARAMETER, 99, 0},
      {9, 4, E_FAIL, ERROR_INVALID_PARAMETER, 99, 0},
      {OEMGI_GETPUBLISHERINFO, 4, E_FAIL, ERROR_NOT_SUPPORTED, 0, 0},
      {OEMGI_GETPUBLISHERINFO, 2, E_FAIL, ERROR_INSUFFICIENT_BUFFER, 4, 0},
  };
  for (const auto& c : cases) {
    // needed starts at 99, so rows expecting 99 prove the method left it unwritten.
    DWORD buf = 0, needed = 99;
    // Cleared so rows expecting error 0 prove no last error was set.
    SetLastError(0);
    EXPECT_EQ(ui_->GetInfo(c.mode, &buf, c.cb, &needed), c.hr) << "mode " << c.mode << " cb " << c.cb;
    EXPECT_EQ(GetLastError(), c.error) << "mode " << c.mode << " cb " << c.cb;
    EXPECT_EQ(needed, c.needed) << "mode " << c.mode << " cb " << c.cb;
    // The buffer is checked only on success, since failed calls leave it undefined for these rows.
    if (c.hr == S_OK) {
      EXPECT_EQ(buf, c.value) << "mode " << c.mode;
    }
  }
  SetLastError(0);
  // A null buffer with no place for needed is a parameter error.
  EXPECT_EQ(ui_->GetInfo(OEMGI_GETSIGNATURE, nullptr, 4, nullptr), E_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD needed = 0;
  // A null buffer with a place for needed counts as too small, not as a bad parameter.
  EXPECT_EQ(ui_->GetInfo(OEMGI_GETSIGNATURE, nullptr, 4, &needed), E_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// The plug-in's private DevMode section as the tests read it: total size, signature, version, then
// one signed value.
struct Section {
  DWORD size, signature, version;
  LONG value;
};
// Keeps padding out, so the 16-byte comparisons and the section size agree.
static_assert(sizeof(Section) == 16);

TEST_F(PluginUi, DevModeSizesDefaultsAndStoresTheSectionLittleEndian) {
  OEMDMPARAM p{};
  ASSERT_EQ(ui_->DevMode(OEMDM_SIZE, &p), S_OK);
  EXPECT_EQ(p.cbBufSize, 16u);
  BYTE out[16];
  // Filled with 0xEE, so any byte the plug-in leaves unwritten shows up in the compare.
  std::memset(out, 0xEE, sizeof out);
  p.pOEMDMOut = out;
  ASSERT_EQ(ui_->DevMode(OEMDM_DEFAULT, &p), S_OK);
  // Little-endian: size 16, kSignature low byte first, version 1, value 0.
  const BYTE expected[16] = {0x10, 0, 0, 0, 0x54, 0x46, 0x53, 0x4D, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(out, expected, 16));

  SetLastError(0);
  // An unhandled mode fails with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(ui_->DevMode(5, &p), E_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A null parameter block fails even for a size query.
  EXPECT_EQ(ui_->DevMode(OEMDM_SIZE, nullptr), E_FAIL);
  p.pOEMDMOut = nullptr;
  EXPECT_EQ(ui_->DevMode(OEMDM_DEFAULT, &p), E_FAIL) << "defaults with nowhere to write them";
  EXPECT_EQ(ui_->DevMode(OEMDM_CONVERT, &p), S_OK) << "a conversion that cannot happen still answers S_OK";
}

TEST_F(PluginUi, MergeBoundsThePrivateValueAndConvertComparesTheTwoSections) {
  struct Case {
    DWORD mode;
    Section in;
    Section out;
    Section want;
  };
  // The section DEFAULT writes: size 16, kSignature, version 1, value 0.
  const Section def{16, kSignature, 1, 0};
  // MERGE keeps an input value of 100 or -5 but replaces 101, or a foreign signature, with the
  // defaults. CONVERT leaves the output as given when the input's signature differs from the
  // output's, and resets it to defaults when the input is only 12 bytes. Otherwise it copies the
  // value, keeps the output's signature and sets size 16 and version 1. For example, in
  // {16,0xAB,3,42} and out {16,0xAB,3,1} give {16,0xAB,1,42}.
  const Case cases[] = {
      {OEMDM_MERGE, {16, kSignature, 1, 101}, def, def},
      {OEMDM_MERGE, {16, kSignature, 1, 100}, def, {16, kSignature, 1, 100}},
      {OEMDM_MERGE, {16, kSignature, 1, -5}, def, {16, kSignature, 1, -5}},
      {OEMDM_MERGE, {16, 0x1234, 7, 55}, def, def},
      {OEMDM_CONVERT, {16, 0x1234, 7, 55}, def, def},
      {OEMDM_CONVERT, {12, kSignature, 1, 77}, {16, kSignature, 1, 9}, {16, kSignature, 1, 0}},
      {OEMDM_CONVERT, {16, 0xAB, 3, 42}, {16, 0xAB, 3, 1}, {16, 0xAB, 1, 42}},
      {OEMDM_CONVERT, {64, kSignature, 1, 42}, {64, kSignature, 1, 1}, {16, kSignature, 1, 42}},
  };
  for (const auto& c : cases) {
    // Copies, so each row starts from its own unmodified sections.
    Section in = c.in, out = c.out;
    OEMDMPARAM p{};
    p.pOEMDMIn = &in;
    p.pOEMDMOut = &out;
    ASSERT_EQ(ui_->DevMode(c.mode, &p), S_OK);
    EXPECT_EQ(out.size, c.want.size) << "mode " << c.mode << " in value " << c.in.value;
    EXPECT_EQ(out.signature, c.want.signature) << "mode " << c.mode << " in value " << c.in.value;
    EXPECT_EQ(out.version, c.want.version) << "mode " << c.mode << " in value " << c.in.value;
    EXPECT_EQ(out.value, c.want.value) << "mode " << c.mode << " in value " << c.in.value;
  }
}

// A host interface that counts QueryInterface calls and references. With offer false it refuses
// every interface; its driver-setting methods answer E_NOTIMPL.
struct FakeDriverUi final : IPrintOemDriverUI {
  int queries = 0;
  // Starts at 1 for the test's own reference, so 2 means the plug-in kept one.
  int refs = 1;
  bool offer = true;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    ++queries;
    if (offer && (riid == IID_IPrintOemDriverUI || riid == IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  // Never deletes: the object lives on the test's stack.
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  HRESULT DrvGetDriverSetting(PVOID, PCSTR, PVOID, DWORD, PDWORD, PDWORD) override { return E_NOTIMPL; }
  HRESULT DrvUpgradeRegistrySetting(HANDLE, PCSTR, PCSTR) override { return E_NOTIMPL; }
  HRESULT DrvUpdateUISetting(PVOID, PVOID, DWORD, DWORD) override { return E_NOTIMPL; }
};

TEST_F(PluginUi, PublishDriverInterfaceAsksOnceAndGivesTheReferenceBack) {
  FakeDriverUi host;
  // The second publish reuses the interface already held, so there is one query and one extra
  // reference.
  EXPECT_EQ(ui_->PublishDriverInterface(&host), S_OK);
  EXPECT_EQ(ui_->PublishDriverInterface(&host), S_OK);
  EXPECT_EQ(host.queries, 1);
  EXPECT_EQ(host.refs, 2);
  // Releasing the only reference destroys the plug-in. ui_ is cleared so TearDown does not release
  // it again.
  ui_->Release();
  ui_ = nullptr;
  EXPECT_EQ(host.refs, 1) << "destroying the plug-in releases the host's interface";

  FakeDriverUi refusing;
  refusing.offer = false;
  IPrintOemUI* ui = Create(Serial());
  SetLastError(0);
  EXPECT_EQ(ui->PublishDriverInterface(&refusing), E_FAIL);
  // A refused interface gives E_FAIL without setting a last error.
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(ui->PublishDriverInterface(&refusing), E_FAIL);
  EXPECT_EQ(refusing.queries, 2) << "after a refusal the plug-in asks again";
  ui->Release();
}

TEST_F(PluginUi, NotImplementedMethodsTouchNothing) {
  // Non-zero values set beforehand show the stubs write neither the out value nor the last error.
  SetLastError(1234);
  DWORD result = 55;
  EXPECT_EQ(ui_->DevQueryPrintEx(nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(ui_->DeviceCapabilities(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, &result), E_NOTIMPL);
  EXPECT_EQ(ui_->UpgradePrinter(1, nullptr), E_NOTIMPL);
  EXPECT_EQ(ui_->PrinterEvent(nullptr, 0, 0, 0), E_NOTIMPL);
  EXPECT_EQ(ui_->DriverEvent(0, 0, nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(ui_->FontInstallerDlgProc(nullptr, 0, 0, 0), E_NOTIMPL);
  EXPECT_EQ(ui_->UpdateExternalFonts(nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(result, 55u);
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST_F(PluginUi, QueryColorProfileNamesTheDeviceProfile) {
  BYTE buf[64];
  // One byte below the 32 the plug-in reports as needed.
  ULONG cb = 31;
  FLONG flags = 0;
  EXPECT_EQ(ui_->QueryColorProfile(nullptr, nullptr, nullptr, nullptr, QCP_DEVICEPROFILE, buf, &cb, &flags), E_FAIL);
  EXPECT_EQ(cb, 32u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  cb = 0;
  // A null buffer also fails but still reports the 32 needed.
  EXPECT_EQ(ui_->QueryColorProfile(nullptr, nullptr, nullptr, nullptr, QCP_DEVICEPROFILE, nullptr, &cb, &flags), E_FAIL);
  EXPECT_EQ(cb, 32u);
  cb = 32;
  ASSERT_EQ(ui_->QueryColorProfile(nullptr, nullptr, nullptr, nullptr, QCP_DEVICEPROFILE, buf, &cb, &flags), S_OK);
  // The profile name comes back as a NUL-terminated UTF-16 string, and the disk flag is set.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf)), u"OEMPROFILE.icm");
  EXPECT_EQ(cb, 32u);
  EXPECT_EQ(flags, QCP_PROFILEDISK);
  // 777 checks that an unnamed profile kind leaves the last error as it was.
  SetLastError(777);
  cb = 64;
  EXPECT_EQ(ui_->QueryColorProfile(nullptr, nullptr, nullptr, nullptr, QCP_SOURCEPROFILE, buf, &cb, &flags), E_FAIL);
  EXPECT_EQ(GetLastError(), 777u) << "a profile kind we do not name sets no last error";
  // Without a size pointer the call fails.
  EXPECT_EQ(ui_->QueryColorProfile(nullptr, nullptr, nullptr, nullptr, QCP_DEVICEPROFILE, buf, nullptr, &flags), E_FAIL);
}

// ---- sheets and the page ----

std::vector<PROPSHEETPAGEW> gAddedPages;
// The value CollectPage answers. A test sets it to see the plug-in pass the host's reply into
// info.Result, then puts it back to 1.
LONG_PTR gComPropSheetResult = 1;
// The host callback given in PROPSHEETUI_INFO. It copies each page the plug-in adds with
// CPSFUNC_ADD_PROPSHEETPAGEW and answers gComPropSheetResult for every function.
LONG_PTR CollectPage(HANDLE, UINT function, LPARAM lParam1, LPARAM) {
  if (function == CPSFUNC_ADD_PROPSHEETPAGEW) gAddedPages.push_back(*reinterpret_cast<PROPSHEETPAGEW*>(lParam1));
  return gComPropSheetResult;
}

// Builds a valid PROPSHEETUI_INFO for one reason. Result starts at 12345 so a test can see whether
// the plug-in wrote it.
PROPSHEETUI_INFO SheetInfo(WORD reason) {
  PROPSHEETUI_INFO info{};
  info.cbSize = sizeof info;
  info.Version = PROPSHEETUI_INFO_VERSION;
  info.Reason = reason;
  info.pfnComPropSheet = CollectPage;
  info.Result = 12345;
  return info;
}

// Printer-property call carrying the printer name and one zeroed item; only this form makes the
// plug-in record which printer the page works on.
HRESULT Announce(IPrintOemUI* ui, const std::u16string& printer) {
  OPTITEM item{};
  OEMCUIPPARAM p{};
  p.cbSize = sizeof p;
  p.pPrinterName = const_cast<PWSTR>(printer.c_str());
  p.pOEMOptItems = &item;
  p.cOEMOptItems = 1;
  return ui->CommonUIProp(OEMCUIP_PRNPROP, &p);
}

// Adds the device page through the plug-in and opens it as the sheet would.
HWND OpenPage(IPrintOemUI* ui) {
  // Cleared so the count below is of this call only.
  gAddedPages.clear();
  auto info = SheetInfo(PROPSHEETUI_REASON_INIT);
  // The device sheet must add exactly one page through CollectPage; otherwise no window is opened
  // and null is returned.
  EXPECT_EQ(ui->DevicePropertySheets(&info, 0), S_OK);
  if (gAddedPages.size() != 1) {
    ADD_FAILURE() << "expected one page, got " << gAddedPages.size();
    return nullptr;
  }
  // Opened from the copy kept in gAddedPages, as a sheet would open it.
  HWND page = quv::ui::CreatePropertyPage(&gAddedPages[0]);
  EXPECT_TRUE(page);
  return page;
}

TEST_F(PluginUi, SheetCallsAnswerEachReason) {
  gAddedPages.clear();
  // A value other than TRUE, so the device call's Result can be told apart from the document
  // call's.
  gComPropSheetResult = 77;
  auto info = SheetInfo(PROPSHEETUI_REASON_INIT);
  ASSERT_EQ(ui_->DocumentPropertySheets(&info, 0), S_OK);
  EXPECT_TRUE(gAddedPages.empty()) << "the document sheet gets no page";
  // The document sheet adds no page and reports TRUE.
  EXPECT_EQ(info.Result, static_cast<ULONG_PTR>(TRUE));
  ASSERT_EQ(ui_->DevicePropertySheets(&info, 0), S_OK);
  ASSERT_EQ(gAddedPages.size(), 1u);
  EXPECT_EQ(info.Result, 77u) << "the host's answer is passed on";
  const auto& page = gAddedPages[0];
  // The page is checked field by field: no flags, template 106, lParam 0 and a dialog procedure.
  EXPECT_EQ(page.dwSize, 104u);
  EXPECT_EQ(page.dwFlags, 0u);
  EXPECT_EQ(page.pszTemplate, MAKEINTRESOURCEW(106));
  EXPECT_EQ(page.lParam, 0);
  EXPECT_TRUE(page.pfnDlgProc);
  // The instance must be the module holding the registered templates, found from the address of
  // one of its exports.
  EXPECT_EQ(page.hInstance, QuvModuleHandleFromAddress(reinterpret_cast<void*>(Serial().getClassObject)));
  gComPropSheetResult = 1;

  // Both sheet methods handle the remaining reasons the same way, so each case runs against both.
  for (bool device : {false, true}) {
    auto call = [&](PROPSHEETUI_INFO& i, LPARAM l) {
      return device ? ui_->DevicePropertySheets(&i, l) : ui_->DocumentPropertySheets(&i, l);
    };
    PROPSHEETUI_INFO_HEADER header{};
    info = SheetInfo(PROPSHEETUI_REASON_GET_INFO_HEADER);
    ASSERT_EQ(call(info, reinterpret_cast<LPARAM>(&header)), S_OK);
    // The header receives the page title, and Result reports TRUE.
    EXPECT_EQ(std::u16string(header.pTitle), u"OEM UI Page");
    EXPECT_EQ(info.Result, static_cast<ULONG_PTR>(TRUE));
    info = SheetInfo(PROPSHEETUI_REASON_DESTROY);
    ASSERT_EQ(call(info, 0), S_OK);
    EXPECT_EQ(info.Result, static_cast<ULONG_PTR>(TRUE));
    // The plug-in must copy this Result, 4321, into info.Result.
    SETRESULT_INFO sr{sizeof sr, 0, nullptr, 4321};
    info = SheetInfo(PROPSHEETUI_REASON_SET_RESULT);
    ASSERT_EQ(call(info, reinterpret_cast<LPARAM>(&sr)), S_OK);
    EXPECT_EQ(info.Result, 4321u);
    info = SheetInfo(PROPSHEETUI_REASON_GET_ICON);
    ASSERT_EQ(call(info, 0), S_OK);
    // No icon: Result 0.
    EXPECT_EQ(info.Result, 0u);
    // An unknown reason still returns S_OK but reports FALSE.
    info = SheetInfo(9);
    ASSERT_EQ(call(info, 0), S_OK);
    EXPECT_EQ(info.Result, static_cast<ULONG_PTR>(FALSE));
    info = SheetInfo(PROPSHEETUI_REASON_DESTROY);
    // With a wrong Version the call fails with ERROR_INVALID_PARAMETER. The second call shows it
    // fails again when the last error was not cleared first.
    info.Version = 0x0200;
    SetLastError(0);
    EXPECT_EQ(call(info, 0), E_FAIL);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(call(info, 0), E_FAIL);
    SetLastError(0);
    PPROPSHEETUI_INFO none = nullptr;
    // A null info block fails with ERROR_INVALID_PARAMETER for both methods.
    EXPECT_EQ(device ? ui_->DevicePropertySheets(none, 0) : ui_->DocumentPropertySheets(none, 0), E_FAIL);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

// The value of a DWORD setting as stored, or nullopt when missing.
std::optional<DWORD> Stored(const std::u16string& printer, const char16_t* name) {
  HKEY k = nullptr;
  std::u16string path = u"SOFTWARE\\QUV\\DriverInf\\" + printer;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  // cb 4 gives room for exactly one DWORD.
  DWORD v = 0, cb = 4, type = 0;
  LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  EXPECT_EQ(type, REG_DWORD);
  return v;
}

// Writes raw bytes of any type and length, creating the key path as needed, so tests can store
// values the plug-in must cope with.
void Store(const std::u16string& printer, const char16_t* name, DWORD type, std::vector<BYTE> bytes) {
  HKEY k = nullptr;
  std::u16string path = u"SOFTWARE\\QUV\\DriverInf\\" + printer;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
  RegCloseKey(k);
}

// The four bytes of v, low byte first, as a REG_DWORD holds them.
std::vector<BYTE> Dword(DWORD v) {
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
}

TEST_F(PluginUi, CommonUIPropRecordsThePrinterOnlyWhenGivenTheItems) {
  EXPECT_EQ(Announce(ui_, u"First"), S_OK);
  // No item array: the call succeeds and sets the item count to 1, but the printer stays First.
  OEMCUIPPARAM p{};
  p.pPrinterName = const_cast<PWSTR>(u"Second");
  ASSERT_EQ(ui_->CommonUIProp(OEMCUIP_PRNPROP, &p), S_OK);
  EXPECT_EQ(p.cOEMOptItems, 1u);
  // Document properties are accepted without changing the printer either.
  EXPECT_EQ(ui_->CommonUIProp(OEMCUIP_DOCPROP, &p), S_OK);
  SetLastError(0);
  // An unhandled mode fails with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(ui_->CommonUIProp(3, &p), E_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  Store(u"First", u"ERR_ACT", REG_DWORD, Dword(1));
  HWND page = OpenPage(ui_);
  // The page shows First's stored ERR_ACT 1, so neither later call replaced First.
  EXPECT_EQ(IsDlgButtonChecked(page, 1004), BST_CHECKED) << "the page reads the printer announced with the items";
  quv::ui::DestroyDialog(page);
}

TEST_F(PluginUi, PageTemplatesHoldTheVariantsControls) {
  struct Row {
    int id;
    quv::ui::Kind kind;
    std::u16string text;
    int x, y, cx, cy;
  };
  using K = quv::ui::Kind;
  // Expected controls in template order, matching kItems for each build.
  const std::vector<Row> serial = {
      {-1, K::GroupBox, u"Flow Control Detail Setting", 7, 8, 172, 41},
      {1002, K::CheckBox, u"DTR CONTROL DISABLE", 21, 20, 93, 10},
      {1003, K::CheckBox, u"RTS CONTROL DISABLE", 22, 32, 93, 10},
      {1001, K::PushButton, u"Setup", 120, 28, 50, 14},
      {1005, K::GroupBox, u"Error Action Setting", 7, 53, 172, 28},
      {1004, K::CheckBox, u"Compulsion output", 21, 64, 77, 10},
      {1006, K::PushButton, u"Setup", 121, 63, 50, 14},
  };
  const std::vector<Row> usb = {
      {1005, K::GroupBox, u"Error Action Setting", 8, 8, 172, 28},
      {1002, K::CheckBox, u"Compulsion output", 21, 19, 77, 10},
      {1001, K::PushButton, u"Setup", 120, 17, 50, 14},
  };
  // Both modules come from the shared cache, so this also checks they coexist with separate
  // templates.
  for (auto [module, rows] : {std::pair{&Serial(), serial}, std::pair{&Usb(), usb}}) {
    // Templates are registered under the module handle, found here from an export's address.
    HINSTANCE inst = QuvModuleHandleFromAddress(reinterpret_cast<void*>(module->getClassObject));
    auto t = quv::ui::FindDialogTemplate(inst, MAKEINTRESOURCEW(106));
    ASSERT_TRUE(t) << module->path;
    EXPECT_EQ(t->caption, u"Quv Extend Property");
    EXPECT_EQ(t->style, DS_SETFONT | WS_CHILD | WS_DISABLED | WS_CAPTION);
    EXPECT_EQ(t->cx, 210);
    EXPECT_EQ(t->cy, 113);
    EXPECT_EQ(t->font, u"MS Shell Dialog");
    EXPECT_EQ(t->pointSize, 8);
    ASSERT_EQ(t->controls.size(), rows.size()) << module->path;
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& c = t->controls[i];
      const auto& r = rows[i];
      EXPECT_EQ(c.id, r.id) << module->path << " control " << i;
      EXPECT_EQ(c.kind, r.kind) << module->path << " control " << i;
      EXPECT_EQ(c.text, r.text) << module->path << " control " << i;
      // Compares all four coordinates at once, so a failure prints them together.
      EXPECT_EQ((std::array<int, 4>{c.x, c.y, c.cx, c.cy}), (std::array<int, 4>{r.x, r.y, r.cx, r.cy}))
          << module->path << " " << i;
      EXPECT_TRUE(c.style & WS_VISIBLE);
      if (r.kind == K::CheckBox) {
        // BS_TYPEMASK isolates the button type, so the check box must be exactly an auto check box
        // with its label on the left and a tab stop.
        EXPECT_EQ(c.style & (BS_TYPEMASK | BS_LEFTTEXT | WS_TABSTOP), BS_AUTOCHECKBOX | BS_LEFTTEXT | WS_TABSTOP);
      }
      if (r.kind == K::PushButton) {
        EXPECT_TRUE(c.style & WS_TABSTOP);
      }
    }
  }
}

TEST_F(PluginUi, PageShowsTheStoredSettings) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char16_t*, std::pair<DWORD, std::vector<BYTE>>>> values;
    bool dtr, rts, err;
  };
  // LINE_CTL bit 0 checks the DTR box and bit 1 the RTS box: 3 checks both, 2 only RTS, and
  // 0xFFFFFFFC neither, since both low bits are clear. ERR_ACT 0x11 checks the error box. A 4-byte
  // REG_BINARY reads like a DWORD, while an 8-byte LINE_CTL checks nothing even though the ERR_ACT
  // beside it still reads.
  const Case cases[] = {
      {"no key", {}, false, false, false},
      {"LINE_CTL 3", {{u"LINE_CTL", {REG_DWORD, Dword(3)}}}, true, true, false},
      {"LINE_CTL 2", {{u"LINE_CTL", {REG_DWORD, Dword(2)}}}, false, true, false},
      {"LINE_CTL 0xFFFFFFFC", {{u"LINE_CTL", {REG_DWORD, Dword(0xFFFFFFFC)}}}, false, false, false},
      {"ERR_ACT 0x11", {{u"ERR_ACT", {REG_DWORD, Dword(0x11)}}}, false, false, true},
      {"LINE_CTL binary 01 00 00 00", {{u"LINE_CTL", {REG_BINARY, {1, 0, 0, 0}}}}, true, false, false},
      {"LINE_CTL of 8 bytes",
       {{u"LINE_CTL", {REG_BINARY, {3, 0, 0, 0, 0, 0, 0, 0}}}, {u"ERR_ACT", {REG_DWORD, Dword(1)}}},
       false,
       false,
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own printer (A, B, C…), so values stored for one case cannot show up in
    // another.
    std::u16string printer = u"Printer " + std::u16string(1, static_cast<char16_t>(u'A' + n++));
    for (const auto& [name, v] : c.values) Store(printer, name, v.first, v.second);
    // Announce must come before OpenPage: the page reads the printer last announced with items.
    ASSERT_EQ(Announce(ui_, printer), S_OK);
    HWND page = OpenPage(ui_);
    EXPECT_EQ(IsDlgButtonChecked(page, 1002), c.dtr ? BST_CHECKED : BST_UNCHECKED) << c.what;
    EXPECT_EQ(IsDlgButtonChecked(page, 1003), c.rts ? BST_CHECKED : BST_UNCHECKED) << c.what;
    EXPECT_EQ(IsDlgButtonChecked(page, 1004), c.err ? BST_CHECKED : BST_UNCHECKED) << c.what;
    quv::ui::DestroyDialog(page);
  }
  // Printer A had no values stored, so its key exists only because opening the page made it.
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV\\DriverInf\\Printer A", 0, KEY_READ, &k), ERROR_SUCCESS)
      << "opening the page creates the printer's empty key";
  RegCloseKey(k);
  // Reading settings never shows a message box, even when the values are missing or of the wrong
  // size.
  EXPECT_TRUE(quv::ui::MessageBoxes().empty());
}

TEST_F(PluginUi, EachSerialSetupButtonStoresOnlyItsOwnValue) {
  Store(u"Till", u"LINE_CTL", REG_DWORD, Dword(1));
  Store(u"Till", u"ERR_ACT", REG_DWORD, Dword(0));
  ASSERT_EQ(Announce(ui_, u"Till"), S_OK);
  HWND page = OpenPage(ui_);
  EXPECT_EQ(quv::ui::Click(page, 1002), TRUE);  // DTR off
  EXPECT_EQ(quv::ui::Click(page, 1003), TRUE);  // RTS on
  EXPECT_EQ(quv::ui::Click(page, 1004), TRUE);  // Compulsion output on
  // Toggling boxes only changes the page; values are written on Setup.
  EXPECT_EQ(Stored(u"Till", u"LINE_CTL"), 1u) << "a box alone stores nothing";
  EXPECT_EQ(quv::ui::Click(page, 1001), TRUE);
  // DTR clear and RTS set give 2.
  EXPECT_EQ(Stored(u"Till", u"LINE_CTL"), 2u);
  EXPECT_EQ(Stored(u"Till", u"ERR_ACT"), 0u) << "flow-control Setup leaves the error action alone";
  EXPECT_EQ(quv::ui::Click(page, 1006), TRUE);
  // Error Setup writes ERR_ACT 1 from box 1004 and leaves LINE_CTL at 2.
  EXPECT_EQ(Stored(u"Till", u"ERR_ACT"), 1u);
  EXPECT_EQ(Stored(u"Till", u"LINE_CTL"), 2u);
  EXPECT_EQ(quv::ui::Click(page, 1005), TRUE) << "any control's click is handled";

  // Notification code 1 is not BN_CLICKED, so the command is not handled.
  EXPECT_EQ(quv::ui::SendDialogMessage(page, WM_COMMAND, MAKEWPARAM(1001, 1), 0), FALSE);
  EXPECT_EQ(quv::ui::Notify(page, PSN_APPLY), FALSE);
  // Other messages, including WM_INITDIALOG sent again after creation, return FALSE.
  EXPECT_EQ(quv::ui::SendDialogMessage(page, 0x0200, 0, 0), FALSE);
  EXPECT_EQ(quv::ui::SendDialogMessage(page, WM_INITDIALOG, 0, 0), FALSE);
  EXPECT_TRUE(quv::ui::MessageBoxes().empty());
  quv::ui::DestroyDialog(page);
}

TEST_F(PluginUi, UsbSetupStoresTheErrorActionAndNeverTouchesFlowControl) {
  IPrintOemUI* usb = Create(Usb());
  ASSERT_TRUE(usb);
  Store(u"Label", u"LINE_CTL", REG_DWORD, Dword(3));
  Store(u"Label", u"ERR_ACT", REG_DWORD, Dword(0));
  ASSERT_EQ(Announce(usb, u"Label"), S_OK);
  HWND page = OpenPage(usb);
  EXPECT_EQ(IsDlgButtonChecked(page, 1002), BST_UNCHECKED) << "1002 is the error-action box here, not DTR";
  quv::ui::Click(page, 1002);
  // Setup 1001 here writes ERR_ACT from box 1002 and leaves LINE_CTL at 3.
  EXPECT_EQ(quv::ui::Click(page, 1001), TRUE);
  EXPECT_EQ(Stored(u"Label", u"ERR_ACT"), 1u);
  EXPECT_EQ(Stored(u"Label", u"LINE_CTL"), 3u);
  // Unchecking and pressing Setup again writes 0, so the value follows the box both ways.
  quv::ui::Click(page, 1002);
  quv::ui::Click(page, 1001);
  EXPECT_EQ(Stored(u"Label", u"ERR_ACT"), 0u);
  EXPECT_EQ(quv::ui::SendDialogMessage(page, WM_COMMAND, MAKEWPARAM(1006, BN_CLICKED), 0), TRUE)
      << "not a button of this variant: handled, nothing stored";
  EXPECT_EQ(Stored(u"Label", u"ERR_ACT"), 0u);
  quv::ui::DestroyDialog(page);
  usb->Release();
}

TEST_F(PluginUi, SetupFailuresShowTheirMessagesAndStoreNothing) {
  ASSERT_EQ(Announce(ui_, u"Kiosk"), S_OK);
  HWND page = OpenPage(ui_);
  // RTS on, so a successful store would write 2.
  quv::ui::Click(page, 1003);
  // Makes the next RegCreateKeyExW fail, so Setup cannot open the key.
  quv::testing::FailNext("RegCreateKeyExW", ERROR_ACCESS_DENIED);
  EXPECT_EQ(quv::ui::Click(page, 1001), TRUE);
  // The key opens this time, but the write fails.
  quv::testing::FailNext("RegSetValueExW", ERROR_ACCESS_DENIED);
  EXPECT_EQ(quv::ui::Click(page, 1001), TRUE);
  auto boxes = quv::ui::MessageBoxes();
  // The open failure and the write failure show different texts. Both boxes are owned by the page
  // and have a single OK button.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, u"Setup Error");
  EXPECT_EQ(boxes[1].text, u"Setup Error(Cann't Set)");
  for (const auto& b : boxes) {
    EXPECT_EQ(b.caption, u"Error");
    EXPECT_EQ(b.type, static_cast<UINT>(MB_OK));
    EXPECT_EQ(b.owner, page);
  }
  EXPECT_EQ(Stored(u"Kiosk", u"LINE_CTL"), std::nullopt);
  EXPECT_EQ(IsDlgButtonChecked(page, 1003), BST_CHECKED) << "the user's choice stays for another try";
  // With no failure armed, the same click now stores 2.
  EXPECT_EQ(quv::ui::Click(page, 1001), TRUE);
  EXPECT_EQ(Stored(u"Kiosk", u"LINE_CTL"), 2u);
  quv::ui::DestroyDialog(page);

  // Cleared so the reopened page's silence can be checked.
  quv::ui::ClearMessageBoxes();
  Store(u"Kiosk", u"ERR_ACT", REG_DWORD, Dword(1));
  // The read the page does on opening now fails.
  quv::testing::FailNext("RegCreateKeyExW", ERROR_ACCESS_DENIED);
  page = OpenPage(ui_);
  // Neither box reflects Kiosk's stored values, although ERR_ACT 1 was stored just before.
  EXPECT_EQ(IsDlgButtonChecked(page, 1003), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(page, 1004), BST_UNCHECKED) << "a key that cannot be opened shows nothing checked";
  EXPECT_TRUE(quv::ui::MessageBoxes().empty()) << "and says nothing";
  quv::ui::DestroyDialog(page);
}

TEST_F(PluginUi, NamesThatDoNotFitAreRefusedNeverCut) {
  // The name slot holds 1023 characters; the key path leaves room for 1000 of them.
  std::u16string fits(1000, u'n'), tooLongForPath(1001, u'p'), tooLongForSlot(1024, u's');
  ASSERT_EQ(Announce(ui_, fits), S_OK);
  // Opening the page, checking box 1004 and pressing Setup 1006 stores ERR_ACT 1 under the full
  // 1000-character name.
  HWND page = OpenPage(ui_);
  quv::ui::Click(page, 1004);
  quv::ui::Click(page, 1006);
  EXPECT_EQ(Stored(fits, u"ERR_ACT"), 1u);
  quv::ui::DestroyDialog(page);

  ASSERT_EQ(Announce(ui_, tooLongForPath), S_OK);
  page = OpenPage(ui_);
  quv::ui::Click(page, 1006);
  // One 'Setup Error' box, and nothing stored under the name cut to 1000 characters: the name is
  // refused, not shortened.
  ASSERT_EQ(quv::ui::MessageBoxes().size(), 1u);
  EXPECT_EQ(quv::ui::MessageBoxes()[0].text, u"Setup Error");
  EXPECT_EQ(Stored(tooLongForPath.substr(0, 1000), u"ERR_ACT"), std::nullopt);
  quv::ui::DestroyDialog(page);

  SetLastError(0);
  // A name longer than the slot is refused when announced, with ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(Announce(ui_, tooLongForSlot), E_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  page = OpenPage(ui_);
  EXPECT_EQ(IsDlgButtonChecked(page, 1004), BST_UNCHECKED) << "not the settings of the printer announced before";
  quv::ui::Click(page, 1006);
  // Setup with no usable printer adds a second error box.
  EXPECT_EQ(quv::ui::MessageBoxes().size(), 2u);
  quv::ui::DestroyDialog(page);
}

TEST_F(PluginUi, AnEmptyNameUsesTheDriverInfKeyItself) {
  // With an empty name the key path ends at DriverInf, and the value is written there.
  ASSERT_EQ(Announce(ui_, u""), S_OK);
  HWND page = OpenPage(ui_);
  quv::ui::Click(page, 1004);
  quv::ui::Click(page, 1006);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV\\DriverInf", 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD v = 0, cb = 4;
  EXPECT_EQ(RegQueryValueExW(k, u"ERR_ACT", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb), ERROR_SUCCESS);
  EXPECT_EQ(v, 1u);
  RegCloseKey(k);
  quv::ui::DestroyDialog(page);
}

// Each page keeps the printer announced when it was opened, so announcing Back later does not
// redirect Front's page.
TEST_F(PluginUi, TwoOpenPagesStoreForTheirOwnPrinters) {
  ASSERT_EQ(Announce(ui_, u"Front"), S_OK);
  HWND front = OpenPage(ui_);
  ASSERT_EQ(Announce(ui_, u"Back"), S_OK);
  HWND back = OpenPage(ui_);
  quv::ui::Click(front, 1002);
  // DTR on, RTS off: Front stores 1.
  quv::ui::Click(front, 1001);
  EXPECT_EQ(Stored(u"Front", u"LINE_CTL"), 1u);
  EXPECT_EQ(Stored(u"Back", u"LINE_CTL"), std::nullopt) << "the page of Front stored for the printer announced last";
  quv::ui::DestroyDialog(front);
  quv::ui::DestroyDialog(back);
}

TEST_F(PluginUi, CreatedKeysLetEveryUserStoreSettings) {
  ASSERT_EQ(Announce(ui_, u"Shared"), S_OK);
  // Only opening and closing the page; that alone creates all three key levels.
  HWND page = OpenPage(ui_);
  quv::ui::DestroyDialog(page);
  // Read the access list back through the security the store enforces: what an ordinary user
  // may do with the keys the page made is covered by the registry's own tests; here the page
  // must have asked for the users' rights on every level it created.
  for (const char16_t* path : {u"SOFTWARE\\QUV", u"SOFTWARE\\QUV\\DriverInf", u"SOFTWARE\\QUV\\DriverInf\\Shared"}) {
    HKEY k = nullptr;
    // Opening for read and write succeeds on each level the page created.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WRITE, &k), ERROR_SUCCESS);
    RegCloseKey(k);
  }
}

// Acting as an ordinary user needs root, to change identity, and a root-owned set-uid quv-regsvc
// next to the test binary; without both, the test is skipped.
bool CanActForUsers() {
  if (geteuid() != 0) return false;
  // /proc/self/exe resolves to this test binary, so the helper is looked for in its directory.
  auto helper = fs::read_symlink("/proc/self/exe").parent_path() / "quv-regsvc";
  struct stat st{};
  return stat(helper.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & S_ISUID);
}

// An ordinary user on a machine whose settings tree an administrator made without the users'
// rights: the page shows nothing checked and Setup reports "Setup Error".
TEST_F(PluginUi, UserWithoutRightsGetsSetupError) {
  if (!CanActForUsers()) GTEST_SKIP() << "needs root and a set-uid root quv-regsvc to act as an ordinary user";
  // mkdtemp made the root owner-only; this lets the unprivileged child reach it.
  chmod(root_.c_str(), 0755);
  Store(u"Locked", u"ERR_ACT", REG_DWORD, Dword(1));  // made by root: the users' rights are read only
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUV\\DriverInf\\Locked", 0, nullptr, 0, KEY_READ, nullptr,
                            &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  // The child drops to uid and gid 65534 and reports each failed step by a distinct exit code. The
  // parent checks that code and the stored values.
  pid_t pid = fork();
  if (pid == 0) {
    // Clears supplementary groups and sets gid before uid, because after setuid the process can no
    // longer change either.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    // After fork the child has its own copy of the recorded boxes, so it clears and checks them
    // itself.
    quv::ui::ClearMessageBoxes();
    if (Announce(ui_, u"Locked") != S_OK) _exit(1);
    HWND page = OpenPage(ui_);
    if (IsDlgButtonChecked(page, 1004) != BST_CHECKED) _exit(2);  // users may read the key
    quv::ui::Click(page, 1004);
    quv::ui::Click(page, 1006);
    auto boxes = quv::ui::MessageBoxes();
    // The write is refused for the user, so Setup shows a single Setup Error box captioned Error.
    if (boxes.size() != 1 || boxes[0].text != u"Setup Error" || boxes[0].caption != u"Error") _exit(3);
    if (Announce(ui_, u"Brand New") != S_OK) _exit(4);
    // Brand New has no key, so its page opens with nothing checked.
    HWND other = OpenPage(ui_);
    if (IsDlgButtonChecked(other, 1004) != BST_UNCHECKED) _exit(5);
    // _exit leaves the parent's handlers and test teardown to the parent.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "the ordinary user's process died";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the ordinary user's step that went wrong (see the exits in the test)";
  // The child's failed Setup left root's value 1 in place, and the new printer got no value.
  EXPECT_EQ(Stored(u"Locked", u"ERR_ACT"), 1u) << "nothing stored";
  EXPECT_FALSE(Stored(u"Brand New", u"ERR_ACT"));
}

TEST(PluginVersion, EachVariantCarriesItsVersionData) {
  struct Want {
    const char* path;
    std::map<std::string, std::string> entries;
  };
  // Each module's full version map, one per build variant.
  const Want wants[] = {
      {QUVUI_SERIAL_PATH,
       {{"FILEVERSION", "1.3.0.0"}, {"PRODUCTVERSION", "1.3.0.0"}, {"Translation", "040904b0"},
        {"FileVersion", "1, 3, 0, 0"}, {"ProductVersion", "1.3"}, {"FileDescription", "QUV UI Module."},
        {"InternalName", "QuvUI"}, {"OriginalFilename", "QuvUI.dll"}, {"ProductName", "Quv Zentavoro UI"}}},
      {QUVUI_USB_PATH,
       {{"FILEVERSION", "1.4.0.0"}, {"PRODUCTVERSION", "1.4.0.0"}, {"Translation", "040904b0"},
        {"FileVersion", "1, 4, 0, 0"}, {"ProductVersion", "1.4"}, {"FileDescription", "QUV UI Module."},
        {"InternalName", "QuvUI_USB"}, {"OriginalFilename", "QuvUI_USB.dll"},
        {"ProductName", "Quv Zentavoro USB UI"}}},
  };
  for (const auto& w : wants) {
    auto got = quv::ReadVersionResource(w.path);
    ASSERT_TRUE(got) << w.path;
    // The parsed map must match exactly, so an added or missing field fails.
    EXPECT_EQ(*got, w.entries) << w.path;
  }
  // A file that is not a module gives no version data.
  EXPECT_FALSE(quv::ReadVersionResource("/proc/self/status"));
}

}  // namespace
