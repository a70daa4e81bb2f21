// GDI as this platform layer provides it, as far as the product draws: memory device
// contexts with device-independent bitmap sections (24 or 32 bits a pixel) selected
// into them, solid fills with the stock brushes, icons drawn with their alpha, and the
// pixels read back. Icons and bitmaps are the images of win32/modules/images.h; a DIB
// section and a brush are objects of its handle space (DeleteObject, GetObjectW).
#pragma once

#include <win32/base/geometry.h>
#include <win32/base/types.h>
#include <win32/modules/images.h>

#define BI_RGB 0
#define DIB_RGB_COLORS 0

// A device-independent bitmap's header, 40 bytes, as at home.
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: rows bottom-up; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
using PBITMAPINFOHEADER = BITMAPINFOHEADER*;

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
using PBITMAPINFO = BITMAPINFO*;
using LPBITMAPINFO = BITMAPINFO*;

struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};
using PICONINFO = ICONINFO*;

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5

#define DI_MASK 0x0001
#define DI_IMAGE 0x0002
#define DI_NORMAL 0x0003
#define DI_DEFAULTSIZE 0x0008

// A memory device context; `compatible` null (the screen) or another memory one. It
// starts with a stock 1x1 monochrome bitmap and the white brush selected.
HDC CreateCompatibleDC(HDC compatible);
// FALSE with ERROR_INVALID_HANDLE for what is no device context.
BOOL DeleteDC(HDC dc);

// A bitmap of the header's size whose pixels the caller may write at `*bits` (rows padded
// to 32 bits, bottom-up unless the height is negative), all zero at first. Only
// uncompressed 24 and 32 bits a pixel with DIB_RGB_COLORS and no section; otherwise null
// with ERROR_INVALID_PARAMETER.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);

// Selects a DIB section (or the stock bitmap) or a brush into the memory device context;
// the object it replaced, or null (ERROR_INVALID_PARAMETER) for anything else.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// WHITE_BRUSH to NULL_BRUSH; null for other numbers.
HGDIOBJ GetStockObject(int object);
// Fills the rectangle (clipped to the selected bitmap) with the solid brush; the null
// brush paints nothing. 0 for a handle that is no device context or no brush.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// The icon's colour bitmap (its pixels, 32 bits, alpha kept) and its mask bitmap (black
// where the icon is opaque, white where transparent), both the caller's to delete.
BOOL GetIconInfo(HICON icon, PICONINFO info);
// Draws the icon at (x, y) in `width` x `height` (0: the icon's own size, or with
// DI_DEFAULTSIZE the default icon size), scaled nearest-pixel, blended by its alpha into
// the selected bitmap. DI_NORMAL only (ERROR_NOT_SUPPORTED otherwise); the step and
// the flicker-free brush are not used.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH flickerFreeBrush,
                UINT flags);

// The rows `start` to `start + lines` (counted from the bottom) of a DIB section in the
// format the header asks for (24 or 32 bits a pixel, uncompressed, the bitmap's width;
// bottom-up, or top-down for a negative height). With null `bits` the header is filled
// with the bitmap's own format and size instead. The rows copied (or, without bits,
// non-zero); 0 with ERROR_INVALID_PARAMETER for what it cannot give.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage);
