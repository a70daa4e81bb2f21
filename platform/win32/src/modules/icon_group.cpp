/*
 * Parses an icon group's directory into entries and picks the entry that best fits a requested
 * size. ChooseIcon chooses among what ReadIconGroup returns, and the chosen id names the RT_ICON
 * resource to decode.
 */
#include "modules/icon_group.h"

#include <win32/base/bytes.h>

#include <cstdlib>

namespace plat::images::detail {
namespace {

constexpr std::uint16_t kIconType = 1;

// A side is stored in one byte, so 0 stands for 256.
LONG Side(std::uint8_t stored) { return stored == 0 ? 256 : stored; }

}  // namespace

std::vector<IconEntry> ReadIconGroup(std::span<const BYTE> group) {
  ByteReader in(group);
  const std::uint16_t reserved = in.U16();
  const std::uint16_t type = in.U16();
  const std::uint16_t count = in.U16();
  if (!in.Ok() || reserved != 0 || type != kIconType) return {};
  std::vector<IconEntry> entries;
  for (std::uint16_t i = 0; i < count; ++i) {
    IconEntry entry;
    entry.width = Side(in.U8());
    entry.height = Side(in.U8());
    in.U8();  // colours
    in.U8();
    in.U16();  // planes
    entry.bitCount = in.U16();
    in.U32();  // bytes
    entry.id = in.U16();
    entries.push_back(entry);
  }
  // Ok() is checked once after the loop: a read that fails anywhere rejects the whole group, not
  // just the later entries.
  if (!in.Ok()) return {};
  return entries;
}

std::optional<IconEntry> ChooseIcon(const std::vector<IconEntry>& entries, LONG width, LONG height) {
  std::optional<IconEntry> best;
  LONG bestDistance = 0;
  for (const auto& entry : entries) {
    const LONG distance = std::abs(entry.width - width) + std::abs(entry.height - height);
    // Asked for 32x32, a 32x32 8-bit entry and a 32x32 32-bit entry both have distance 0, and the
    // 32-bit one wins. A 48x48 entry (distance 32) loses to both. When distance and depth tie, the
    // earlier entry stays.
    if (!best || distance < bestDistance || (distance == bestDistance && entry.bitCount > best->bitCount)) {
      best = entry;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace plat::images::detail
