// The stand-in core's state as text (the form is described in hvxfire/stand_in_control.h):
// what tests compare, and what the library saves under the machine root at unload.
#pragma once

#include "tree.h"

#include <string>
#include <string_view>

namespace hvxfwctl {

// What a snapshot holds: the tree and the global configuration.
struct Recorded {
  Tree tree;
  DWORD maxPointProductReplyTime = 0;
};

std::string WriteSnapshot(const Tree& tree, DWORD maxPointProductReplyTime);

// False, with `error` naming the line, when the text is not a snapshot.
bool ReadSnapshot(std::string_view text, Recorded& recorded, std::string& error);

}  // namespace hvxfwctl
