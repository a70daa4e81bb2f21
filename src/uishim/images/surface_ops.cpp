#include "uishim/images/surface_ops.h"

#include <wingdi.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace uishim {
namespace {

// Rows of a given size in one of the calling thread's scratch buffers (0 the source of an
// operation, 1 its result, 2 a larger bitmap read whole), which only grow: charts are
// drawn one after another, and fresh buffers for each would cost their pages every time.
struct OwnedRows {
  PixelRows rows;

  OwnedRows(LONG width, LONG height, int slot) {
    thread_local std::vector<BYTE> scratch[3];
    rows.width = width;
    rows.height = height;
    rows.stride = (24 * width + 31) / 32 * 4;
    std::vector<BYTE>& bytes = scratch[slot];
    const std::size_t size = static_cast<std::size_t>(rows.stride) * static_cast<std::size_t>(height);
    if (bytes.size() < size) bytes.resize(size);
    rows.bits = bytes.data();
  }
};

BITMAPINFO RowsHeader(LONG width, LONG height) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  return info;
}

// The top-left `width` x `height` pixels of the surface's bitmap, bottom-up; false when
// the bits cannot be read or the bitmap is smaller.
bool ReadRows(const CDibSurface& surface, OwnedRows& out) {
  BITMAP description{};
  if (surface.Bitmap() == nullptr || GetObjectW(surface.Bitmap(), sizeof description, &description) == 0) return false;
  if (description.bmWidth < out.rows.width || description.bmHeight < out.rows.height || out.rows.width <= 0 ||
      out.rows.height <= 0)
    return false;
  BITMAPINFO info = RowsHeader(description.bmWidth, description.bmHeight);
  if (description.bmWidth == out.rows.width && description.bmHeight == out.rows.height)
    return GetDIBits(surface.DC(), surface.Bitmap(), 0, static_cast<UINT>(description.bmHeight), out.rows.bits, &info,
                     DIB_RGB_COLORS) != 0;
  OwnedRows whole(description.bmWidth, description.bmHeight, 2);
  if (GetDIBits(surface.DC(), surface.Bitmap(), 0, static_cast<UINT>(description.bmHeight), whole.rows.bits, &info,
                DIB_RGB_COLORS) == 0)
    return false;
  // Bottom-up: the top rows are the last ones.
  const LONG skipped = description.bmHeight - out.rows.height;
  for (LONG row = 0; row < out.rows.height; ++row) {
    std::copy_n(whole.rows.bits + static_cast<std::size_t>(row + skipped) * static_cast<std::size_t>(whole.rows.stride),
                static_cast<std::size_t>(out.rows.width) * 3,
                out.rows.bits + static_cast<std::size_t>(row) * static_cast<std::size_t>(out.rows.stride));
  }
  return true;
}

// A compatible bitmap holding the rows; null when GDI refuses it.
HBITMAP BitmapOf(const CDibSurface& surface, const OwnedRows& rows) {
  const HBITMAP bitmap = CreateCompatibleBitmap(surface.DC(), rows.rows.width, rows.rows.height);
  if (bitmap == nullptr) return nullptr;
  const BITMAPINFO info = RowsHeader(rows.rows.width, rows.rows.height);
  if (SetDIBits(surface.DC(), bitmap, 0, static_cast<UINT>(rows.rows.height), rows.rows.bits, &info,
                DIB_RGB_COLORS) == 0) {
    DeleteObject(bitmap);
    return nullptr;
  }
  return bitmap;
}

bool Install(CDibSurface& surface, const OwnedRows& rows) {
  const HBITMAP bitmap = BitmapOf(surface, rows);
  if (bitmap == nullptr) return false;
  if (surface.ReplaceBitmap(bitmap)) return true;
  DeleteObject(bitmap);
  return false;
}

// The neighbour's index across the border when it lies outside 0 .. size - 1.
LONG Mirrored(LONG at, LONG step, LONG size) {
  LONG neighbour = at + step;
  if (neighbour < 0 || neighbour >= size) neighbour = at - step;
  return std::clamp<LONG>(neighbour, 0, size - 1);
}

}  // namespace

