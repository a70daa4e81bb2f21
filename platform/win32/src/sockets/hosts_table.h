// The machine's own hosts table, $PTX_ROOT/platform/hosts, in the syntax of a hosts file: an
// address, then the official name and its aliases, blanks between, '#' to the end of a line
// a comment. The name functions consult it before the host's resolver, so that names the
// machine knows this way never leave it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat::net {

struct HostsAnswer {
  std::string officialName;            // the first name of the first line naming the host
  std::vector<std::string> aliases;    // the other names of that line, in order
  std::vector<std::string> addresses;  // of every line naming the host, in order, as written
};

// The lines of a hosts table's text that name `name` (compared ignoring ASCII case). An
// empty answer (no address) when none does.
HostsAnswer FindInHostsText(std::string_view text, std::string_view name);

// The same over the machine's table; empty when there is none.
HostsAnswer FindInHostsTable(std::string_view name);

}  // namespace plat::net
