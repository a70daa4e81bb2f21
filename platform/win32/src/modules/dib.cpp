/*
 * Decodes device-independent bitmaps, as used by bitmaps and icon images, into 32-bit pixels.
 * ReadLayout checks the info header and finds the colour table, the colour rows and, for icons,
 * the AND mask that follows them. Row and Pixel read one stored pixel, and DecodeDib scales to the
 * asked size by nearest neighbour, then applies the mask. Pixels keep the stored blue, green, red
 * byte order with blue lowest, and are opaque unless a 32-bit pixel has its own alpha or the icon
 * mask marks it transparent.
 */
#include "modules/dib.h"

#include <win32/base/bytes.h>
#include <winerror.h>

#include <algorithm>
#include <cstdlib>

namespace plat::images::detail {
namespace {

constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kUncompressed = 0;  // BI_RGB
constexpr LONG kLargestSide = 16384;
constexpr std::uint32_t kOpaque = 0xFF000000u;

// Rows are padded to whole 4-byte words. For example, width 3 at 24 bits gives (72 + 31) / 32 * 4
// = 12 bytes.
std::size_t Stride(LONG width, unsigned bits) { return (static_cast<std::size_t>(width) * bits + 31) / 32 * 4; }

// The spans point into the caller's buffer, which must outlive the layout. rows is the colour
// image's height.
struct Layout {
  LONG width = 0;
  LONG rows = 0;
  bool topDown = false;
  unsigned bits = 0;
  std::vector<std::uint32_t> palette;
  std::span<const BYTE> pixels;  // the colour rows
  std::span<const BYTE> mask;    // icons: the AND mask rows
};

std::optional<Layout> ReadLayout(std::span<const BYTE> dib, bool icon) {
  ByteReader in(dib);
  const std::uint32_t headerSize = in.U32();
  Layout layout;
  layout.width = static_cast<std::int32_t>(in.U32());
  const auto height = static_cast<std::int32_t>(in.U32());
  const std::uint16_t planes = in.U16();
  layout.bits = in.U16();
  const std::uint32_t compression = in.U32();
  in.Bytes(12);  // image size, resolution
  const std::uint32_t coloursUsed = in.U32();
  // Rejects a header under 40 bytes or longer than the data, compression, a width outside
  // 1..16384, and a height of 0 or INT32_MIN, whose absolute value would overflow.
  if (!in.Ok() || headerSize < kInfoHeaderSize || headerSize > dib.size() || planes != 1 ||
      compression != kUncompressed || layout.width <= 0 || layout.width > kLargestSide || height == 0 ||
      height == INT32_MIN)
    return std::nullopt;
  const unsigned bits = layout.bits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;
  // A negative height means the first stored row is the top one.
  layout.topDown = height < 0;
  // An icon's height counts both the colour rows and the mask rows: a height of 64 or -64 gives 32
  // rows, and a height of ±1 gives 0 rows, which is rejected below.
  layout.rows = std::abs(height) / (icon ? 2 : 1);
  if (layout.rows <= 0 || layout.rows > kLargestSide) return std::nullopt;

  // Deep pixels may still be preceded by a colour table of `coloursUsed` entries.
  const std::size_t tableEntries =
      bits <= 8 ? (coloursUsed != 0 ? std::min<std::size_t>(coloursUsed, 1u << bits) : std::size_t{1} << bits)
                : coloursUsed;
  // Up to 8 bits, the table holds coloursUsed entries capped at 2^bits, or the full 2^bits when
  // coloursUsed is 0: 4 bits and 0 give 16 entries, or 64 bytes.
  std::size_t at = headerSize;
  // The bound is checked by division, so a huge entry count cannot overflow; headerSize is at most
  // the size, so the subtraction cannot wrap.
  if (tableEntries > (dib.size() - at) / 4) return std::nullopt;
  ByteReader table(dib.subspan(at, tableEntries * 4));
  if (bits <= 8)
    for (std::size_t i = 0; i < tableEntries; ++i) layout.palette.push_back(table.U32() | kOpaque);
  at += tableEntries * 4;

  const std::size_t colourBytes = Stride(layout.width, bits) * static_cast<std::size_t>(layout.rows);
  const std::size_t maskBytes = icon ? Stride(layout.width, 1) * static_cast<std::size_t>(layout.rows) : 0;
  // With both sides capped at 16384, the byte counts stay far below size_t limits.
  if (colourBytes + maskBytes > dib.size() - at) return std::nullopt;
  layout.pixels = dib.subspan(at, colourBytes);
  layout.mask = dib.subspan(at + colourBytes, maskBytes);
  return layout;
}

// The stored row of the image's row `y` (top-down).
std::span<const BYTE> Row(std::span<const BYTE> rows, std::size_t stride, const Layout& layout, LONG y) {
  // A bottom-up image stores its last row first: with 32 rows, y 0 reads stored row 31.
  const LONG stored = layout.topDown ? y : layout.rows - 1 - y;
  return rows.subspan(static_cast<std::size_t>(stored) * stride, stride);
}

std::uint32_t Pixel(const Layout& layout, std::span<const BYTE> row, LONG x) {
  switch (layout.bits) {
    case 32:
      // 32-bit pixels keep their stored fourth byte as alpha.
      return static_cast<std::uint32_t>(row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16) |
             static_cast<std::uint32_t>(row[4 * x + 3]) << 24;
    case 24:
      return static_cast<std::uint32_t>(row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16) | kOpaque;
    default: {
      // The leftmost pixel sits in the high bits. At 4 bits, x = 3 gives shift 8 - 4 * 2 = 0, the
      // low nibble of byte 1. An index past a short palette gives opaque black.
      const unsigned perByte = 8 / layout.bits;
      const unsigned shift = 8 - layout.bits * (1 + static_cast<unsigned>(x) % perByte);
      const unsigned index = (row[x / perByte] >> shift) & ((1u << layout.bits) - 1);
      return index < layout.palette.size() ? layout.palette[index] : kOpaque;
    }
  }
}

}  // namespace

// Whether any 32-bit pixel of the image carries an alpha of its own.
bool HasOwnAlpha(const Layout& layout) {
  // If every alpha byte is zero, the image counts as having no alpha of its own, and an icon's
  // mask decides transparency instead.
  if (layout.bits != 32) return false;
  for (std::size_t at = 3; at < layout.pixels.size(); at += 4)
    if (layout.pixels[at] != 0) return true;
  return false;
}

std::optional<Image> DecodeDib(std::span<const BYTE> dib, bool icon, LONG width, LONG height, DWORD& error) {
  const auto layout = ReadLayout(dib, icon);
  // Set first, so every layout failure reports ERROR_INVALID_DATA.
  error = ERROR_INVALID_DATA;
  if (!layout) return std::nullopt;
  Image image;
  // A size of 0 keeps the image's own size; any other size scales.
  image.width = width != 0 ? width : layout->width;
  image.height = height != 0 ? height : layout->rows;
  // Sizes whose pixel count passes kMostDecodedPixels fail with ERROR_NOT_ENOUGH_MEMORY before any
  // allocation.
  if (static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) > kMostDecodedPixels) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return std::nullopt;
  }
  // The image's column and row nearest to each decoded one.
  std::vector<LONG> columns(static_cast<std::size_t>(image.width));
  for (LONG x = 0; x < image.width; ++x)
    columns[static_cast<std::size_t>(x)] = static_cast<LONG>(std::int64_t{x} * layout->width / image.width);
  const auto sourceRow = [&](LONG y) { return static_cast<LONG>(std::int64_t{y} * layout->rows / image.height); };

  image.pixels.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  const std::size_t stride = Stride(layout->width, layout->bits);
  for (LONG y = 0; y < image.height; ++y) {
    const auto row = Row(layout->pixels, stride, *layout, sourceRow(y));
    for (const LONG x : columns) image.pixels.push_back(Pixel(*layout, row, x));
  }
  // Images that are not icons, and icons with their own alpha, ignore the mask.
  if (!icon || HasOwnAlpha(*layout)) return image;
  const std::size_t maskStride = Stride(layout->width, 1);
  for (LONG y = 0; y < image.height; ++y) {
    const auto row = Row(layout->mask, maskStride, *layout, sourceRow(y));
    for (LONG x = 0; x < image.width; ++x) {
      const LONG column = columns[static_cast<std::size_t>(x)];
      // The mask has one bit per pixel, highest bit leftmost. A set bit clears the alpha and keeps
      // the colour; a clear bit forces alpha to 255.
      const bool transparent = (row[static_cast<std::size_t>(column / 8)] >> (7 - column % 8)) & 1;
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
      auto& pixel = image.pixels[at + static_cast<std::size_t>(x)];
      pixel = transparent ? pixel & 0x00FFFFFFu : pixel | kOpaque;
    }
  }
  return image;
}

}  // namespace plat::images::detail
