// The dialog model for hosts, backends and tests: making a property page from its description,
// driving it as a user would, and watching what it shows.
//
// The model is the truth; a backend only shows it. With no backend installed the layer is
// headless: message boxes are answered IDOK at once. Message boxes are recorded with either.
#ifndef QUVPLATFORM_UI_H
#define QUVPLATFORM_UI_H

#include <optional>
#include <string>
#include <vector>

#include "prsht.h"

namespace quv::ui {

enum class Kind { GroupBox, CheckBox, PushButton, Static, Other };

struct Control {
  int id = -1;
  Kind kind = Kind::Other;
  std::u16string text;
  DWORD style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  UINT state = BST_UNCHECKED;
};

struct DialogInfo {
  std::u16string caption;
  DWORD style = 0;
  int cx = 0, cy = 0;  // dialog units
  std::u16string font;
  int pointSize = 0;
  std::vector<Control> controls;  // in template order
};

// The template a module registered; nullopt with ERROR_RESOURCE_NAME_NOT_FOUND when it has none.
QUV_API std::optional<DialogInfo> FindDialogTemplate(HINSTANCE module, LPCWSTR nameOrNumber);

// Makes the page's window from its template, then sends it WM_INITDIALOG with lParam the page
// description. nullptr (and the last error) when the template cannot be found.
QUV_API HWND CreatePropertyPage(const PROPSHEETPAGEW* page);
// Sends WM_DESTROY and forgets the window.
QUV_API void DestroyDialog(HWND dialog);
QUV_API std::optional<DialogInfo> Describe(HWND dialog);

// Calls the dialog's procedure; 0 for an unknown window.
QUV_API INT_PTR SendDialogMessage(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// What a mouse click on a control does: an automatic check box changes state first, then the
// procedure gets WM_COMMAND with BN_CLICKED. Returns the procedure's result.
QUV_API INT_PTR Click(HWND dialog, int id);
// A property-sheet notification (PSN_APPLY, ...) through WM_NOTIFY.
QUV_API INT_PTR Notify(HWND dialog, UINT code);

class Backend {
 public:
  virtual ~Backend() = default;
  virtual int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) = 0;
  // A control's state changed in the model (by the procedure or a click).
  virtual void ControlChanged(HWND dialog, int id, UINT state) = 0;
};
// Installs a backend for the process; nullptr goes back to headless.
QUV_API void SetBackend(Backend* backend);

struct MessageBoxRecord {
  HWND owner = nullptr;
  std::u16string text, caption;
  UINT type = 0;
};
QUV_API std::vector<MessageBoxRecord> MessageBoxes();
QUV_API void ClearMessageBoxes();

}  // namespace quv::ui

#endif
