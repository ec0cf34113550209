// What the plug-in's parts share: the module-wide state, the private device-mode section and the
// extended page's procedure. One source tree is built twice; QUV_UI_USB chooses the USB variant.
#ifndef QUVUI_PLUGIN_H
#define QUVUI_PLUGIN_H

#include <bit>
#include <string>

#include "quvplatform/printoem.h"

#ifndef QUV_UI_USB
#define QUV_UI_USB 0
#endif

static_assert(std::endian::native == std::endian::little,
              "PLUGIN_DEVMODE is stored little-endian; this build writes it in memory order");

inline constexpr DWORD PLUGIN_SIGNATURE = 0x4D534654;  // bytes 54 46 53 4D
inline constexpr DWORD PLUGIN_VERSION = 1;

// The plug-in's section of the printer's device mode; the host stores it with the printer's
// settings, so this layout is a stored format.
struct PLUGIN_DEVMODE {
  OEM_DMEXTRAHEADER dmExtraHdr;
  LONG lPrivateValue;
};
static_assert(sizeof(PLUGIN_DEVMODE) == 16);

// {ABCE80D7-9F46-11D1-882A-00C04FB961EC}
inline constexpr CLSID CLSID_QuvUiPlugin = {0xABCE80D7, 0x9F46, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};

// The module's instance handle, set when the module is loaded.
extern HINSTANCE moduleInstance;

// The printer the host announced last. A name longer than the buffer is refused: the slot is
// then marked unusable, so the page acts for no printer rather than for the one before.
inline constexpr size_t kPrinterNameChars = 1024;  // terminator included
bool SetCurrentPrinterName(LPCWSTR name);
bool GetCurrentPrinterName(std::u16string& out);

INT_PTR ExtendedPageProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
inline constexpr WORD kExtendedPageTemplate = 106;

#endif
