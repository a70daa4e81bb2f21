/*
 * Looks up a name in the text of the machine's hosts table. Each line is cut at its first '#' and
 * split into blank-separated words, and it matches when any word after the address equals the
 * name, ignoring ASCII case. The first matching line supplies the official name and the aliases,
 * and every matching line adds its address. FindInHostsTable reads the machine's table, capped in
 * size, and runs the same search over it.
 */
#include "sockets/hosts_table.h"

#include "files/machine_table.h"

#include <fstream>

namespace plat::net {
namespace {

// Bytes past 1 MiB are not read, so a name that appears only on later lines is not found.
constexpr std::size_t kMaxTableBytes = 1u << 20;  // a larger table is read that far

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::vector<std::string_view> Words(std::string_view line) {
  // Words after a '#' are dropped before splitting, so a line that holds only a comment yields no
  // words.
  line = line.substr(0, line.find('#'));
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && Blank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !Blank(line[at])) ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

}  // namespace

HostsAnswer FindInHostsText(std::string_view text, std::string_view name) {
  HostsAnswer answer;
  // An empty name matches nothing; it returns at once with an empty answer.
  if (name.empty()) return answer;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const auto words = Words(text.substr(at, end - at));
    at = end + 1;
    if (words.size() < 2) continue;
    bool names = false;
    for (std::size_t i = 1; i < words.size() && !names; ++i) names = SameName(words[i], name);
    if (!names) continue;
    // Only the first matching line sets the names; a second line for the same host adds just its
    // address, as the second entry of addresses.
    if (answer.addresses.empty()) {
      answer.officialName = words[1];
      for (std::size_t i = 2; i < words.size(); ++i) answer.aliases.emplace_back(words[i]);
    }
    answer.addresses.emplace_back(words[0]);
  }
  return answer;
}

HostsAnswer FindInHostsTable(std::string_view name) {
  return FindInHostsText(plat::detail::ReadMachineTable("hosts", kMaxTableBytes), name);
}

}  // namespace plat::net
