// What the console host says of a moment the product's log reports, beside the log line,
// so that a person sees it among the rest: the start of the reputation SDK, from which on
// the reputation client rates connections (before it, each is allowed).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hvsvchost {

// The host's own line for a log line (without "HvSvHost: "), none for most.
std::optional<std::string> MilestoneOf(std::string_view logLine);

}  // namespace hvsvchost
