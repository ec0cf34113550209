// The module's data: dialog template 106 and the version resource of the variant, and the
// module entry that records the instance handle and makes the templates known to the layer.
#include "plugin.h"
#include "quvplatform/version_resource.h"

// Set by OnAttach to this module's handle. OnDetach passes the same value back to drop the
// templates registered under it.
HINSTANCE moduleInstance = nullptr;

namespace {

// The page template's style: a disabled child window with a caption, using the font named in the
// template. The tests expect exactly these four bits.
constexpr DWORD kPageStyle = DS_SETFONT | WS_CHILD | WS_DISABLED | WS_CAPTION;
constexpr DWORD kGroup = BS_GROUPBOX | WS_VISIBLE;
// BS_LEFTTEXT puts each check box's label to the left of its box.
constexpr DWORD kCheck = BS_AUTOCHECKBOX | BS_LEFTTEXT | WS_VISIBLE | WS_TABSTOP;
constexpr DWORD kButton = BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP;

#if QUV_UI_USB
// USB variant: only the error-action group. Its check box takes id 1002 and its Setup button 1001,
// the ids the serial variant gives to DTR and flow-control Setup.
const QUV_DIALOG_ITEM kItems[] = {
    {u"BUTTON", u"Error Action Setting", 1005, kGroup, 8, 8, 172, 28},
    {u"BUTTON", u"Compulsion output", 1002, kCheck, 21, 19, 77, 10},
    {u"BUTTON", u"Setup", 1001, kButton, 120, 17, 50, 14},
};
#else
// Serial variant: a flow-control group (id -1) with DTR 1002, RTS 1003 and Setup 1001, then an
// error-action group with box 1004 and Setup 1006.
const QUV_DIALOG_ITEM kItems[] = {
    {u"BUTTON", u"Flow Control Detail Setting", -1, kGroup, 7, 8, 172, 41},
    {u"BUTTON", u"DTR CONTROL DISABLE", 1002, kCheck, 21, 20, 93, 10},
    {u"BUTTON", u"RTS CONTROL DISABLE", 1003, kCheck, 22, 32, 93, 10},
    {u"BUTTON", u"Setup", 1001, kButton, 120, 28, 50, 14},
    {u"BUTTON", u"Error Action Setting", 1005, kGroup, 7, 53, 172, 28},
    {u"BUTTON", u"Compulsion output", 1004, kCheck, 21, 64, 77, 10},
    {u"BUTTON", u"Setup", 1006, kButton, 121, 63, 50, 14},
};
#endif

// One template; the item count is computed from whichever kItems the build selected.
const QUV_DIALOG_TEMPLATE kTemplates[] = {
    {kExtendedPageTemplate, u"Quv Extend Property", kPageStyle, 210, 113, u"MS Shell Dialog", 8, kItems,
     sizeof kItems / sizeof kItems[0]},
};

// Runs at load and finds the module handle from the address of a function inside the module.
__attribute__((constructor)) void OnAttach() {
  moduleInstance = QuvModuleHandleFromAddress(reinterpret_cast<const void*>(&OnAttach));
  // The count of 1 matches the single entry of kTemplates.
  QuvRegisterDialogTemplates(moduleInstance, kTemplates, 1);
}

// Runs at unload with the handle OnAttach stored.
__attribute__((destructor)) void OnDetach() { QuvUnregisterDialogTemplates(moduleInstance); }

}  // namespace

#if QUV_UI_USB
// Key=value lines; PluginVersion compares every pair read back from the built module.
QUV_VERSION_RESOURCE(
    "FILEVERSION=1.4.0.0\n"
    "PRODUCTVERSION=1.4.0.0\n"
    "Translation=040904b0\n"
    "FileVersion=1, 4, 0, 0\n"
    "ProductVersion=1.4\n"
    "FileDescription=QUV UI Module.\n"
    "InternalName=QuvUI_USB\n"
    "OriginalFilename=QuvUI_USB.dll\n"
    "ProductName=Quv Zentavoro USB UI\n");
#else
QUV_VERSION_RESOURCE(
    "FILEVERSION=1.3.0.0\n"
    "PRODUCTVERSION=1.3.0.0\n"
    "Translation=040904b0\n"
    "FileVersion=1, 3, 0, 0\n"
    "ProductVersion=1.3\n"
    "FileDescription=QUV UI Module.\n"
    "InternalName=QuvUI\n"
    "OriginalFilename=QuvUI.dll\n"
    "ProductName=Quv Zentavoro UI\n");
#endif
