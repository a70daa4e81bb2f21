// What every settings facade of the process shares with the configuration access: whether
// the process runs under a guest account (its token holds the built-in Guests group).
// The facades write it when they are made; configuration requests read it, without a
// lock (a request sees the old or the new value). And how many of the library's objects
// are alive, which decides when the pictures' temporary folder may go.
#pragma once

#include <functional>

namespace uishim {

void SetGuestProcess(bool guest);
bool IsGuestProcess();

// The library's live objects: each counts itself in when it is made and out when it is
// released. `whenLast` runs when the last one leaves, under the lock that counting in
// takes too: no object is made while it runs.
void EnterLibraryObject();
void LeaveLibraryObject(const std::function<void()>& whenLast);

}  // namespace uishim