void SoftenInto(const PixelRows& source, const PixelRows& target, double strength) {
  if (source.width <= 0 || source.height <= 0) return;
  // The three weighted terms of every sum a channel can have, computed once: each pixel
  // then adds the same three products in the same order as the formula does.
  std::array<double, 256> centreTerm;
  std::array<double, 4 * 255 + 1> edgeTerm;
  std::array<double, 4 * 255 + 1> diagonalTerm;
  const double centreWeight = 1.0 - strength;
  const double edgeWeight = 0.146 * strength;
  const double diagonalWeight = 0.104 * strength;
  for (int value = 0; value < 256; ++value) centreTerm[static_cast<std::size_t>(value)] = value * centreWeight;
  for (int sum = 0; sum <= 4 * 255; ++sum) {
    edgeTerm[static_cast<std::size_t>(sum)] = sum * edgeWeight;
    diagonalTerm[static_cast<std::size_t>(sum)] = sum * diagonalWeight;
  }
  const auto result = [&](int centre, int edges, int diagonals) {
    const double value = centreTerm[static_cast<std::size_t>(centre)] + edgeTerm[static_cast<std::size_t>(edges)] +
                         diagonalTerm[static_cast<std::size_t>(diagonals)];
    return static_cast<BYTE>(std::clamp(static_cast<int>(value), 0, 255));
  };
  // The result depends on the centre and the two sums only: where both sums are four
  // times the centre (a plain area, most of a chart) it is looked up.
  std::array<BYTE, 256> plain;
  for (int value = 0; value < 256; ++value) plain[static_cast<std::size_t>(value)] = result(value, 4 * value, 4 * value);
  const auto row = [&](LONG y) { return source.bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(source.stride); };
  const std::size_t last = static_cast<std::size_t>(source.width - 1) * 3;
  for (LONG y = 0; y < source.height; ++y) {
    const BYTE* up = row(Mirrored(y, -1, source.height));
    const BYTE* middle = row(y);
    const BYTE* down = row(Mirrored(y, 1, source.height));
    BYTE* out = target.bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(target.stride);
    const std::size_t bytes = last + 3;
    // A row of one colour between two rows equal to it (most rows of a chart) is that
    // colour looked up, copied along the row.
    if (std::memcmp(up, middle, bytes) == 0 && std::memcmp(down, middle, bytes) == 0 &&
        std::memcmp(middle, middle + 3, bytes - 3) == 0) {
      for (std::size_t channel = 0; channel < 3; ++channel) out[channel] = plain[middle[channel]];
      for (std::size_t done = 3; done < bytes; done *= 2) std::memcpy(out + done, out, std::min(done, bytes - done));
      continue;
    }
    // One channel byte at `centre` with its neighbours `left` and `right` bytes away.
    const auto soften = [&](std::size_t centre, std::size_t left, std::size_t right) {
      const int value = middle[centre];
      const int edges = middle[left] + middle[right] + up[centre] + down[centre];
      const int diagonals = up[left] + up[right] + down[left] + down[right];
      out[centre] = edges == 4 * value && diagonals == 4 * value ? plain[static_cast<std::size_t>(value)]
                                                                 : result(value, edges, diagonals);
    };
    // The border columns take their mirror neighbour; a one-pixel row is its own.
    const std::size_t firstRight = source.width > 1 ? 3 : 0;
    const std::size_t lastLeft = source.width > 1 ? last - 3 : last;
    for (std::size_t channel = 0; channel < 3; ++channel) {
      soften(channel, firstRight + channel, firstRight + channel);
      if (last != 0) soften(last + channel, lastLeft + channel, lastLeft + channel);
    }
    for (std::size_t centre = 3; centre < last; ++centre) soften(centre, centre - 3, centre + 3);
  }
}

void HalveInto(const PixelRows& source, const PixelRows& target) {
  for (LONG y = 0; y < target.height; ++y) {
    const BYTE* lower = source.bits + static_cast<std::size_t>(2 * y) * static_cast<std::size_t>(source.stride);
    const BYTE* upper = lower + source.stride;
    BYTE* out = target.bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(target.stride);
    for (LONG x = 0; x < target.width; ++x) {
      for (int channel = 0; channel < 3; ++channel) {
        const std::size_t first = static_cast<std::size_t>(2 * x) * 3 + static_cast<std::size_t>(channel);
        const int sum = lower[first] + lower[first + 3] + upper[first] + upper[first + 3];
        out[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(channel)] = static_cast<BYTE>(sum >> 2);
      }
    }
  }
}

