/* Property-sheet pages: the description a module hands to a sheet, and the sheet's notifications.
 * A page without PSP_USETITLE shows its template's caption on its tab. */
#ifndef QUVPLATFORM_PRSHT_H
#define QUVPLATFORM_PRSHT_H

#include "dialogs.h"

QUV_EXTERN_C_BEGIN

struct PROPSHEETPAGEW;
typedef UINT (*LPFNPSPCALLBACKW)(HWND, UINT, struct PROPSHEETPAGEW*);

#define PSP_DEFAULT 0x0000u
#define PSP_DLGINDIRECT 0x0001u
#define PSP_USEHICON 0x0002u
#define PSP_USEICONID 0x0004u
#define PSP_USETITLE 0x0008u
#define PSP_USECALLBACK 0x0080u

typedef struct PROPSHEETPAGEW {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  union {
    LPCWSTR pszTemplate; /* a template number through MAKEINTRESOURCEW */
    const void* pResource;
  };
  union {
    HICON hIcon;
    LPCWSTR pszIcon;
  };
  LPCWSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACKW pfnCallback;
  UINT* pcRefParent;
  LPCWSTR pszHeaderTitle;
  LPCWSTR pszHeaderSubTitle;
  HANDLE hActCtx;
  union {
    HANDLE hbmHeader;
    LPCWSTR pszbmHeader;
  };
} PROPSHEETPAGEW;
typedef PROPSHEETPAGEW* LPPROPSHEETPAGEW;
typedef const PROPSHEETPAGEW* LPCPROPSHEETPAGEW;

/* Notifications a sheet sends its pages through WM_NOTIFY. */
#define PSN_FIRST (0u - 200u)
#define PSN_SETACTIVE (PSN_FIRST - 0u)
#define PSN_KILLACTIVE (PSN_FIRST - 1u)
#define PSN_APPLY (PSN_FIRST - 2u)
#define PSN_RESET (PSN_FIRST - 3u)

QUV_EXTERN_C_END

#endif
