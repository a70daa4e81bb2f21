#include "reputation/solvique_proxy_list.h"

#include <optional>

namespace {

constexpr std::u16string_view kFirstDelimiters = u" ;";
constexpr std::u16string_view kLaterDelimiters = u" ;%#";

// The next entry from `position` on, skipping delimiters before it; nothing when the list
// ran out. `position` moves past the delimiter that ended the entry.
std::optional<std::u16string_view> NextEntry(std::u16string_view list, std::size_t& position,
                                             std::u16string_view delimiters) {
  const std::size_t begin = list.find_first_not_of(delimiters, position);
  if (begin == std::u16string_view::npos) {
    position = list.size();
    return std::nullopt;
  }
  std::size_t end = list.find_first_of(delimiters, begin);
  if (end == std::u16string_view::npos) end = list.size();
  position = end < list.size() ? end + 1 : end;
  return list.substr(begin, end - begin);
}

// The host part of an entry when its scheme is HTTP or it has none.
std::optional<std::u16string_view> HttpRest(std::u16string_view entry) {
  std::size_t split = entry.find(u"://");
  std::size_t skip = 3;
  if (split == std::u16string_view::npos) {
    split = entry.find(u'=');
    skip = 1;
  }
  if (split == std::u16string_view::npos) return entry;
  if (entry.substr(0, split).find(u"http") == std::u16string_view::npos) return std::nullopt;
  return entry.substr(split + skip);
}

// The leading decimal digits as a number (0 without any), no greater than 65536.
unsigned PortNumber(std::u16string_view text) {
  unsigned value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + static_cast<unsigned>(c - u'0');
    if (value > 65535) return 65536;
  }
  return value;
}

}  // namespace

ProxyListResult ParseProxyList(std::u16string_view list, std::u16string& host, USHORT& port) {
  std::size_t position = 0;
  std::optional<std::u16string_view> taken;
  for (auto entry = NextEntry(list, position, kFirstDelimiters); entry && !taken;
       entry = NextEntry(list, position, kLaterDelimiters))
    taken = HttpRest(*entry);
  if (!taken) return ProxyListResult::kNoHttpEntry;

  const std::size_t colon = taken->find(u':');
  const std::u16string_view hostText = taken->substr(0, colon);
  const unsigned number = colon == std::u16string_view::npos ? 80 : PortNumber(taken->substr(colon + 1));
  if (hostText.empty() || number < 1 || number > 65535) return ProxyListResult::kNotCorrect;
  host.assign(hostText);
  port = static_cast<USHORT>(number);
  return ProxyListResult::kTaken;
}
