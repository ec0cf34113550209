// The dialog model on the headless backend: templates by module and number, control states, the
// click of an automatic check box, and recorded message boxes.
#include <gtest/gtest.h>

#include <vector>

#include "quvplatform/dialogs.h"
#include "quvplatform/kernel.h"
#include "quvplatform/ui.h"

namespace {

// Control 10 is an automatic check box and 11 is a push button.
const QUV_DIALOG_ITEM kItems[] = {
    {u"BUTTON", u"Box", 10, BS_AUTOCHECKBOX | WS_VISIBLE, 1, 2, 30, 10},
    {u"BUTTON", u"Go", 11, BS_PUSHBUTTON | WS_VISIBLE, 40, 2, 20, 14},
};
// Only template number 7 is registered, so the test's request for 8 exercises the missing-template
// path.
const QUV_DIALOG_TEMPLATE kTemplate[] = {{7, u"Caption", WS_CHILD, 100, 50, u"MS Shell Dialog", 8, kItems, 2}};

// Records, in order, every message and wParam that Proc receives.
std::vector<std::pair<UINT, WPARAM>> gMessages;
// Checks box 10 during WM_INITDIALOG and opens a message box with no caption when button 11 is
// clicked. Proc returns TRUE for WM_COMMAND only, which Click passes back.
INT_PTR Proc(HWND page, UINT msg, WPARAM wParam, LPARAM) {
  gMessages.push_back({msg, wParam});
  if (msg == WM_INITDIALOG) CheckDlgButton(page, 10, BST_CHECKED);
  if (msg == WM_COMMAND && LOWORD(wParam) == 11) MessageBoxW(page, u"went", nullptr, MB_OK);
  return msg == WM_COMMAND;
}

TEST(Dialogs, PagesComeFromTheirModulesTemplatesAndAnswerClicks) {
  // The static's address lies inside this test module, so the lookup yields this module's handle.
  static int anchor;
  HINSTANCE module = QuvModuleHandleFromAddress(&anchor);
  ASSERT_TRUE(module);
  ASSERT_TRUE(QuvRegisterDialogTemplates(module, kTemplate, 1));
  PROPSHEETPAGEW page{};
  page.dwSize = sizeof page;
  page.hInstance = module;
  page.pszTemplate = MAKEINTRESOURCEW(8);
  page.pfnDlgProc = Proc;
  SetLastError(0);
  EXPECT_EQ(quv::ui::CreatePropertyPage(&page), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);

  page.pszTemplate = MAKEINTRESOURCEW(7);
  gMessages.clear();
  quv::ui::ClearMessageBoxes();
  HWND h = quv::ui::CreatePropertyPage(&page);
  ASSERT_TRUE(h);
  // Creating the page sends exactly one message, WM_INITDIALOG, before returning.
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0].first, WM_INITDIALOG);
  EXPECT_EQ(IsDlgButtonChecked(h, 10), BST_CHECKED) << "set by the procedure at initialisation";
  EXPECT_EQ(quv::ui::Click(h, 10), TRUE);
  EXPECT_EQ(IsDlgButtonChecked(h, 10), BST_UNCHECKED) << "an automatic check box toggles on a click";
  EXPECT_EQ(gMessages.back().second, MAKEWPARAM(10, BN_CLICKED));
  EXPECT_EQ(quv::ui::Click(h, 11), TRUE);
  ASSERT_EQ(quv::ui::MessageBoxes().size(), 1u);
  EXPECT_EQ(quv::ui::MessageBoxes()[0].caption, u"Error") << "a message box without caption is titled Error";
  EXPECT_EQ(IsDlgButtonChecked(h, 11), BST_UNCHECKED) << "a push button is never checked";

  SetLastError(0);
  EXPECT_FALSE(CheckDlgButton(h, 99, BST_CHECKED));
  EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
  quv::ui::DestroyDialog(h);
  EXPECT_EQ(gMessages.back().first, WM_DESTROY);
  // After DestroyDialog the handle itself is invalid, which is a different error from the unknown
  // control id above.
  EXPECT_FALSE(CheckDlgButton(h, 10, BST_CHECKED));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  QuvUnregisterDialogTemplates(module);
  // Unregistering removes the module's templates from lookup.
  EXPECT_FALSE(quv::ui::FindDialogTemplate(module, MAKEINTRESOURCEW(7)));
}

}  // namespace
