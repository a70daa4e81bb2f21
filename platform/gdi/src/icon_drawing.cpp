// Icons drawn into a device context's bitmap, and their colour and mask bitmaps.
#include "gdi_objects.h"

#include <win32/kernel/lasterror.h>
#include <winerror.h>

// The colour bitmap holds the icon's own image; the hotspot is the image centre, rounded down (3x2
// gives 1, 1).
BOOL GetIconInfo(HICON icon, PICONINFO info) {
  const auto image = plat::images::ImageOf(icon);
  if (image == nullptr || info == nullptr) {
    SetLastError(image == nullptr ? ERROR_INVALID_CURSOR_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  plat::images::Image mask{image->width, image->height, {}};
  mask.pixels.reserve(image->pixels.size());
  // Only fully transparent pixels become white in the mask; every other alpha, even a faint one,
  // becomes black.
  for (const std::uint32_t pixel : image->pixels) mask.pixels.push_back((pixel >> 24) == 0 ? 0xFFFFFFFF : 0xFF000000);
  info->fIcon = TRUE;
  info->xHotspot = static_cast<DWORD>(image->width / 2);
  info->yHotspot = static_cast<DWORD>(image->height / 2);
  info->hbmColor = plat::images::NewBitmap(*image);
  info->hbmMask = plat::images::NewBitmap(std::move(mask));
  return TRUE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT flags) {
  const auto image = plat::images::ImageOf(icon);
  if (image == nullptr) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  // DI_NORMAL, alone or with DI_DEFAULTSIZE, is the only flag combination drawn.
  if ((flags & ~DI_DEFAULTSIZE) != DI_NORMAL) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const auto dib = plat::gdi::SelectedSection(dc);
  if (dib == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const bool defaultSize = (flags & DI_DEFAULTSIZE) != 0;
  // A zero size takes the default icon size under DI_DEFAULTSIZE, otherwise the image's own size.
  if (width == 0) width = defaultSize ? PTX_DEFAULT_ICON_SIZE : image->width;
  if (height == 0) height = defaultSize ? PTX_DEFAULT_ICON_SIZE : image->height;
  // Nothing visible to draw still counts as success.
  if (width <= 0 || height <= 0 || image->width <= 0 || image->height <= 0) return TRUE;
  // The lock is held over the whole icon, so a reader on another thread never sees it half drawn.
  std::lock_guard guard(dib->Lock());
  for (int row = 0; row < height; ++row) {
    const LONG targetY = y + row;
    if (targetY < 0 || targetY >= dib->Height()) continue;
    // Nearest-neighbour scaling, computed in 64 bits: a 2-row image drawn 4 rows tall maps rows 0
    // to 3 onto 0, 0, 1, 1.
    const LONG sourceY = static_cast<LONG>(static_cast<long long>(row) * image->height / height);
    for (int column = 0; column < width; ++column) {
      const LONG targetX = x + column;
      if (targetX < 0 || targetX >= dib->Width()) continue;
      const LONG sourceX = static_cast<LONG>(static_cast<long long>(column) * image->width / width);
      const std::uint32_t source =
          image->pixels[static_cast<std::size_t>(sourceY) * static_cast<std::size_t>(image->width) +
                        static_cast<std::size_t>(sourceX)];
      const DWORD alpha = source >> 24;
      if (alpha == 0) continue;
      const DWORD under = dib->Pixel(targetX, targetY);
      DWORD blended = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        const DWORD top = source >> shift & 0xFF;
        const DWORD bottom = under >> shift & 0xFF;
        // Blue 255 at alpha 128 over white gives (255 * 128 + 255 * 127 + 127) / 255 = 255, and
        // red 0 over 255 gives (255 * 127 + 127) / 255 = 127; the alpha byte is not blended.
        blended |= ((top * alpha + bottom * (255 - alpha) + 127) / 255) << shift;
      }
      dib->SetPixel(targetX, targetY, blended);
    }
  }
  return TRUE;
}
