/*
 * Reads the build's list one line at a time into items. Blank lines are skipped, an empty list
 * gives an empty vector, and one malformed line rejects the whole list.
 */
#include <ptxsetup/setup.h>

#include <win32/text/utf.h>

#include <istream>
#include <string>

namespace ptxsetup {
namespace {

std::optional<Place> PlaceNamed(std::string_view name) {
  if (name == "product") return Place::Product;
  if (name == "suite") return Place::Suite;
  if (name == "system") return Place::System;
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<Item>> ReadManifest(std::istream& in) {
  std::vector<Item> items;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    // Only the first three fields are split on tabs; the rest, tabs included, is the built path.
    // "suite\tX.dll\t1\t/b/X.so" gives suite, X.dll, true, /b/X.so.
    for (int i = 0; i < 3; ++i) {
      const auto tab = rest.find('\t');
      if (tab == std::string_view::npos) return std::nullopt;
      fields.push_back(rest.substr(0, tab));
      rest.remove_prefix(tab + 1);
    }
    const auto place = PlaceNamed(fields[0]);
    // The place must be known, the name non-empty, the flag exactly "0" or "1", and the path
    // non-empty.
    if (!place || fields[1].empty() || (fields[2] != "0" && fields[2] != "1") || rest.empty()) return std::nullopt;
    items.push_back({*place, plat::Utf8ToUtf16(fields[1]), fields[2] == "1", std::filesystem::path(rest)});
  }
  return items;
}

}  // namespace ptxsetup
