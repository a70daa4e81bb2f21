// Text tables a machine root keeps for the platform (the hosts table, the DNS cache).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat::detail {

// The file `name` of the root's platform folder, at most `maxBytes` of it; "" when it is
// missing or unreadable.
std::string ReadMachineTable(std::string_view name, std::size_t maxBytes);

}  // namespace plat::detail
