// Icons and bitmaps loaded from a module's resources, as far as the product loads them:
// a handle names an image held decoded as 32-bit pixels. Drawing them is the business
// of a GDI layer, which reaches the pixels through plat::images::ImageOf.
//
// Icons are the home form of resources: a group (RT_GROUP_ICON) naming its images
// (RT_ICON), as the resource compiler splits an .ico file. Images and bitmaps are
// device-independent bitmaps of 1, 4, 8, 24 or 32 bits a pixel without compression;
// icon images stored as PNG are not read.
#pragma once

#include <win32/base/types.h>
#include <win32/modules/resource_types.h>

#include <cstdint>
#include <memory>
#include <vector>

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2

#define LR_DEFAULTCOLOR 0x00000000
#define LR_MONOCHROME 0x00000001
#define LR_LOADFROMFILE 0x00000010
#define LR_LOADTRANSPARENT 0x00000020
#define LR_DEFAULTSIZE 0x00000040
#define LR_VGACOLOR 0x00000080
#define LR_LOADMAP3DCOLORS 0x00001000
#define LR_CREATEDIBSECTION 0x00002000
#define LR_SHARED 0x00008000

// The system's predefined icons (with a null module).
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)

// The size of icons when none is asked for (SM_CXICON, SM_CYICON).
#define PTX_DEFAULT_ICON_SIZE 32

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};
using PBITMAP = BITMAP*;
using LPBITMAP = BITMAP*;

// IMAGE_BITMAP or IMAGE_ICON from the module's resources. A width or height of 0 takes
// the image's own (an icon is chosen for PTX_DEFAULT_ICON_SIZE) or, for an icon with
// LR_DEFAULTSIZE, PTX_DEFAULT_ICON_SIZE; an icon is the group's image nearest in size
// (then the deepest), and any image is scaled to the size asked for. LR_SHARED gives the
// same handle for the same request, which stays until the process ends. Files
// (LR_LOADFROMFILE) and cursors give ERROR_NOT_SUPPORTED; a damaged image gives
// ERROR_INVALID_DATA. Of the system's predefined images (a null module) there is the
// default application icon, IDI_APPLICATION, a window drawn at the size asked for; any
// other gives ERROR_RESOURCE_NAME_NOT_FOUND.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height, UINT flags);
// LoadImageW with IMAGE_ICON, LR_DEFAULTSIZE and LR_SHARED.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
// LoadImageW with IMAGE_BITMAP at the bitmap's own size.
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);

// FALSE with ERROR_INVALID_CURSOR_HANDLE for a handle that is no icon; a shared icon
// stays.
BOOL DestroyIcon(HICON icon);
// Deletes a bitmap or another object of the GDI layer (a shared bitmap and a stock object
// stay); FALSE for any other handle.
BOOL DeleteObject(HGDIOBJ object);
// Of a bitmap: its BITMAP (32 bits a pixel, bmBits null) when `size` holds one, and the
// bytes written; with no buffer the bytes needed. Of another object of the GDI layer, what
// it describes. 0 for any other handle.
int GetObjectW(HANDLE object, int size, LPVOID buffer);

namespace plat::images {

// Pixels as 0xAARRGGBB values (in memory B, G, R, A, as at home), rows top-down.
struct Image {
  LONG width = 0;
  LONG height = 0;
  std::vector<std::uint32_t> pixels;
};

// Handles of new images (the GDI layer's own icons and bitmaps).
HICON NewIcon(Image image);
HBITMAP NewBitmap(Image image);

// The image behind an icon or a bitmap handle; null for any other handle.
std::shared_ptr<Image> ImageOf(HICON icon);
std::shared_ptr<Image> ImageOf(HBITMAP bitmap);

// An object of the GDI layer (a brush, a bitmap with pixels of its own) that lives among
// the images' handles, so that DeleteObject and GetObjectW reach it.
class GdiObject {
 public:
  virtual ~GdiObject() = default;
  // GetObjectW's answer: the bytes written to `buffer` (0 when `size` is short), or with
  // no buffer the bytes needed.
  virtual int Describe(int size, LPVOID buffer) const = 0;
};
// A handle for the object; a stock one is never deleted.
HGDIOBJ NewGdiObject(std::shared_ptr<GdiObject> object, bool stock);
// The object behind a handle; null for any other handle.
std::shared_ptr<GdiObject> GdiObjectOf(HGDIOBJ object);

}  // namespace plat::images
