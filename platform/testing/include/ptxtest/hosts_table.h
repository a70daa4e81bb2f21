// The machine's hosts table for tests: names the name functions answer without asking the
// host's resolver, so that no name a test looks up leaves the machine.
#pragma once

#include <string_view>

namespace ptxtest {

// Replaces $PTX_ROOT/platform/hosts with `text` (hosts-file syntax: an address, then the
// official name and its aliases, one line each). Fails the current test when it cannot.
void WriteHostsTable(std::string_view text);

}  // namespace ptxtest
