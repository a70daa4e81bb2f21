// Compatible bitmaps, pens and brushes, copies between the bitmaps of two device
// contexts, and pixels written from a caller's bits.
#include "gdi_objects.h"

#include <win32/kernel/lasterror.h>
#include <winerror.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

using plat::gdi::DibSection;

namespace {

// The most scratch memory a thread keeps between copies within one section.
constexpr std::size_t kKeptScratchBytes = std::size_t{4} << 20;

// One axis of a copy: `count` target positions from `at` (to the left of `at` for a
// negative size) and the source position each one takes, nearest-pixel.
struct CopyAxis {
  int at, size, sourceAt, sourceSize;
  int Count() const { return std::abs(size); }
  int Target(int i) const { return size > 0 ? at + i : at - 1 - i; }
  int Source(int i) const {
    const long long step = static_cast<long long>(2 * i + 1) * std::abs(sourceSize) / (2LL * std::abs(size));
    return sourceSize > 0 ? sourceAt + static_cast<int>(step) : sourceAt - 1 - static_cast<int>(step);
  }
};

// Copies between the sections of two contexts; the source pixels are read first, so one
// section may be both. Pixels of the `skip` colour (0x00RRGGBB) are left out.
BOOL CopyPixels(HDC target, HDC source, const CopyAxis& x, const CopyAxis& y, DWORD rop,
                std::optional<DWORD> skip) {
  if (rop != SRCCOPY) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const auto from = plat::gdi::SelectedSection(source);
  const auto to = plat::gdi::SelectedSection(target);
  if (from == nullptr || to == nullptr || x.size == 0 || y.size == 0 || x.sourceSize == 0 || y.sourceSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (from != to) {
    // Two sections: straight across, both locked (in an order that cannot deadlock).
    std::scoped_lock guard(from->Lock(), to->Lock());
    for (int row = 0; row < y.Count(); ++row) {
      const int sy = y.Source(row);
      const int ty = y.Target(row);
      if (sy < 0 || sy >= from->Height() || ty < 0 || ty >= to->Height()) continue;
      for (int column = 0; column < x.Count(); ++column) {
        const int sx = x.Source(column);
        const int tx = x.Target(column);
        if (sx < 0 || sx >= from->Width() || tx < 0 || tx >= to->Width()) continue;
        const DWORD pixel = from->Pixel(sx, sy);
        if (!skip || pixel != *skip) to->SetPixel(tx, ty, pixel);
      }
    }
    return TRUE;
  }
  // One section: the pixels are taken first, into the thread's scratch (blits come one
  // after another). A large one is given back afterwards, so that one big copy does not
  // hold its memory for the thread's life.
  thread_local std::vector<std::optional<DWORD>> taken;
  struct ScratchRelease {
    std::vector<std::optional<DWORD>>& scratch;
    ~ScratchRelease() {
      if (scratch.capacity() * sizeof(std::optional<DWORD>) > kKeptScratchBytes)
        std::vector<std::optional<DWORD>>().swap(scratch);
    }
  } release{taken};
  taken.assign(static_cast<std::size_t>(x.Count()) * static_cast<std::size_t>(y.Count()), std::nullopt);
  {
    std::lock_guard guard(from->Lock());
    for (int row = 0; row < y.Count(); ++row) {
      const int sy = y.Source(row);
      if (sy < 0 || sy >= from->Height()) continue;
      for (int column = 0; column < x.Count(); ++column) {
        const int sx = x.Source(column);
        if (sx < 0 || sx >= from->Width()) continue;
        const DWORD pixel = from->Pixel(sx, sy);
        if (skip && pixel == *skip) continue;
        taken[static_cast<std::size_t>(row) * static_cast<std::size_t>(x.Count()) + static_cast<std::size_t>(column)] =
            pixel;
      }
    }
  }
  std::lock_guard guard(to->Lock());
  for (int row = 0; row < y.Count(); ++row) {
    const int ty = y.Target(row);
    if (ty < 0 || ty >= to->Height()) continue;
    for (int column = 0; column < x.Count(); ++column) {
      const int tx = x.Target(column);
      const auto& pixel =
          taken[static_cast<std::size_t>(row) * static_cast<std::size_t>(x.Count()) + static_cast<std::size_t>(column)];
      if (tx >= 0 && tx < to->Width() && pixel) to->SetPixel(tx, ty, *pixel);
    }
  }
  return TRUE;
}

}  // namespace

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  if (width < 1 || height < 1 || width > 0x8000 || height > 0x8000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto selected = dc != nullptr ? plat::gdi::SelectedSection(dc) : nullptr;
  const WORD depth = selected != nullptr ? selected->BitCount() : 24;
  return static_cast<HBITMAP>(plat::images::NewGdiObject(std::make_shared<DibSection>(width, height, depth), false));
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style != PS_SOLID && style != PS_NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return static_cast<HPEN>(
      plat::images::NewGdiObject(std::make_shared<plat::gdi::SolidPen>(width, color, style == PS_NULL), false));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  return static_cast<HBRUSH>(plat::images::NewGdiObject(std::make_shared<plat::gdi::SolidBrush>(color, false), false));
}

BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int xSource, int ySource, DWORD rop) {
  return CopyPixels(target, source, {x, width, xSource, width}, {y, height, ySource, height}, rop, std::nullopt);
}

BOOL StretchBlt(HDC target, int x, int y, int width, int height, HDC source, int xSource, int ySource,
                int sourceWidth, int sourceHeight, DWORD rop) {
  return CopyPixels(target, source, {x, width, xSource, sourceWidth}, {y, height, ySource, sourceHeight}, rop,
                    std::nullopt);
}

BOOL TransparentBlt(HDC target, int x, int y, int width, int height, HDC source, int xSource, int ySource,
                    int sourceWidth, int sourceHeight, UINT transparent) {
  if (width < 0 || height < 0 || sourceWidth < 0 || sourceHeight < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return CopyPixels(target, source, {x, width, xSource, sourceWidth}, {y, height, ySource, sourceHeight}, SRCCOPY,
                    plat::gdi::PixelOf(transparent));
}

int SetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  const auto dib = std::dynamic_pointer_cast<DibSection>(plat::images::GdiObjectOf(bitmap));
  if (dib == nullptr || bits == nullptr || info == nullptr || usage != DIB_RGB_COLORS ||
      info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  plat::gdi::RowsRequest rows;
  if (!plat::gdi::RowsOf(*dib, info->bmiHeader, start, lines, rows)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto stride = static_cast<std::size_t>(rows.stride);
  std::lock_guard guard(dib->Lock());
  if (rows.sameLayout) {
    std::memcpy(dib->Bits() + rows.firstMemoryRow * stride, bits, stride * rows.count);
    return static_cast<int>(rows.count);
  }
  for (UINT line = 0; line < rows.count; ++line) {
    const LONG fromTop = rows.FromTop(*dib, line);
    const auto* in = static_cast<const BYTE*>(bits) + rows.CallerRow(line) * stride;
    for (LONG x = 0; x < dib->Width(); ++x) {
      const BYTE* pixel = in + static_cast<std::size_t>(x) * (rows.depth / 8);
      dib->SetPixel(x, fromTop, static_cast<DWORD>(pixel[2]) << 16 | static_cast<DWORD>(pixel[1]) << 8 | pixel[0]);
    }
  }
  return static_cast<int>(rows.count);
}

BOOL GdiFlush() { return TRUE; }
