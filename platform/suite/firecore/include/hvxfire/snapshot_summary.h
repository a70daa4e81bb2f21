// What a snapshot of the stand-in core's tree holds, in short (the snapshot's form is
// described in stand_in_control.h): the policies' names in tree order, and how many
// groups and rules they hold. For people watching the core, not for checking a tree.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace hvxfwctl {

struct SnapshotSummary {
  std::vector<std::string> policies;  // each name as the snapshot quotes it, quotes included
  unsigned groups = 0;
  unsigned rules = 0;  // at the top of a policy and in its groups
};

inline SnapshotSummary SummarizeSnapshot(std::string_view text) {
  SnapshotSummary summary;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const bool top = !line.starts_with(' ');
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    if (line.starts_with("rule ")) {
      ++summary.rules;
    } else if (line.starts_with("group ")) {
      ++summary.groups;
    } else if (top && line.starts_with("policy ")) {
      // policy {UID} "NAME" ...: the name runs to the first quote that no backslash escapes.
      const std::size_t open = line.find('"');
      std::size_t close = open;
      while (close != std::string_view::npos) {
        close = line.find_first_of("\"\\", close + 1);
        if (close == std::string_view::npos || line[close] == '"') break;
        ++close;  // the escaped character
      }
      summary.policies.emplace_back(close == std::string_view::npos ? std::string_view("?")
                                                                    : line.substr(open, close - open + 1));
    }
  }
  return summary;
}

}  // namespace hvxfwctl
