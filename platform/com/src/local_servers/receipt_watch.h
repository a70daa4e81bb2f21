// Clients of class channels that have their answer but have not sent their receipt yet,
// watched without a server thread each: a publisher waits a short while for a receipt on
// the thread that answered, then hands the client here and takes the next one. Each
// watched client's marshalled reference is given back when its receipt does not come by
// its deadline (or it closes first); a process may have a few watched at once, and
// further ones give back its oldest.
#pragma once

#include <win32/channels/local_channel.h>

#include <cstdint>
#include <span>
#include <vector>

namespace plat::com {

// Watches `client` for the receipt of `reference` until `deadline` (platform
// nanoseconds).
void WatchForReceipt(LocalConnection client, std::vector<std::uint8_t> reference, std::uint64_t deadline);

}  // namespace plat::com
