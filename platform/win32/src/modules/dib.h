// Device-independent bitmaps as resources hold them, decoded to 32-bit pixels.
#pragma once

#include <win32/modules/images.h>

#include <optional>
#include <span>

namespace plat::images::detail {

// A BITMAPINFOHEADER (40 bytes or more), its colour table and its rows (bottom-up unless
// the height is negative, each padded to 32 bits). An icon image has its height doubled
// and a 1-bit AND mask after the colours: a set bit is a transparent pixel. Its alpha
// comes from 32-bit pixels when any has one, else from the mask; a bitmap keeps the
// fourth byte of 32-bit pixels and is opaque otherwise. Nothing for what is not such a
// bitmap (other compressions, PNG images, sizes the bytes do not hold).
std::optional<Image> DecodeDib(std::span<const BYTE> dib, bool icon);

// The image stretched or shrunk to a size, nearest pixel.
Image Scale(const Image& image, LONG width, LONG height);

}  // namespace plat::images::detail
