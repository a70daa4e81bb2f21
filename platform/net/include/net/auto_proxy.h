// The machine root's answers to proxy auto-discovery: what automatic detection finds and
// what each proxy configuration script (by its address) returns, as proxy lists. Kept
// in "platform/autoproxy.conf" below the root, one "source<TAB>proxy list" per line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The source name of automatic detection (a script's source is its address).
inline constexpr char16_t kAutoDetectProxySource[] = u"autodetect";

// Sets the answer of `source`; nothing removes it.
void SetAutoProxyAnswer(std::u16string_view source, std::optional<std::u16string_view> proxyList);
std::optional<std::u16string> AutoProxyAnswer(std::u16string_view source);

// The address of the last proxy search made on this machine root (WinHttpGetProxyForUrl
// records each one it makes, in "platform/autoproxy.asked"); nothing before the first.
void RecordAutoProxySearch(std::u16string_view url);
std::optional<std::u16string> LastAutoProxySearch();

}  // namespace plat
