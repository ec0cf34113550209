// The printer driver's user-interface plug-in contract: the interface a plug-in implements
// (IPrintOemUI), the interface the driver's user interface offers it (IPrintOemDriverUI), and the
// parameter blocks of their calls, with the fields our plug-ins and host use.
//
// Every method returns an HRESULT; a refused call returns E_FAIL and leaves a Win32 error code in
// the calling thread's last error, a method that does nothing returns E_NOTIMPL.
#ifndef QUVPLATFORM_PRINTOEM_H
#define QUVPLATFORM_PRINTOEM_H

#include "com.h"
#include "prsht.h"

// {C6A7A9D0-774C-11D1-947F-00A0C90640B8}
inline constexpr IID IID_IPrintOemUI = {0xC6A7A9D0, 0x774C, 0x11D1, {0x94, 0x7F, 0x00, 0xA0, 0xC9, 0x06, 0x40, 0xB8}};
// {92B05D50-78BC-11D1-9480-00A0C90640B8}
inline constexpr IID IID_IPrintOemDriverUI = {0x92B05D50, 0x78BC, 0x11D1, {0x94, 0x80, 0x00, 0xA0, 0xC9, 0x06, 0x40, 0xB8}};

typedef ULONG FLONG;
typedef void* POEMUIOBJ;
struct DEVMODEW;  // the public device mode; the plug-ins never look inside it
typedef DEVMODEW* PDEVMODEW;
typedef PDEVMODEW PDEVMODE;
typedef void* PDEVQUERYPRINT_INFO;

// GetInfo modes.
#define OEMGI_GETSIGNATURE 1u
#define OEMGI_GETINTERFACEVERSION 2u
#define OEMGI_GETVERSION 3u
#define OEMGI_GETPUBLISHERINFO 4u

// DevMode modes and parameter block.
#define OEMDM_SIZE 1u
#define OEMDM_DEFAULT 2u
#define OEMDM_CONVERT 3u
#define OEMDM_MERGE 4u

// The header every plug-in's private device-mode section starts with.
typedef struct OEM_DMEXTRAHEADER {
  DWORD dwSize;
  DWORD dwSignature;
  DWORD dwVersion;
} OEM_DMEXTRAHEADER;

typedef struct OEMDMPARAM {
  DWORD cbSize;
  PVOID pdriverobj;
  HANDLE hPrinter;
  HANDLE hModule;
  PDEVMODEW pPublicDMIn;
  PDEVMODEW pPublicDMOut;
  PVOID pOEMDMIn;
  PVOID pOEMDMOut;
  DWORD cbBufSize;
} OEMDMPARAM;
typedef OEMDMPARAM* POEMDMPARAM;

// CommonUIProp modes and parameter block.
#define OEMCUIP_DOCPROP 1u
#define OEMCUIP_PRNPROP 2u

// One option item of the common property sheet; the host owns and draws it.
typedef struct OPTITEM {
  WORD cbSize;
  BYTE Level;
  BYTE DlgPageIdx;
  DWORD Flags;
  ULONG_PTR UserData;
  LPWSTR pName;
  LONG_PTR Sel;
  PVOID pExtChkBox;
  PVOID pOptType;
  WORD HelpIndex;
  BYTE DMPubID;
  BYTE UserItemID;
  DWORD wReserved;
} OPTITEM;
typedef OPTITEM* POPTITEM;

struct OEMCUIPPARAM;
typedef LONG (*OEMCUIPCALLBACK)(struct CPSUICBPARAM*, struct OEMCUIPPARAM*);

typedef struct OEMCUIPPARAM {
  DWORD cbSize;
  POEMUIOBJ poemuiobj;
  HANDLE hPrinter;
  PWSTR pPrinterName;
  HANDLE hModule;
  HANDLE hOEMHeap;
  PDEVMODE pPublicDM;
  PVOID pOEMDM;
  DWORD dwFlags;
  POPTITEM pDrvOptItems;
  DWORD cDrvOptItems;
  POPTITEM pOEMOptItems;
  DWORD cOEMOptItems;
  PVOID pOEMUserData;
  OEMCUIPCALLBACK OEMCUIPCallback;
} OEMCUIPPARAM;
typedef OEMCUIPPARAM* POEMCUIPPARAM;

// Property-sheet calls of the common property sheet user interface.
#define PROPSHEETUI_INFO_VERSION 0x0100u
#define PROPSHEETUI_REASON_INIT 0u
#define PROPSHEETUI_REASON_GET_INFO_HEADER 1u
#define PROPSHEETUI_REASON_DESTROY 2u
#define PROPSHEETUI_REASON_SET_RESULT 3u
#define PROPSHEETUI_REASON_GET_ICON 4u
#define CPSFUNC_ADD_PROPSHEETPAGEW 1u

