// The host side of a driver UI plug-in: module, object, device mode and pages.
#include "plugin_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "quvplatform/machine.h"

namespace quvprops {

namespace {

namespace fs = std::filesystem;

// The class id asked of the module's DllGetClassObject. A module with no factory for it is
// refused.
constexpr CLSID kPluginClsid = {0xABCE80D7, 0x9F46, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};

// Our driver interface: the plug-ins take it and keep it, but ask nothing of it.
class HostDriverUi final : public IPrintOemDriverUI {
 public:
  // Only IUnknown and IPrintOemDriverUI are answered, each with a reference added for the caller.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPrintOemDriverUI) {
      *ppv = static_cast<IPrintOemDriverUI*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  // refs_ starts at 1 for the host's own reference. The destructor is private, so only the last
  // Release can delete the object.
  ULONG Release() override {
    long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  // Every settings call answers E_NOTIMPL.
  HRESULT DrvGetDriverSetting(PVOID, PCSTR, PVOID, DWORD, PDWORD, PDWORD) override { return E_NOTIMPL; }
  HRESULT DrvUpgradeRegistrySetting(HANDLE, PCSTR, PCSTR) override { return E_NOTIMPL; }
  HRESULT DrvUpdateUISetting(PVOID, PVOID, DWORD, DWORD) override { return E_NOTIMPL; }

 private:
  ~HostDriverUi() = default;
  std::atomic<long> refs_{1};
};

// Formats as "0x" plus eight uppercase hex digits, 11 bytes with the terminator, so 16 is enough.
std::string Hr(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

}  // namespace

std::string DefaultPluginFor(const quv::spool::PrinterInfo& printer) {
  // The match is case-sensitive on the exact ending " USB", so a driver named "X USB" gets
  // QuvUI_USB.so.
  bool usb = printer.driver.size() >= 4 && printer.driver.compare(printer.driver.size() - 4, 4, " USB") == 0;
  std::string file = usb ? "QuvUI_USB.so" : "QuvUI.so";
  std::error_code ec;
  // If the link cannot be read, self is empty and both candidates are relative to the working
  // directory.
  fs::path self = fs::read_symlink("/proc/self/exe", ec).parent_path();
  for (const fs::path& candidate : {self / ".." / "lib" / file, self / file})
    if (fs::exists(candidate, ec)) return candidate.lexically_normal().string();
  // A bare name with no slash makes dlopen search the loader's path.
  return file;  // left to the loader's search path
}

PluginHost::PluginHost(const std::string& printerName, std::string pluginPath) {
  auto found = quv::spool::FindPrinter(printerName);
  if (!found) throw HostError("no printer named '" + printerName + "'");
  printer_ = *found;
  pluginPath_ = pluginPath.empty() ? DefaultPluginFor(printer_) : std::move(pluginPath);
  printerName16_ = quv::FromUtf8(printer_.name);

  // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than on first
  // use.
  module_ = dlopen(pluginPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) throw HostError("cannot load the plug-in " + pluginPath_ + ": " + dlerror());
  auto getClassObject = reinterpret_cast<PFN_DLLGETCLASSOBJECT>(dlsym(module_, "DllGetClassObject"));
  canUnloadNow_ = reinterpret_cast<PFN_DLLCANUNLOADNOW>(dlsym(module_, "DllCanUnloadNow"));
  // Both exports are required. canUnloadNow_ is kept for the destructor.
  if (!getClassObject || !canUnloadNow_) {
    dlclose(module_);
    throw HostError(pluginPath_ + " is not a driver UI plug-in (no DllGetClassObject/DllCanUnloadNow)");
  }
  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(kPluginClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr) || !factory) {
    dlclose(module_);
    throw HostError(pluginPath_ + " offers no class factory for the plug-in class (" + Hr(hr) + ")");
  }
  // The factory is released right after it makes the object. Failures before the try block have no
  // object yet, so they only close the module.
  hr = factory->CreateInstance(nullptr, IID_IPrintOemUI, reinterpret_cast<void**>(&ui_));
  factory->Release();
  if (FAILED(hr) || !ui_) {
    dlclose(module_);
    throw HostError(pluginPath_ + " made no plug-in object (" + Hr(hr) + ")");
  }
  // From here on ui_ exists. The catch releases it and the driver interface, if one was made, then
  // closes the module and rethrows.
  try {
    driverUi_ = new HostDriverUi;
    ui_->PublishDriverInterface(driverUi_);

    // The plug-in first says how many option items it adds, then gets them with the printer.
    OEMCUIPPARAM cui{};
    cui.cbSize = sizeof cui;
    cui.pPrinterName = printerName16_.data();
    if (FAILED(ui_->CommonUIProp(OEMCUIP_PRNPROP, &cui))) throw HostError("the plug-in refused the printer properties");
    std::vector<OPTITEM> items(cui.cOEMOptItems ? cui.cOEMOptItems : 1);
    for (auto& item : items) item.cbSize = sizeof item;
    cui.pOEMOptItems = items.data();
    if (FAILED(ui_->CommonUIProp(OEMCUIP_PRNPROP, &cui)))
      throw HostError("the plug-in refused the printer '" + printer_.name + "' (is the name too long?)");

    // The device-mode section is sized, merged and stored before the sheet is asked for pages.
    MergeDevmode();

    PROPSHEETUI_INFO info{};
    info.cbSize = sizeof info;
    info.Version = PROPSHEETUI_INFO_VERSION;
    // hComPropSheet carries this host, which ComPropSheet casts back to reach pages_.
    info.hComPropSheet = reinterpret_cast<HANDLE>(this);
    info.pfnComPropSheet = &PluginHost::ComPropSheet;
    PROPSHEETUI_INFO_HEADER header{};
    header.cbSize = sizeof header;
    info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
    // If the header call fails or gives a null title, title_ stays empty.
    if (SUCCEEDED(ui_->DevicePropertySheets(&info, reinterpret_cast<LPARAM>(&header))) && header.pTitle)
      title_ = header.pTitle;
    info.Reason = PROPSHEETUI_REASON_INIT;
    // INIT must succeed and leave a positive Result, or construction fails.
    if (FAILED(ui_->DevicePropertySheets(&info, 0)) || static_cast<LONG_PTR>(info.Result) <= 0)
      throw HostError("the plug-in added no page to the device property sheet");
  } catch (...) {
    ui_->Release();
    if (driverUi_) driverUi_->Release();
    dlclose(module_);
    throw;
  }
}

// The sheet is told DESTROY before both interfaces are released. The module is unloaded only when
// it reports it can be.
PluginHost::~PluginHost() {
  PROPSHEETUI_INFO info{};
  info.cbSize = sizeof info;
  info.Version = PROPSHEETUI_INFO_VERSION;
  info.Reason = PROPSHEETUI_REASON_DESTROY;
  ui_->DevicePropertySheets(&info, 0);
  ui_->Release();
  driverUi_->Release();
  if (canUnloadNow_() == S_OK) dlclose(module_);
}

LONG_PTR PluginHost::ComPropSheet(HANDLE sheet, UINT function, LPARAM lParam1, LPARAM) {
  auto* self = reinterpret_cast<PluginHost*>(sheet);
  // Only page additions with a non-null description are taken; every other request returns 0.
  if (function != CPSFUNC_ADD_PROPSHEETPAGEW || !lParam1) return 0;
  PROPSHEETPAGEW page{};
  auto* given = reinterpret_cast<const PROPSHEETPAGEW*>(lParam1);
  // At most sizeof page bytes are copied. A smaller caller struct leaves the rest zeroed, and a
  // larger one is cut off.
  std::memcpy(&page, given, given->dwSize < sizeof page ? given->dwSize : sizeof page);
  self->pages_.push_back(page);
  return static_cast<LONG_PTR>(self->pages_.size());  // the page's handle: never 0
}

// Sizes, defaults and merges the plug-in's section with what the spooler keeps for the printer,
// and stores the result, so the printer's settings always hold a section the plug-in accepts.
void PluginHost::MergeDevmode() {
  OEMDMPARAM p{};
  p.cbSize = sizeof p;
  // The size must be at least one OEM_DMEXTRAHEADER and at most 65536 bytes.
  if (FAILED(ui_->DevMode(OEMDM_SIZE, &p)) || p.cbBufSize < sizeof(OEM_DMEXTRAHEADER) || p.cbBufSize > 65536)
    throw HostError("the plug-in gave no usable size for its device-mode section");
  size_t size = p.cbBufSize;
  std::string defaults(size, '\0');
  p.pOEMDMOut = defaults.data();
  if (FAILED(ui_->DevMode(OEMDM_DEFAULT, &p))) throw HostError("the plug-in gave no default device-mode section");
  auto stored = quv::spool::PrinterPrivateDevmode(printer_.name);
  // A stored section shorter than its header is ignored, and the defaults are used.
  if (stored && stored->size() >= sizeof(OEM_DMEXTRAHEADER)) {
    // The plug-in trusts the stored header's size; a shorter section is padded so it reads
    // nothing beyond our buffer.
    std::string in = *stored;
    if (in.size() < size) in.resize(size, '\0');
    std::string out = defaults;
    p.pOEMDMIn = in.data();
    p.pOEMDMOut = out.data();
    // If the merge fails, the plug-in's defaults are kept.
    if (SUCCEEDED(ui_->DevMode(OEMDM_MERGE, &p))) defaults = out;
  }
  devmode_ = defaults;
  // The result is stored, so the next host finds a stored section to merge.
  quv::spool::SetPrinterPrivateDevmode(printer_.name, devmode_);
}

}  // namespace quvprops
