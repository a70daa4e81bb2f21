/*
 * Matches a log line against a fixed table of texts, anywhere in the line, and gives the host's
 * sentence for the first text found.
 */
#include "milestones.h"

#include <array>
#include <utility>

namespace hvsvchost {

std::optional<std::string> MilestoneOf(std::string_view logLine) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kMilestones{{
      {"[SqSDK] Starting SqSDK succeeded", "the reputation SDK has started: connections are rated from now on"},
      {"[SqSDK] Starting SqSDK failed", "the reputation SDK did not start: connections are allowed until it does"},
  }};
  // When a line holds more than one text, table order decides: the first entry found wins.
  for (const auto& [text, said] : kMilestones)
    if (logLine.find(text) != std::string_view::npos) return std::string(said);
  return std::nullopt;
}

}  // namespace hvsvchost
