// The library's reference to itself. The loader frees its own load as soon as it has the
// first object, so the library takes a reference of its own with its first object and keeps
// it until NotComDllUnload hands it to the caller, who frees it. The library never frees
// itself: code that freed its own library could not return into it.
#pragma once

namespace hvxfwctl {

// Counted by every object the core hands out (the test control aside).
void CoreObjectBorn();
void CoreObjectDied();
unsigned LiveCoreObjects();

}  // namespace hvxfwctl
