// The machine's name tables for tests: the hosts table, whose names the name functions answer
// without asking the host's resolver, so that no name a test looks up leaves the machine; and
// the DNS client's cache table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ptxtest {

// Replaces $PTX_ROOT/platform/hosts with `text` (hosts-file syntax: an address, then the
// official name and its aliases, one line each). Fails the current test when it cannot.
void WriteHostsTable(std::string_view text);

// Replaces $PTX_ROOT/platform/dnscache with these names and record types, in order.
void WriteDnsCacheTable(const std::vector<std::pair<std::string, std::uint16_t>>& entries);

}  // namespace ptxtest