bool Soften(CDibSurface& surface, double strength) {
  if (strength < 0 || strength > 1) return false;
  GdiFlush();
  OwnedRows source(surface.Width(), surface.Height(), 0);
  if (!ReadRows(surface, source)) return false;
  OwnedRows target(surface.Width(), surface.Height(), 1);
  SoftenInto(source.rows, target.rows, strength);
  return Install(surface, target);
}

bool HalveSize(CDibSurface& surface) {
  const LONG width = surface.Width() / 2;
  const LONG height = surface.Height() / 2;
  if (width <= 0 || height <= 0) return false;
  OwnedRows source(surface.Width(), surface.Height(), 0);
  if (!ReadRows(surface, source)) return false;
  OwnedRows target(width, height, 1);
  HalveInto(source.rows, target.rows);
  if (!Install(surface, target)) return false;
  const RECT& rect = surface.Rect();
  surface.SetRect(RECT{rect.left, rect.top, rect.left + width, rect.top + height});
  return true;
}

bool FillColumnBetweenEdges(CDibSurface& surface, int x, int fromY, int toY, COLORREF match, COLORREF fill) {
  BITMAP description{};
  if (surface.Bitmap() == nullptr || GetObjectW(surface.Bitmap(), sizeof description, &description) == 0) return false;
  const LONG width = description.bmWidth;
  const LONG height = description.bmHeight;
  if (x < 0 || x >= width || fromY < 0 || fromY >= height || toY < 0 || toY >= height) return false;
  // Only the band of rows the walk covers is read and written back (scan lines counted
  // from the bottom, as the bits hold them).
  const int top = std::min(fromY, toY);
  const LONG lines = std::abs(toY - fromY) + 1;
  const UINT firstLine = static_cast<UINT>(height - 1 - std::max(fromY, toY));
  OwnedRows rows(width, lines, 0);
  const BITMAPINFO info = RowsHeader(width, height);
  BITMAPINFO readInfo = info;
  if (GetDIBits(surface.DC(), surface.Bitmap(), firstLine, static_cast<UINT>(lines), rows.rows.bits, &readInfo,
                DIB_RGB_COLORS) == 0)
    return false;
  const auto pixel = [&](int y) {
    // Row y from the top is band row (lines - 1 - (y - top)) in memory.
    return rows.rows.bits + static_cast<std::size_t>(lines - 1 - (y - top)) * static_cast<std::size_t>(rows.rows.stride) +
           static_cast<std::size_t>(x) * 3;
  };
  const auto colourAt = [&](int y) {
    const BYTE* p = pixel(y);
    return static_cast<COLORREF>(p[2] | p[1] << 8 | p[0] << 16);
  };
  const int step = toY >= fromY ? 1 : -1;
  bool started = false;
  bool changed = false;
  for (int y = fromY;; y += step) {
    const COLORREF colour = colourAt(y);
    if (colour == 0 && changed) break;
    if (colour == 0) started = true;
    if (started && colour == match) {
      BYTE* p = pixel(y);
      p[0] = GetBValue(fill);
      p[1] = GetGValue(fill);
      p[2] = GetRValue(fill);
      changed = true;
    }
    if (y == toY) break;
  }
  return SetDIBits(surface.DC(), surface.Bitmap(), firstLine, static_cast<UINT>(lines), rows.rows.bits, &info,
                   DIB_RGB_COLORS) != 0;
}

bool MirrorHorizontally(CDibSurface& surface) {
  const LONG width = surface.Width();
  const LONG height = surface.Height();
  const RECT& rect = surface.Rect();
  const HDC scratch = CreateCompatibleDC(surface.DC());
  const HBITMAP bitmap = scratch != nullptr ? CreateCompatibleBitmap(surface.DC(), width, height) : nullptr;
  const HGDIOBJ previous = bitmap != nullptr ? SelectObject(scratch, bitmap) : nullptr;
  const bool mirrored =
      previous != nullptr &&
      StretchBlt(scratch, width, 0, -width, height, surface.DC(), rect.left, rect.top, width, height, SRCCOPY) &&
      BitBlt(surface.DC(), rect.left, rect.top, width, height, scratch, 0, 0, SRCCOPY);
  if (previous != nullptr) SelectObject(scratch, previous);
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (scratch != nullptr) DeleteDC(scratch);
  return mirrored;
}

}  // namespace uishim
