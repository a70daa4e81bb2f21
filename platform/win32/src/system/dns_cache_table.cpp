/*
 * Parses the DNS cache table one line at a time. The first two blank-separated words are the name
 * and the decimal record type, and any further words are ignored.
 */
#include "system/dns_cache_table.h"

#include <charconv>

namespace plat::detail {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view NextWord(std::string_view line, std::size_t& at) {
  while (at < line.size() && Blank(line[at])) ++at;
  const std::size_t start = at;
  while (at < line.size() && !Blank(line[at])) ++at;
  return line.substr(start, at - start);
}

}  // namespace

std::vector<DnsCacheLine> ParseDnsCacheText(std::string_view text) {
  std::vector<DnsCacheLine> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    std::size_t position = 0;
    const std::string_view name = NextWord(line, position);
    const std::string_view type = NextWord(line, position);
    unsigned value = 0;
    // from_chars must consume the whole word and stay within 16 bits, so "28x", "-1" or "70000"
    // cause the line to be skipped.
    const auto parsed = std::from_chars(type.data(), type.data() + type.size(), value);
    if (name.empty() || type.empty() || parsed.ec != std::errc() || parsed.ptr != type.data() + type.size() ||
        value > 0xFFFF) {
      continue;
    }
    lines.push_back({std::string(name), static_cast<std::uint16_t>(value)});
  }
  return lines;
}

}  // namespace plat::detail
