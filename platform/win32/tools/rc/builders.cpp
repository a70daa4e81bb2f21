/*
 * Turns script inputs into binary resource data: string-table blocks as sixteen length-prefixed
 * UTF-16 strings, icon files split into one resource per image plus a group directory, and bitmap
 * files without their file header. Each function reads or writes through ByteReader and
 * ByteWriter. It returns nothing when the input fails its checks, so the caller can report the
 * fault.
 */
#include "builders.h"

#include <win32/base/bytes.h>

namespace plat::rc {
namespace {

constexpr std::size_t kIconHeaderSize = 6;
constexpr std::size_t kIconEntrySize = 16;
constexpr std::size_t kBitmapFileHeaderSize = 14;

}  // namespace

std::vector<BYTE> EncodeStringBlock(const std::array<std::u16string, kStringsPerBlock>& strings) {
  ByteWriter out;
  for (const auto& text : strings) {
    out.U16(static_cast<std::uint16_t>(text.size()));
    out.Text16(text);
  }
  return out.Take();
}

std::optional<IconResources> SplitIconFile(std::span<const BYTE> file, WORD firstId) {
  ByteReader header(file);
  const std::uint16_t reserved = header.U16();
  const std::uint16_t type = header.U16();
  const std::uint16_t count = header.U16();
  // The size check puts every 16-byte directory entry inside the file, so the entry subspans below
  // stay in range. For example, a count of 2 needs at least 6 + 2 * 16 = 38 bytes.
  if (!header.Ok() || reserved != 0 || type != 1 || count == 0 || file.size() < kIconHeaderSize + count * kIconEntrySize)
    return std::nullopt;

  IconResources icon;
  ByteWriter group;
  group.U16(0);
  group.U16(1);
  group.U16(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    // Each directory entry: width, height, colours, reserved, planes, bit count,
    // image size and image offset; the group keeps the first seven and the id.
    ByteReader entry(file.subspan(kIconHeaderSize + i * kIconEntrySize, kIconEntrySize));
    for (int b = 0; b < 4; ++b) group.U8(entry.U8());
    group.U16(entry.U16());
    group.U16(entry.U16());
    const std::uint32_t size = entry.U32();
    const std::uint32_t offset = entry.U32();
    // Comparing size with file.size() - offset, rather than offset + size with file.size(), keeps
    // the sum from overflowing 32 bits. Zero-sized images are rejected.
    if (offset > file.size() || size > file.size() - offset || size == 0) return std::nullopt;
    group.U32(size);
    // The group entry swaps the file's 32-bit image offset for a 16-bit id. With firstId 5 and
    // three images, the ids are 5, 6 and 7.
    group.U16(static_cast<std::uint16_t>(firstId + i));
    const auto image = file.subspan(offset, size);
    icon.images.emplace_back(image.begin(), image.end());
  }
  icon.group = group.Take();
  return icon;
}

std::optional<std::vector<BYTE>> BitmapResource(std::span<const BYTE> file) {
  // More than 14 bytes are required, so a bitmap resource is never empty.
  if (file.size() <= kBitmapFileHeaderSize || file[0] != 'B' || file[1] != 'M') return std::nullopt;
  return std::vector<BYTE>(file.begin() + kBitmapFileHeaderSize, file.end());
}

}  // namespace plat::rc
