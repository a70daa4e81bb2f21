// GDI as this platform layer provides it, as far as the product draws: memory device
// contexts with device-independent bitmap sections (24 or 32 bits a pixel) selected
// into them, compatible bitmaps, solid pens and brushes, lines, polygons, ellipses, arcs
// and pies, copies between bitmaps, icons drawn with their alpha, and the pixels written
// and read back. Icons and bitmaps are the images of win32/modules/images.h; a DIB
// section, a pen and a brush are objects of its handle space (DeleteObject, GetObjectW).
//
// Shapes are rasterised without antialiasing by these rules (Windows' exact pixels are
// not the aim): a filled area covers the pixels whose centres lie inside it, so a box's
// right and bottom edges are exclusive; an outline of a 1-pixel (cosmetic) pen runs
// along the centres of the box's edge pixels, and a line leaves out its end point; wider
// pens are centred on the same path with round caps and joins. Arcs and pies start and
// end where the rays from the box's centre through the two given points cross the
// ellipse and run counter-clockwise (as the screen shows them) from the first to the
// second; equal rays give the whole ellipse.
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
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8

#define PS_SOLID 0
#define PS_NULL 5

#define SRCCOPY 0x00CC0020

#define RGB(r, g, b) \
  (static_cast<COLORREF>(static_cast<BYTE>(r) | static_cast<DWORD>(static_cast<BYTE>(g)) << 8 | \
                         static_cast<DWORD>(static_cast<BYTE>(b)) << 16))
#define GetRValue(c) static_cast<BYTE>(c)
#define GetGValue(c) static_cast<BYTE>((c) >> 8)
#define GetBValue(c) static_cast<BYTE>((c) >> 16)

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

// Selects a DIB section (or the stock bitmap), a pen or a brush into the memory device
// context; the object it replaced, or null (ERROR_INVALID_PARAMETER) for anything else.
// A fresh context holds the black pen of width 1 and the current position (0, 0).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// WHITE_BRUSH to NULL_BRUSH, WHITE_PEN to NULL_PEN; null for other numbers.
HGDIOBJ GetStockObject(int object);
// Fills the rectangle (clipped to the selected bitmap) with the solid brush; the null
// brush paints nothing. 0 for a handle that is no device context or no brush.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// A bitmap of `width` x `height` in the depth of the bitmap selected into `dc` (24 bits
// for the screen, a null `dc`, or a context holding the stock bitmap), all black, bottom-up.
// Null with ERROR_INVALID_PARAMETER for sizes below 1 or above 32768.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// A solid pen (PS_SOLID) of the width (0 and 1: one pixel) and colour, or the null pen
// (PS_NULL), which draws nothing. Null with ERROR_INVALID_PARAMETER for other styles.
HPEN CreatePen(int style, int width, COLORREF color);
// A solid brush of the colour.
HBRUSH CreateSolidBrush(COLORREF color);

// Moves the current position to (x, y); the one before goes to `previous` when given.
BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous);
// A line with the selected pen from the current position to (x, y), without that end
// point for a one-pixel pen; the current position becomes (x, y).
BOOL LineTo(HDC dc, int x, int y);
// Lines through the points with the selected pen (the last point left out for a
// one-pixel pen, the joins round for wider ones); the current position is not used.
BOOL Polyline(HDC dc, const POINT* points, int count);
// The polygon through the points, closed, filled with the selected brush (alternate
// fill) and outlined with the selected pen.
BOOL Polygon(HDC dc, const POINT* points, int count);
// The ellipse inscribed in the box (right and bottom exclusive), filled and outlined.
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
// The elliptic arc of the box between the rays through (xStart, yStart) and (xEnd,
// yEnd), counter-clockwise, with the selected pen.
BOOL Arc(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
// The arc as above closed by two lines to the box's centre, filled and outlined.
BOOL Pie(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);

// Copies `width` x `height` pixels from (xSource, ySource) of the source's bitmap to (x, y)
// of the target's, clipped to both. SRCCOPY only (ERROR_NOT_SUPPORTED otherwise).
BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int xSource, int ySource, DWORD rop);
// Copies the source rectangle into the target rectangle, scaled nearest-pixel; a
// negative width (or height) of either side mirrors the picture left to right (top to
// bottom). SRCCOPY only.
BOOL StretchBlt(HDC target, int x, int y, int width, int height, HDC source, int xSource, int ySource,
                int sourceWidth, int sourceHeight, DWORD rop);
// As StretchBlt with positive sizes, leaving out the source pixels of the transparent
// colour.
BOOL TransparentBlt(HDC target, int x, int y, int width, int height, HDC source, int xSource, int ySource,
                    int sourceWidth, int sourceHeight, UINT transparent);
// Writes the rows `start` to `start + lines` (counted from the bottom) of the bitmap from
// bits in the header's format (24 or 32 bits a pixel, the bitmap's width, bottom-up or
// top-down); the rows written, 0 with ERROR_INVALID_PARAMETER for what it cannot take.
int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
// Drawing here is done when a call returns: TRUE.
BOOL GdiFlush();

// The icon's colour bitmap (its pixels, 32 bits, alpha kept) and its mask bitmap (black
// where the icon is opaque, white where transparent), both the caller's to delete.
BOOL GetIconInfo(HICON icon, PICONINFO info);
// Draws the icon at (x, y) in `width` x `height` (0: the icon's own size, or with
// DI_DEFAULTSIZE the default icon size), scaled nearest-pixel, blended by its alpha into
// the selected bitmap. DI_NORMAL only (ERROR_NOT_SUPPORTED otherwise); the step and
// the flicker-free brush are not used.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH flickerFreeBrush,
                UINT flags);

// The rows `start` to `start + lines` (counted from the bottom) of a DIB section (or of a
// bitmap loaded from a module's resources, read as 32 bits a pixel) in the
// format the header asks for (24 or 32 bits a pixel, uncompressed, the bitmap's width;
// bottom-up, or top-down for a negative height). With null `bits` the header is filled
// with the bitmap's own format and size instead. The rows copied (or, without bits,
// non-zero); 0 with ERROR_INVALID_PARAMETER for what it cannot give.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage);