typedef LONG_PTR (*PFNCOMPROPSHEET)(HANDLE hComPropSheet, UINT function, LPARAM lParam1, LPARAM lParam2);

typedef struct PROPSHEETUI_INFO {
  WORD cbSize;
  WORD Version;
  WORD Flags;
  WORD Reason;
  HANDLE hComPropSheet;
  PFNCOMPROPSHEET pfnComPropSheet;
  LPARAM lParamInit;
  ULONG_PTR UserData;
  ULONG_PTR Result;
} PROPSHEETUI_INFO;
typedef PROPSHEETUI_INFO* PPROPSHEETUI_INFO;

typedef struct PROPSHEETUI_INFO_HEADER {
  WORD cbSize;
  WORD Flags;
  LPCWSTR pTitle;
  HWND hWndParent;
  HINSTANCE hInst;
  union {
    HICON hIcon;
    ULONG_PTR IconID;
  };
} PROPSHEETUI_INFO_HEADER;
typedef PROPSHEETUI_INFO_HEADER* PPROPSHEETUI_INFO_HEADER;

typedef struct SETRESULT_INFO {
  WORD cbSize;
  WORD wReserved;
  HANDLE hSetResult;
  LRESULT Result;
} SETRESULT_INFO;
typedef SETRESULT_INFO* PSETRESULT_INFO;

// QueryColorProfile.
#define QCP_DEVICEPROFILE 0u
#define QCP_SOURCEPROFILE 1u
#define QCP_PROFILEMEMORY 1u
#define QCP_PROFILEDISK 2u

struct IPrintOemUI : IUnknown {
  virtual HRESULT GetInfo(DWORD dwMode, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded) = 0;
  virtual HRESULT DevMode(DWORD dwMode, POEMDMPARAM pOemDMParam) = 0;
  virtual HRESULT PublishDriverInterface(IUnknown* pIUnknown) = 0;
  virtual HRESULT CommonUIProp(DWORD dwMode, POEMCUIPPARAM pOemCUIPParam) = 0;
  virtual HRESULT DocumentPropertySheets(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam) = 0;
  virtual HRESULT DevicePropertySheets(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam) = 0;
  virtual HRESULT DevQueryPrintEx(POEMUIOBJ poemuiobj, PDEVQUERYPRINT_INFO pDQPInfo, PDEVMODEW pPublicDM,
                                  PVOID pOEMDM) = 0;
  virtual HRESULT DeviceCapabilities(POEMUIOBJ poemuiobj, HANDLE hPrinter, PWSTR pDeviceName, WORD wCapability,
                                     PVOID pOutput, PDEVMODE pPublicDM, PVOID pOEMDM, DWORD dwOld,
                                     DWORD* dwResult) = 0;
  virtual HRESULT UpgradePrinter(DWORD dwLevel, PBYTE pDriverUpgradeInfo) = 0;
  virtual HRESULT PrinterEvent(PWSTR pPrinterName, INT iDriverEvent, DWORD dwFlags, LPARAM lParam) = 0;
  virtual HRESULT DriverEvent(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE pDriverInfo, LPARAM lParam) = 0;
  virtual HRESULT QueryColorProfile(HANDLE hPrinter, POEMUIOBJ poemuiobj, PDEVMODE pPublicDM, PVOID pOEMDM,
                                    ULONG ulQueryMode, void* pvProfileData, ULONG* pcbProfileData,
                                    FLONG* pflProfileData) = 0;
  virtual HRESULT FontInstallerDlgProc(HWND hWnd, UINT usMsg, WPARAM wParam, LPARAM lParam) = 0;
  virtual HRESULT UpdateExternalFonts(HANDLE hPrinter, HANDLE hHeap, PWSTR pwstrCartridges) = 0;
};

struct IPrintOemDriverUI : IUnknown {
  virtual HRESULT DrvGetDriverSetting(PVOID pci, PCSTR Feature, PVOID pOutput, DWORD cbSize, PDWORD pcbNeeded,
                                      PDWORD pdwOptionsReturned) = 0;
  virtual HRESULT DrvUpgradeRegistrySetting(HANDLE hPrinter, PCSTR pFeature, PCSTR pOption) = 0;
  virtual HRESULT DrvUpdateUISetting(PVOID pci, PVOID pOptItem, DWORD dwPreviousSelection, DWORD dwMode) = 0;
};

#endif
