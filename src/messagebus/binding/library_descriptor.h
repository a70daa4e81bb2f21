// A library of the suite's module platform that the bus library binds: its file name
// and the folders searched for it (path macros allowed), in order.
#pragma once

#include <string>
#include <vector>

namespace Tavin {

struct LibraryDescriptor {
  std::u16string fileName;
  std::vector<std::u16string> folders;
};

// "MessageBus.dll", looked for beside the program and then in the platform's install
// folder.
const LibraryDescriptor& MessageBusLibraryDescriptor();

}  // namespace Tavin
