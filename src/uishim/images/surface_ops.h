// The pixel operations applied to the pictures drawn for the interface: every chart is
// drawn at twice its size, softened and halved; the pie's side faces are painted column
// by column; right-to-left pictures are mirrored. Each works on the surface's whole
// bitmap: its bits are read once and written once.
#pragma once

#include "shared/image/dib_surface.h"

#include <windows.h>

namespace uishim {

// 24-bit pixel rows as GetDIBits gives them (padded to 32 bits), `height` rows.
struct PixelRows {
  LONG width = 0;
  LONG height = 0;
  LONG stride = 0;
  BYTE* bits = nullptr;
};

// A 3x3 filter per colour channel of strength s: the centre x (1 - s), the four edge
// neighbours x 0.146 s and the four diagonal ones x 0.104 s, truncated. A neighbour
// beyond the border is its mirror image across it. `target` has `source`'s size.
void SoftenInto(const PixelRows& source, const PixelRows& target, double strength);
// Each target pixel is the average of a 2x2 block of source pixels, (a + b + c + d) >> 2
// per channel; `target` is half the source's size (truncated), so an odd source drops
// its last column and its last row in memory order (the top one of a bottom-up bitmap).
void HalveInto(const PixelRows& source, const PixelRows& target);

// Softens the surface's rectangle; false without change for a strength outside 0 to 1.
bool Soften(CDibSurface& surface, double strength);
// Halves the rectangle (left and top kept) and fills a bitmap of that size by HalveInto.
bool HalveSize(CDibSurface& surface);
// Walks the pixel column `x` from row `fromY` toward row `toY` (rows from the top):
// pixels are skipped until the first black one; from there every pixel of the `match`
// colour takes the `fill` colour; the walk ends at the first black pixel after a change,
// or after row `toY`. False when the column or a row lies outside the bitmap.
bool FillColumnBetweenEdges(CDibSurface& surface, int x, int fromY, int toY, COLORREF match, COLORREF fill);
// Mirrors the rectangle left to right.
bool MirrorHorizontally(CDibSurface& surface);

}  // namespace uishim
