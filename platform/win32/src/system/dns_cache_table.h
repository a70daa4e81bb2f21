// The reader of the machine's DNS cache table: lines of a name and a record type, blanks
// between; lines without both, or with a type that is no number up to 65,535, are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::detail {

struct DnsCacheLine {
  std::string name;  // UTF-8
  std::uint16_t type = 0;
};

std::vector<DnsCacheLine> ParseDnsCacheText(std::string_view text);

}  // namespace plat::detail
