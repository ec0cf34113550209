/* Dialogs, property-sheet pages and message boxes.
 *
 * A module keeps its dialog templates as data and registers them when it is loaded, under its
 * instance handle; a page description names the module and the template number. A dialog window
 * is a handle to the layer's model of the dialog: its controls and their states, which the
 * procedure changes through CheckDlgButton and reads through IsDlgButtonChecked. Showing the
 * model is the business of a backend: the Qt one draws real windows, the headless one (the
 * default) only keeps states and records message boxes, for tests.
 *
 * Error rule: calls that fail return 0/FALSE and set the last error (ERROR_INVALID_WINDOW_HANDLE
 * for an unknown window, ERROR_CONTROL_ID_NOT_FOUND for an unknown control). */
#ifndef QUVPLATFORM_DIALOGS_H
#define QUVPLATFORM_DIALOGS_H

#include "types.h"

QUV_EXTERN_C_BEGIN

typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef struct HICON__* HICON;
typedef HINSTANCE HMODULE;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_CONTROL_ID_NOT_FOUND 1421u
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u

#define MAKEINTRESOURCEW(i) ((LPCWSTR)(ULONG_PTR)((WORD)(i)))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
#define LOWORD(l) ((WORD)(((ULONG_PTR)(l)) & 0xFFFF))
#define HIWORD(l) ((WORD)((((ULONG_PTR)(l)) >> 16) & 0xFFFF))
#define MAKEWPARAM(lo, hi) ((WPARAM)(DWORD)(((WORD)(lo)) | (((DWORD)(WORD)(hi)) << 16)))

/* Messages. */
#define WM_DESTROY 0x0002u
#define WM_NOTIFY 0x004Eu
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define BN_CLICKED 0

/* The header of every WM_NOTIFY message (lParam points to it). */
typedef struct NMHDR {
  HWND hwndFrom;
  ULONG_PTR idFrom;
  UINT code;
} NMHDR;

/* Styles used by dialog templates. */
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CAPTION 0x00C00000u
#define WS_TABSTOP 0x00010000u
#define WS_GROUP 0x00020000u
#define DS_SETFONT 0x40u
#define BS_PUSHBUTTON 0x0u
#define BS_AUTOCHECKBOX 0x3u
#define BS_GROUPBOX 0x7u
#define BS_LEFTTEXT 0x20u
#define BS_TYPEMASK 0xFu

#define BST_UNCHECKED 0u
#define BST_CHECKED 1u

/* Message boxes. */
#define MB_OK 0x0u
#define MB_OKCANCEL 0x1u
#define MB_ICONERROR 0x10u
#define IDOK 1
#define IDCANCEL 2

/* Dialog templates as a module's data. A control's window class is u"BUTTON" (its kind then
 * comes from the BS_ type in its style) or u"STATIC"; positions and sizes are in dialog units;
 * id -1 is a control that is never addressed. */
typedef struct QUV_DIALOG_ITEM {
  LPCWSTR windowClass;
  LPCWSTR text;
  int id;
  DWORD style;
  short x, y, cx, cy;
} QUV_DIALOG_ITEM;
typedef struct QUV_DIALOG_TEMPLATE {
  WORD number;
  LPCWSTR caption;
  DWORD style;
  short cx, cy;
  LPCWSTR font;
  WORD pointSize;
  const QUV_DIALOG_ITEM* items;
  UINT itemCount;
} QUV_DIALOG_TEMPLATE;

/* The instance handle of the module that holds addr: its load address, as on the platform. */
QUV_API HINSTANCE QuvModuleHandleFromAddress(const void* addr);
/* A module registers its templates when it is loaded and withdraws them before it is unloaded.
 * The arrays stay the module's; the layer keeps pointers to them. */
QUV_API BOOL QuvRegisterDialogTemplates(HINSTANCE module, const QUV_DIALOG_TEMPLATE* templates, UINT count);
QUV_API void QuvUnregisterDialogTemplates(HINSTANCE module);

QUV_API BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
QUV_API UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
/* Returns the button pressed (IDOK for MB_OK), or 0 on failure. */
QUV_API int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

QUV_EXTERN_C_END

#endif
