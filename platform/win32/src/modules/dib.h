// Device-independent bitmaps as resources hold them, decoded to 32-bit pixels.
#pragma once

#include <win32/modules/images.h>

#include <optional>
#include <span>

namespace plat::images::detail {

// The most pixels an image is decoded to: 2048 x 2048 (16 MiB).
inline constexpr std::size_t kMostDecodedPixels = std::size_t{2048} * 2048;

// A BITMAPINFOHEADER (40 bytes or more), its colour table and its rows (bottom-up unless
// the height is negative, each padded to 32 bits). An icon image has its height doubled
// and a 1-bit AND mask after the colours: a set bit is a transparent pixel. Its alpha
// comes from 32-bit pixels when any has one, else from the mask; a bitmap keeps the
// fourth byte of 32-bit pixels and is opaque otherwise.
//
// Decoded straight at `width` x `height` (0: the image's own), each pixel the nearest of
// the image's, so that a huge image asked for small costs no more than its bytes read.
// Nothing, with `error` ERROR_INVALID_DATA, for what is not such a bitmap (other
// compressions, PNG images, sizes the bytes do not hold); with ERROR_NOT_ENOUGH_MEMORY
// when the size to decode has more than kMostDecodedPixels pixels.
std::optional<Image> DecodeDib(std::span<const BYTE> dib, bool icon, LONG width, LONG height, DWORD& error);

}  // namespace plat::images::detail
