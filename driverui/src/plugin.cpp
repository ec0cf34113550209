// The COM frame of the plug-in (exports, class factory, reference and lock counting) and the
// IPrintOemUI methods. The same in both variants.
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "plugin.h"
#include "quvplatform/kernel.h"

// The page description is handed to the host by address, so its size must be the 104 bytes the
// host reads; the build fails if the platform header lays it out differently.
static_assert(sizeof(PROPSHEETPAGEW) == 104, "the page description the host reads");

namespace {

// Counts every UiPlugin and UiPluginFactory alive. Constructors raise it and destructors lower it;
// DllCanUnloadNow needs it at zero.
std::atomic<LONG> liveObjectCount{0};
// Net LockServer(TRUE) calls less LockServer(FALSE) calls; it too must be zero for unloading.
std::atomic<LONG> lockCount{0};

// The page reads the name on the sheet's thread while the host may announce another printer on
// its own; the lock keeps a reader from seeing half of a name.
std::mutex printerNameLock;
WCHAR currentPrinterName[kPrinterNameChars] = {};
// Starts true with an empty name, so a read before any announcement gets an empty name reported as
// usable. It is false only after a refused name.
bool currentPrinterNameUsable = true;

// Fills a section with the plug-in's header and a private value of 0. It is used for OEMDM_DEFAULT
// and whenever a section cannot be carried over.
void DefaultSection(PLUGIN_DEVMODE* out) {
  out->dmExtraHdr.dwSize = sizeof(PLUGIN_DEVMODE);
  out->dmExtraHdr.dwSignature = PLUGIN_SIGNATURE;
  out->dmExtraHdr.dwVersion = PLUGIN_VERSION;
  out->lPrivateValue = 0;
}

// Every refusal returns the same E_FAIL; the reason travels in the thread's last error.
HRESULT Refuse(DWORD error) {
  SetLastError(error);
  return E_FAIL;
}

}  // namespace

bool SetCurrentPrinterName(LPCWSTR name) {
  std::lock_guard lock(printerNameLock);
  size_t len = 0;
  while (name && len < kPrinterNameChars && name[len]) ++len;
  // The scan stops at kPrinterNameChars, so reaching it means no terminator fits. A 1023-character
  // name is stored with its terminator; one of 1024 or more is refused. A refused or null name
  // also clears the stored name.
  if (!name || len == kPrinterNameChars) {
    currentPrinterName[0] = 0;
    currentPrinterNameUsable = false;
    return false;
  }
  // len + 1 units: the terminator is copied too.
  std::memcpy(currentPrinterName, name, (len + 1) * sizeof(WCHAR));
  currentPrinterNameUsable = true;
  return true;
}

bool GetCurrentPrinterName(std::u16string& out) {
  std::lock_guard lock(printerNameLock);
  // Copies up to the terminator; after a refusal this gives an empty string while returning false.
  out = currentPrinterName;
  return currentPrinterNameUsable;
}

// Compares the two sections with each other, not with our signature: a section the host already
// keeps for us is carried over, anything else is replaced by the defaults.
bool ConvertPrivateDevmode(const PLUGIN_DEVMODE* in, PLUGIN_DEVMODE* out) {
  // With either pointer null nothing is written and false is returned.
  if (!in || !out) return false;
  if (in->dmExtraHdr.dwSignature == out->dmExtraHdr.dwSignature) {
    // Cleared before the copy, so an input section whose size covers only the header leaves the
    // private value at 0.
    out->lPrivateValue = 0;
    // Copies the smaller declared size, capped at the 16-byte struct. For example, in of size 12
    // and out of size 16 copies 12 bytes, the header alone, so lPrivateValue keeps the 0 set
    // above.
    DWORD n = in->dmExtraHdr.dwSize < out->dmExtraHdr.dwSize ? in->dmExtraHdr.dwSize : out->dmExtraHdr.dwSize;
    if (n > sizeof(PLUGIN_DEVMODE)) n = sizeof(PLUGIN_DEVMODE);
    std::memmove(out, in, n);
    // The copy brought in the input's size and version; both are reset to this build's values, and
    // the signature, equal on both sides, stays.
    out->dmExtraHdr.dwSize = sizeof(PLUGIN_DEVMODE);
    out->dmExtraHdr.dwVersion = PLUGIN_VERSION;
    return true;
  }
  DefaultSection(out);
  return true;
}

