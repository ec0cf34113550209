// The extended property page and its settings store: the printer's key under
// SOFTWARE\QUV\DriverInf\ with the values LINE_CTL (serial only) and ERR_ACT.
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "plugin.h"
#include "quvplatform/registry.h"

namespace {

constexpr char16_t kKeyPrefix[] = u"SOFTWARE\\QUV\\DriverInf\\";
constexpr size_t kKeyPathChars = 1024;  // terminator included

#if QUV_UI_USB
constexpr int kErrSetup = 1001;
constexpr int kErrBox = 1002;
#else
constexpr int kLineSetup = 1001;
constexpr int kDtrBox = 1002;
constexpr int kRtsBox = 1003;
constexpr int kErrBox = 1004;
constexpr int kErrSetup = 1006;
#endif

// Pages of two printers can be open at once in one process, and the host announces each printer
// into one shared name. Each page therefore remembers the printer it was opened for, so Setup
// stores for the printer the page shows, not for whichever was announced last.
std::mutex pagePrintersLock;
std::map<HWND, std::optional<std::u16string>> pagePrinters;

std::optional<std::u16string> PrinterForPage(HWND page) {
  {
    std::lock_guard lock(pagePrintersLock);
    if (auto it = pagePrinters.find(page); it != pagePrinters.end()) return it->second;
  }
  std::u16string name;
  if (!GetCurrentPrinterName(name)) return std::nullopt;
  return name;
}

// The key path in its fixed buffer; false when the name does not fit (it is never shortened,
// which would name another printer's key).
bool BuildKeyPath(const std::optional<std::u16string>& printer, WCHAR (&path)[kKeyPathChars]) {
  constexpr size_t prefixChars = sizeof kKeyPrefix / sizeof(WCHAR) - 1;
  if (!printer || prefixChars + printer->size() + 1 > kKeyPathChars) return false;
  std::memcpy(path, kKeyPrefix, prefixChars * sizeof(WCHAR));
  std::memcpy(path + prefixChars, printer->c_str(), (printer->size() + 1) * sizeof(WCHAR));
  return true;
}

// Keys the page creates: every user may read them, set their values and create subkeys under
// them; administrators and the local system have full control.
class SettingsSecurity {
 public:
  SettingsSecurity() {
    ok_ = InitializeAcl(reinterpret_cast<PACL>(acl_), sizeof acl_, ACL_REVISION);
    const std::pair<WELL_KNOWN_SID_TYPE, DWORD> aces[] = {
        {WinBuiltinUsersSid, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY},
        {WinBuiltinAdministratorsSid, KEY_ALL_ACCESS},
        {WinLocalSystemSid, KEY_ALL_ACCESS},
    };
    for (auto [type, mask] : aces) {
      BYTE sid[SECURITY_MAX_SID_SIZE];
      DWORD cb = sizeof sid;
      ok_ = ok_ && CreateWellKnownSid(type, nullptr, sid, &cb) &&
            AddAccessAllowedAce(reinterpret_cast<PACL>(acl_), ACL_REVISION, mask, sid);
    }
    ok_ = ok_ && InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&sd_, TRUE, reinterpret_cast<PACL>(acl_), FALSE);
    sa_.nLength = sizeof sa_;
    sa_.lpSecurityDescriptor = &sd_;
    sa_.bInheritHandle = FALSE;
  }
  // Without a descriptor the key takes its parent's security, which is never wider than ours.
  const SECURITY_ATTRIBUTES* get() const { return ok_ ? &sa_ : nullptr; }

 private:
  alignas(DWORD) BYTE acl_[128];
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES sa_{};
  bool ok_ = false;
};

struct KeyGuard {
  HKEY h = nullptr;
  ~KeyGuard() {
    if (h) RegCloseKey(h);
  }
};

// The type is not examined: four bytes read are a little-endian number; anything unreadable is 0.
DWORD ReadSetting(HKEY key, const char16_t* name) {
  BYTE data[4] = {0, 0, 0, 0};
  DWORD size = sizeof data;
  if (RegQueryValueExW(key, name, nullptr, nullptr, data, &size) != ERROR_SUCCESS) return 0;
  return static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 | static_cast<DWORD>(data[2]) << 16 |
         static_cast<DWORD>(data[3]) << 24;
}

void SetBox(HWND page, int id, bool on) { CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED); }
bool Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }

void Initialise(HWND page) {
  auto printer = PrinterForPage(page);
  {
    std::lock_guard lock(pagePrintersLock);
    pagePrinters[page] = printer;
  }
  WCHAR path[kKeyPathChars];
  SettingsSecurity security;
  KeyGuard key;
  if (!BuildKeyPath(printer, path) ||
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, security.get(), &key.h,
                      nullptr) != ERROR_SUCCESS) {
#if !QUV_UI_USB
    SetBox(page, kDtrBox, false);
    SetBox(page, kRtsBox, false);
#endif
    SetBox(page, kErrBox, false);
    return;
  }
#if !QUV_UI_USB
  DWORD line = ReadSetting(key.h, u"LINE_CTL");
  SetBox(page, kDtrBox, line & 1);
  SetBox(page, kRtsBox, line & 2);
#endif
  SetBox(page, kErrBox, ReadSetting(key.h, u"ERR_ACT") & 1);
}

void Setup(HWND page, int button) {
  const char16_t* valueName;
  DWORD value = 0;
#if QUV_UI_USB
  (void)button;
  valueName = u"ERR_ACT";
  if (Checked(page, kErrBox)) value += 1;
#else
  if (button == kLineSetup) {
    valueName = u"LINE_CTL";
    if (Checked(page, kDtrBox)) value += 1;
    if (Checked(page, kRtsBox)) value += 2;
  } else {
    valueName = u"ERR_ACT";
    if (Checked(page, kErrBox)) value += 1;
  }
#endif
  WCHAR path[kKeyPathChars];
  SettingsSecurity security;
  KeyGuard key;
  if (!BuildKeyPath(PrinterForPage(page), path) ||
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                      security.get(), &key.h, nullptr) != ERROR_SUCCESS) {
    MessageBoxW(page, u"Setup Error", u"Error", MB_OK);
    return;
  }
  BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                  static_cast<BYTE>(value >> 24)};
  if (RegSetValueExW(key.h, valueName, 0, REG_DWORD, data, sizeof data) != ERROR_SUCCESS)
    MessageBoxW(page, u"Setup Error(Cann't Set)", u"Error", MB_OK);
}

bool IsSetupButton(int id) {
#if QUV_UI_USB
  return id == kErrSetup;
#else
  return id == kLineSetup || id == kErrSetup;
#endif
}

}  // namespace

INT_PTR ExtendedPageProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      Initialise(hDlg);
      return FALSE;
    case WM_COMMAND:
      if (HIWORD(wParam) != 0) return FALSE;
      if (IsSetupButton(LOWORD(wParam))) Setup(hDlg, LOWORD(wParam));
      return TRUE;
    case WM_DESTROY: {
      std::lock_guard lock(pagePrintersLock);
      pagePrinters.erase(hDlg);
      return FALSE;
    }
    default:
      return FALSE;
  }
}
