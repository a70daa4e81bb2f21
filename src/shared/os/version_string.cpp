#include "shared/os/version_string.h"

#include <win32/text/casefold.h>

#include <algorithm>

namespace Fennrock {
namespace {

constexpr std::size_t kNodeHeader = 6;  // wLength, wValueLength, wType

constexpr std::size_t Align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

WORD WordAt(std::span<const BYTE> block, std::size_t offset) {
  return static_cast<WORD>(block[offset] | (block[offset + 1] << 8));
}

// How many bytes of the value at `valueOffset` its node holds: the node starts on a
// 32-bit boundary with its header and its key `name`, which fixes where it starts.
// Nothing when no node with that key and value length is found there.
std::optional<std::size_t> ValueBytes(std::span<const BYTE> block, std::size_t valueOffset, std::u16string_view name,
                                      UINT length) {
  const std::size_t lead = Align4(kNodeHeader + 2 * (name.size() + 1));
  if (valueOffset < lead) return std::nullopt;
  const std::size_t node = valueOffset - lead;
  if (node % 4 != 0 || node + lead > block.size()) return std::nullopt;
  const std::size_t nodeEnd = node + WordAt(block, node);
  if (nodeEnd < valueOffset || nodeEnd > block.size() || WordAt(block, node + 2) != length) return std::nullopt;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const char16_t stored = static_cast<char16_t>(WordAt(block, node + kNodeHeader + 2 * i));
    if (i == name.size() ? stored != 0 : plat::ToUpper(stored) != plat::ToUpper(name[i])) return std::nullopt;
  }
  const bool text = WordAt(block, node + 4) == 1;
  return std::min<std::size_t>(text ? std::size_t{length} * 2 : length, nodeEnd - valueOffset);
}

}  // namespace

std::optional<std::u16string> QueryVersionString(std::span<const BYTE> block, std::u16string_view query) {
  const std::u16string path(query);
  LPVOID value = nullptr;
  UINT length = 0;
  if (block.empty() || !VerQueryValueW(block.data(), path.c_str(), &value, &length) || value == nullptr)
    return std::nullopt;
  const auto* first = static_cast<const BYTE*>(value);
  if (first < block.data() || first > block.data() + block.size()) return std::u16string();
  const auto offset = static_cast<std::size_t>(first - block.data());
  const auto slash = query.rfind(u'\\');
  const auto name = slash == std::u16string_view::npos ? query : query.substr(slash + 1);
  // A node that cannot be told apart is read as bytes, the shorter count, up to the
  // block's end.
  const std::size_t bytes =
      ValueBytes(block, offset, name, length).value_or(std::min<std::size_t>(length, block.size() - offset));
  std::u16string text(bytes / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(WordAt(block, offset + 2 * i));
  return text.substr(0, text.find(u'\0'));
}

}  // namespace Fennrock