namespace {

// Created with one reference; it holds at most one driver-UI interface and deletes itself when its
// last reference is released.
class UiPlugin final : public IPrintOemUI {
 public:
  UiPlugin() { ++liveObjectCount; }

  // Answers IUnknown and IPrintOemUI with the same pointer, adding a reference for the caller.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPrintOemUI) {
      *ppv = static_cast<IPrintOemUI*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refCount); }
  // Keeping the decremented value in a local means only the thread that brings the count to zero
  // deletes the object.
  ULONG Release() override {
    LONG left = --refCount;
    if (left != 0) return static_cast<ULONG>(left);
    delete this;
    return 0;
  }

  // The mode is checked before sizing. All three accepted modes report a need of four bytes, so a
  // caller with a short or missing buffer learns that size, even for publisher info.
  HRESULT GetInfo(DWORD dwMode, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded) override {
    if (!pcbNeeded) return Refuse(ERROR_INVALID_PARAMETER);
    if (dwMode != OEMGI_GETSIGNATURE && dwMode != OEMGI_GETVERSION && dwMode != OEMGI_GETPUBLISHERINFO)
      return Refuse(ERROR_INVALID_PARAMETER);
    *pcbNeeded = sizeof(DWORD);
    if (cbSize < sizeof(DWORD) || !pBuffer) return Refuse(ERROR_INSUFFICIENT_BUFFER);
    switch (dwMode) {
      case OEMGI_GETSIGNATURE:
        std::memcpy(pBuffer, &PLUGIN_SIGNATURE, sizeof(DWORD));
        return S_OK;
      case OEMGI_GETVERSION:
        std::memcpy(pBuffer, &PLUGIN_VERSION, sizeof(DWORD));
        return S_OK;
      // Publisher info passes the checks above but lands here: the need is withdrawn and the call
      // is refused as not supported.
      default:
        *pcbNeeded = 0;
        return Refuse(ERROR_NOT_SUPPORTED);
    }
  }

  HRESULT DevMode(DWORD dwMode, POEMDMPARAM p) override {
    // Any mode outside OEMDM_SIZE to OEMDM_MERGE is refused before the section pointers are read.
    if (!p || dwMode < OEMDM_SIZE || dwMode > OEMDM_MERGE) return Refuse(ERROR_INVALID_PARAMETER);
    auto* in = static_cast<const PLUGIN_DEVMODE*>(p->pOEMDMIn);
    auto* out = static_cast<PLUGIN_DEVMODE*>(p->pOEMDMOut);
    switch (dwMode) {
      case OEMDM_SIZE:
        p->cbBufSize = sizeof(PLUGIN_DEVMODE);
        break;
      case OEMDM_DEFAULT:
        // Nowhere to write the defaults is the host's mistake; say so instead of crashing.
        if (!out) return Refuse(ERROR_INVALID_PARAMETER);
        DefaultSection(out);
        break;
      case OEMDM_CONVERT:
        ConvertPrivateDevmode(in, out);
        break;
      // If in or out is null, the conversion returns false and leaves out unchanged; that result
      // is not passed on.
      case OEMDM_MERGE:
        ConvertPrivateDevmode(in, out);
        // Whatever the conversion left, a non-null output ends up with this plug-in's header.
        if (out) {
          out->dmExtraHdr.dwSize = sizeof(PLUGIN_DEVMODE);
          out->dmExtraHdr.dwSignature = PLUGIN_SIGNATURE;
          out->dmExtraHdr.dwVersion = PLUGIN_VERSION;
          // A private value above 100 becomes 0; 100 or below, negatives included, is kept.
          if (out->lPrivateValue > 100) out->lPrivateValue = 0;
        }
        break;
    }
    return S_OK;
  }

  // Keeps the first driver-UI interface obtained, and later calls succeed without querying again.
  // The reference QueryInterface added is released in the destructor.
  HRESULT PublishDriverInterface(IUnknown* pIUnknown) override {
    if (oemDriverUi) return S_OK;
    if (!pIUnknown) return Refuse(ERROR_INVALID_PARAMETER);
    void* p = nullptr;
    if (SUCCEEDED(pIUnknown->QueryInterface(IID_IPrintOemDriverUI, &p)) && p) {
      oemDriverUi = static_cast<IPrintOemDriverUI*>(p);
      return S_OK;
    }
    oemDriverUi = nullptr;
    return E_FAIL;
  }

  // Document properties add nothing. For printer properties, a call without an item array is
  // answered with a count of one item. A call with the array records the printer name, which the
  // extended page reads when it initialises.
  HRESULT CommonUIProp(DWORD dwMode, POEMCUIPPARAM p) override {
    if (dwMode != OEMCUIP_DOCPROP && dwMode != OEMCUIP_PRNPROP) return Refuse(ERROR_INVALID_PARAMETER);
    if (dwMode == OEMCUIP_DOCPROP) return S_OK;
    if (!p) return Refuse(ERROR_INVALID_PARAMETER);
    if (!p->pOEMOptItems) {
      p->cOEMOptItems = 1;
      return S_OK;
    }
    // A null name is reported as an invalid parameter and an over-long one as an insufficient
    // buffer; both leave the shared name unusable.
    if (!SetCurrentPrinterName(p->pPrinterName))
      return Refuse(p->pPrinterName ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return S_OK;
  }

  HRESULT DocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam) override {
    return Sheets(info, lParam, false);
  }
  HRESULT DevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam) override {
    return Sheets(info, lParam, true);
  }

  HRESULT DevQueryPrintEx(POEMUIOBJ, PDEVQUERYPRINT_INFO, PDEVMODEW, PVOID) override { return E_NOTIMPL; }
  HRESULT DeviceCapabilities(POEMUIOBJ, HANDLE, PWSTR, WORD, PVOID, PDEVMODE, PVOID, DWORD, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT UpgradePrinter(DWORD, PBYTE) override { return E_NOTIMPL; }
  HRESULT PrinterEvent(PWSTR, INT, DWORD, LPARAM) override { return E_NOTIMPL; }
  HRESULT DriverEvent(DWORD, DWORD, LPBYTE, LPARAM) override { return E_NOTIMPL; }

  // Only the device-profile query is answered, with the profile name as a UTF-16 string. Its 15
  // units, terminator included, make 30 bytes. The buffer must hold kNeeded, 32 bytes, and 32 is
  // the size reported whether the call succeeds or asks for more.
  HRESULT QueryColorProfile(HANDLE, POEMUIOBJ, PDEVMODE, PVOID, ULONG ulQueryMode, void* pvProfileData,
                            ULONG* pcbProfileData, FLONG* pflProfileData) override {
    static const char16_t kProfile[] = u"OEMPROFILE.icm";
    constexpr ULONG kNeeded = 32;
    // Other query modes fail without setting the last error.
    if (ulQueryMode != QCP_DEVICEPROFILE) return E_FAIL;
    if (!pcbProfileData) return Refuse(ERROR_INVALID_PARAMETER);
    if (!pvProfileData || *pcbProfileData < kNeeded) {
      *pcbProfileData = kNeeded;
      return Refuse(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(pvProfileData, kProfile, sizeof kProfile);
    *pcbProfileData = kNeeded;
    if (pflProfileData) *pflProfileData = QCP_PROFILEDISK;
    return S_OK;
  }

  HRESULT FontInstallerDlgProc(HWND, UINT, WPARAM, LPARAM) override { return E_NOTIMPL; }
  HRESULT UpdateExternalFonts(HANDLE, HANDLE, PWSTR) override { return E_NOTIMPL; }

 private:
  // Private: the object is destroyed only through Release.
  ~UiPlugin() {
    if (oemDriverUi) {
      oemDriverUi->Release();
      oemDriverUi = nullptr;
    }
    --liveObjectCount;
  }

  // Both sheet entry points share this switch, and only device sheets add a page. Each handled
  // reason returns S_OK with the outcome in info->Result.
  HRESULT Sheets(PPROPSHEETUI_INFO info, LPARAM lParam, bool device) {
    if (!info || info->Version != PROPSHEETUI_INFO_VERSION) return Refuse(ERROR_INVALID_PARAMETER);
    switch (info->Reason) {
      case PROPSHEETUI_REASON_INIT:
        if (!device) {
          info->Result = TRUE;  // nothing to add, and nothing went wrong
          break;
        }
        if (!info->pfnComPropSheet) return Refuse(ERROR_INVALID_PARAMETER);
        {
          // Zeroed so every field not set below is empty.
          PROPSHEETPAGEW page;
          std::memset(&page, 0, sizeof page);
          page.dwSize = sizeof page;
          page.hInstance = moduleInstance;
          page.pszTemplate = MAKEINTRESOURCEW(kExtendedPageTemplate);
          page.pfnDlgProc = ExtendedPageProc;
          // The host callback's return value becomes the result for this reason.
          info->Result = static_cast<ULONG_PTR>(
              info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0));
        }
        break;
      case PROPSHEETUI_REASON_GET_INFO_HEADER:
        if (!lParam) return Refuse(ERROR_INVALID_PARAMETER);
        reinterpret_cast<PPROPSHEETUI_INFO_HEADER>(lParam)->pTitle = u"OEM UI Page";
        info->Result = TRUE;
        break;
      case PROPSHEETUI_REASON_DESTROY:
        info->Result = TRUE;
        break;
      // Passes on the result the host reports in the SETRESULT_INFO.
      case PROPSHEETUI_REASON_SET_RESULT:
        if (!lParam) return Refuse(ERROR_INVALID_PARAMETER);
        info->Result = static_cast<ULONG_PTR>(reinterpret_cast<PSETRESULT_INFO>(lParam)->Result);
        break;
      case PROPSHEETUI_REASON_GET_ICON:
        info->Result = 0;
        break;
      default:
        info->Result = FALSE;  // a reason we do not know: we did nothing for it
        break;
    }
    return S_OK;
  }

  // Starts at 1: the creator holds the first reference and either hands it on or releases it.
  std::atomic<LONG> refCount{1};
  IPrintOemDriverUI* oemDriverUi = nullptr;
};

class UiPluginFactory final : public IClassFactory {
 public:
  UiPluginFactory() { ++liveObjectCount; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refCount); }
  ULONG Release() override {
    LONG left = --refCount;
    if (left != 0) return static_cast<ULONG>(left);
    delete this;
    return 0;
  }
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    auto* obj = new (std::nothrow) UiPlugin;
    if (!obj) return E_OUTOFMEMORY;
    HRESULT hr = obj->QueryInterface(riid, ppv);
    // Drops the creation reference. After a successful query the count goes 1, 2, 1 and the caller
    // holds the object. After a failed one it goes 1, 0 and the object is deleted.
    obj->Release();
    return hr;
  }
  // Only counts; DllCanUnloadNow reads the count.
  HRESULT LockServer(BOOL fLock) override {
    if (fLock)
      ++lockCount;
    else
      --lockCount;
    return S_OK;
  }

 private:
  ~UiPluginFactory() { --liveObjectCount; }
  std::atomic<LONG> refCount{1};
};

}  // namespace

// Hands out a new factory, for this plug-in's class only, using the same create, query and release
// steps as CreateInstance.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!(rclsid == CLSID_QuvUiPlugin)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) UiPluginFactory;
  if (!factory) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

// Unloading is allowed only when no plug-in or factory object is alive and no server lock is held.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return liveObjectCount == 0 && lockCount == 0 ? S_OK : S_FALSE;
}
