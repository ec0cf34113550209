// Linux implementation of dialogs: module templates, the dialog model behind each window handle,
// the Win32 button and message-box calls on it, and the headless behaviour when no backend shows
// the model.
#include "quvplatform/dialogs.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

#include "handles.h"
#include "quvplatform/kernel.h"
#include "quvplatform/testing.h"
#include "quvplatform/ui.h"

namespace {

using quv::ui::Control;
using quv::ui::DialogInfo;
using quv::ui::Kind;

// One live window: its procedure and its own copy of the template's description, which clicks and
// CheckDlgButton change. `mu` guards `info` only. The procedure and the backend are never called
// while it is held, so a procedure can call CheckDlgButton on its own dialog without locking
// itself out.
struct Dialog {
  DLGPROC proc = nullptr;
  std::mutex mu;
  DialogInfo info;
};

std::mutex gMu;  // guards the template registry, the backend and the message-box record
// Never destroyed: modules withdraw their templates from their own destructors, which may run
// after this library's static objects are gone at process exit.
std::map<HINSTANCE, std::pair<const QUV_DIALOG_TEMPLATE*, UINT>>& Templates() {
  // Keyed by module base address. The value is the caller's template array and its count, kept by
  // pointer and not copied, so the array must stay alive while registered.
  static auto* t = new std::map<HINSTANCE, std::pair<const QUV_DIALOG_TEMPLATE*, UINT>>;
  return *t;
}
// Not owned: SetBackend only stores the pointer, so the backend must outlive its installation.
quv::ui::Backend* gBackend = nullptr;
std::vector<quv::ui::MessageBoxRecord>& Boxes() {
  static std::vector<quv::ui::MessageBoxRecord> b;
  return b;
}

quv::internal::HandleTable<Dialog>& Windows() {
  static quv::internal::HandleTable<Dialog> t(0x08000000);
  return t;
}

std::u16string Str(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// Only the classes STATIC and BUTTON are recognised. Among buttons, BS_TYPEMASK selects the type,
// so any button style other than these three is Other and never toggles on a click.
Kind KindOf(const QUV_DIALOG_ITEM& item) {
  std::u16string cls = Str(item.windowClass);
  if (cls == u"STATIC") return Kind::Static;
  if (cls != u"BUTTON") return Kind::Other;
  switch (item.style & BS_TYPEMASK) {
    case BS_GROUPBOX: return Kind::GroupBox;
    case BS_AUTOCHECKBOX: return Kind::CheckBox;
    case BS_PUSHBUTTON: return Kind::PushButton;
    default: return Kind::Other;
  }
}

// An id of -1 never matches, so controls without an id cannot be found. With duplicate ids, the
// first in template order wins.
Control* Find(Dialog& d, int id) {
  for (auto& c : d.info.controls)
    if (c.id == id && id != -1) return &c;
  return nullptr;
}

// The pointer is read under gMu and used after the lock is released, so a backend is never called
// with gMu held.
quv::ui::Backend* CurrentBackend() {
  std::lock_guard lock(gMu);
  return gBackend;
}

}  // namespace

extern "C" {

// dladdr maps any address inside a loaded object to that object's load base, which serves as its
// module handle. Returns nullptr when the address lies in no loaded object.
HINSTANCE QuvModuleHandleFromAddress(const void* addr) {
  Dl_info info{};
  if (!dladdr(addr, &info)) return nullptr;
  return static_cast<HINSTANCE>(info.dli_fbase);
}

// A null array is accepted only with count 0. Registering again for the same module replaces its
// earlier list.
BOOL QuvRegisterDialogTemplates(HINSTANCE module, const QUV_DIALOG_TEMPLATE* templates, UINT count) {
  if (!module || (!templates && count)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(gMu);
  Templates()[module] = {templates, count};
  return TRUE;
}

void QuvUnregisterDialogTemplates(HINSTANCE module) {
  std::lock_guard lock(gMu);
  Templates().erase(module);
}

BOOL CheckDlgButton(HWND hDlg, int id, UINT check) {
  auto d = Windows().Get(reinterpret_cast<HANDLE>(hDlg));
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard lock(d->mu);
    Control* c = Find(*d, id);
    if (!c) {
      SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
      return FALSE;
    }
    // The state is stored whatever the control's kind. The backend is told after the dialog lock
    // is released.
    c->state = check;
  }
  if (auto* b = CurrentBackend()) b->ControlChanged(hDlg, id, check);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int id) {
  auto d = Windows().Get(reinterpret_cast<HANDLE>(hDlg));
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard lock(d->mu);
  Control* c = Find(*d, id);
  if (!c) {
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return 0;
  }
  // Controls that are not check boxes read as unchecked, even if CheckDlgButton stored a state on
  // them.
  return c->kind == Kind::CheckBox ? c->state : BST_UNCHECKED;
}

int MessageBoxW(HWND hWnd, LPCWSTR text, LPCWSTR caption, UINT type) {
  if (auto e = quv::testing::ShouldFail("MessageBoxW")) {
    SetLastError(*e);
    return 0;
  }
  quv::ui::Backend* backend;
  {
    std::lock_guard lock(gMu);
    // Recorded before any backend sees it, so tests find every box whether it was shown or
    // answered headless. A null caption becomes "Error".
    Boxes().push_back({hWnd, Str(text), caption ? Str(caption) : u"Error", type});
    backend = gBackend;
  }
  if (backend) return backend->MessageBox(hWnd, Str(text), caption ? Str(caption) : u"Error", type);
  return IDOK;
}

}  // extern "C"

namespace quv::ui {

std::optional<DialogInfo> FindDialogTemplate(HINSTANCE module, LPCWSTR name) {
  std::lock_guard lock(gMu);
  auto it = Templates().find(module);
  // Only numeric template names are looked up. A string name, an unregistered module or an unknown
  // number all end in ERROR_RESOURCE_NAME_NOT_FOUND. Each control starts unchecked.
  if (it != Templates().end() && IS_INTRESOURCE(name)) {
    for (UINT i = 0; i < it->second.second; ++i) {
      const auto& t = it->second.first[i];
      if (t.number != LOWORD(name)) continue;
      DialogInfo info{Str(t.caption), t.style, t.cx, t.cy, Str(t.font), t.pointSize, {}};
      for (UINT j = 0; j < t.itemCount; ++j) {
        const auto& item = t.items[j];
        info.controls.push_back(
            {item.id, KindOf(item), Str(item.text), item.style, item.x, item.y, item.cx, item.cy, BST_UNCHECKED});
      }
      return info;
    }
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return std::nullopt;
}

HWND CreatePropertyPage(const PROPSHEETPAGEW* page) {
  // Indirect templates are refused, since templates come only from the registry above.
  if (!page || !page->pfnDlgProc || (page->dwFlags & PSP_DLGINDIRECT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto info = FindDialogTemplate(page->hInstance, page->pszTemplate);
  if (!info) return nullptr;
  auto d = std::make_shared<Dialog>();
  d->proc = page->pfnDlgProc;
  d->info = std::move(*info);
  // The title replaces the template's caption only when it is a real string, not a resource
  // number.
  if ((page->dwFlags & PSP_USETITLE) && page->pszTitle && !IS_INTRESOURCE(page->pszTitle))
    d->info.caption = page->pszTitle;
  // The window enters the table before WM_INITDIALOG, so the procedure can already call
  // CheckDlgButton on h while initialising. The procedure's return value is ignored.
  HWND h = reinterpret_cast<HWND>(Windows().Add(d));
  // The platform hands the page its own description as the WM_INITDIALOG parameter.
  d->proc(h, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(page));
  return h;
}

void DestroyDialog(HWND dialog) {
  auto d = Windows().Get(reinterpret_cast<HANDLE>(dialog));
  if (!d) return;
  // WM_DESTROY is sent while the handle still resolves, so the procedure can read its controls one
  // last time.
  d->proc(dialog, WM_DESTROY, 0, 0);
  Windows().Remove(reinterpret_cast<HANDLE>(dialog));
}

std::optional<DialogInfo> Describe(HWND dialog) {
  auto d = Windows().Get(reinterpret_cast<HANDLE>(dialog));
  if (!d) return std::nullopt;
  std::lock_guard lock(d->mu);
  return d->info;
}

INT_PTR SendDialogMessage(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto d = Windows().Get(reinterpret_cast<HANDLE>(dialog));
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return d->proc(dialog, msg, wParam, lParam);
}

INT_PTR Click(HWND dialog, int id) {
  auto d = Windows().Get(reinterpret_cast<HANDLE>(dialog));
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  bool toggled = false;
  UINT state = 0;
  {
    std::lock_guard lock(d->mu);
    Control* c = Find(*d, id);
    if (!c) {
      SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
      return 0;
    }
    // Only automatic check boxes toggle: any state other than BST_CHECKED becomes BST_CHECKED. An
    // unknown id returns 0 without calling the procedure.
    if (c->kind == Kind::CheckBox && (c->style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
      c->state = c->state == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      toggled = true;
      state = c->state;
    }
  }
  if (toggled)
    if (auto* b = CurrentBackend()) b->ControlChanged(dialog, id, state);
  // The procedure runs after the toggle and the backend update, so it reads the new state.
  return d->proc(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

INT_PTR Notify(HWND dialog, UINT code) {
  // The header lives on this stack frame, so the procedure may use the pointer only during the
  // call. idFrom is 0.
  NMHDR hdr{dialog, 0, code};
  return SendDialogMessage(dialog, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hdr));
}

void SetBackend(Backend* backend) {
  std::lock_guard lock(gMu);
  gBackend = backend;
}

std::vector<MessageBoxRecord> MessageBoxes() {
  std::lock_guard lock(gMu);
  return Boxes();
}

void ClearMessageBoxes() {
  std::lock_guard lock(gMu);
  Boxes().clear();
}

}  // namespace quv::ui
