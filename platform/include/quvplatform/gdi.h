/* Drawing surfaces of the platform layer: device contexts and device-independent bitmaps.
 *
 * An application hands the library a picture as a device context. It creates a memory device
 * context (CreateCompatibleDC), makes a 32-bit DIB section (CreateDIBSection), selects the section
 * into the context (SelectObject) and writes the section's pixels through the pointer it got, or
 * draws them with any drawing library that can paint into a plain pixel buffer. BitBlt copies
 * rectangles between the surfaces of two contexts.
 *
 * Surfaces here are memory only. The screen context (GetDC with no window) exists so that code can
 * make sections and compatible contexts "for the screen"; it has no pixels of its own, and BitBlt
 * to or from it fails with ERROR_NOT_SUPPORTED.
 *
 * Error rule for this header: handle results are null and BOOL results FALSE on failure, int
 * results 0; each failure sets the calling thread's last error. Every call can be made to fail by
 * the test hooks (testing.h) under its own name. Handles are small numbers, never pointers. */
#ifndef QUVPLATFORM_GDI_H
#define QUVPLATFORM_GDI_H

#include "types.h"

QUV_EXTERN_C_BEGIN

typedef struct HWND__* HWND;
typedef void* HGDIOBJ;
typedef struct HBITMAP__* HBITMAP;

typedef struct BITMAPINFOHEADER {
  DWORD biSize;          /* sizeof(BITMAPINFOHEADER), 40 */
  LONG biWidth;          /* pixels, > 0 */
  LONG biHeight;         /* > 0: bottom-up (first row in memory is the bottom row); < 0: top-down */
  WORD biPlanes;         /* 1 */
  WORD biBitCount;       /* 32: blue, green, red, unused byte per pixel */
  DWORD biCompression;   /* BI_RGB */
  DWORD biSizeImage;     /* ignored: the size follows from width and height */
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;       /* 0: no colour table */
  DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO;

#define BI_RGB 0u
#define DIB_RGB_COLORS 0u
#define SRCCOPY 0x00CC0020u

#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#endif

/* The screen's device context. Only hwnd == NULL is supported (ERROR_INVALID_WINDOW_HANDLE
 * otherwise). Give it back with ReleaseDC. */
QUV_API HDC GetDC(HWND hwnd);
/* Returns 1 when the context was released, 0 when it is not one GetDC handed out. */
QUV_API int ReleaseDC(HWND hwnd, HDC hdc);

/* Creates a 32-bit BI_RGB DIB section of |biWidth| x |biHeight| pixels, every byte 0 (black),
 * and stores the address of its first pixel row in *ppvBits (when ppvBits is not null). Rows are
 * biWidth * 4 bytes, without padding. hdc may be null or any live context; usage must be
 * DIB_RGB_COLORS; hSection must be null and offset 0 (sections are never backed by a file
 * mapping). Fails with ERROR_INVALID_PARAMETER for any other format, and ERROR_NOT_ENOUGH_MEMORY
 * when the pixels cannot be allocated. Free it with DeleteObject. */
QUV_API HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits,
                                 HANDLE hSection, DWORD offset);

/* A memory device context, compatible with hdc (null: the screen). It starts with a 1 x 1 stock
 * bitmap selected; select a section into it to draw. Free it with DeleteDC. */
QUV_API HDC CreateCompatibleDC(HDC hdc);

/* Selects a bitmap into a memory context and returns the bitmap selected before, or null on
 * failure: ERROR_INVALID_HANDLE for a dead context or bitmap, ERROR_INVALID_PARAMETER for the
 * screen context or a bitmap that is already selected into another context. */
QUV_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);

/* Copies cx x cy pixels from (xSrc, ySrc) of src's bitmap to (x, y) of dst's bitmap. Only SRCCOPY
 * (ERROR_INVALID_PARAMETER otherwise). Coordinates are logical: (0, 0) is the top-left pixel
 * whatever the bitmap's row order. The rectangle is clipped to both bitmaps; pixels outside
 * either are left alone, and a rectangle clipped to nothing copies nothing and succeeds. */
QUV_API BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int xSrc, int ySrc, DWORD rop);

/* Frees a memory context; the bitmap selected into it is free to be selected elsewhere or
 * deleted. The screen context is given back with ReleaseDC, not here (ERROR_INVALID_HANDLE). */
QUV_API BOOL DeleteDC(HDC hdc);

/* Frees a bitmap. A bitmap still selected into a context is not freed (ERROR_INVALID_PARAMETER);
 * the stock bitmap is never freed and deleting it succeeds. */
QUV_API BOOL DeleteObject(HGDIOBJ obj);

QUV_EXTERN_C_END

#endif
