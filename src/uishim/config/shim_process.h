// What every settings facade of the process shares with the configuration access: whether
// the process runs under a guest account (its token holds the built-in Guests group).
// The facades write it when they are made; configuration requests read it, without a
// lock (a request sees the old or the new value). And how many of the library's objects
// are alive, which decides when the pictures' temporary folder may go.
#pragma once

namespace uishim {

void SetGuestProcess(bool guest);
bool IsGuestProcess();

// The library's live objects: each counts itself in when it is made and out when it is
// released; LeaveLibraryObject answers how many are left.
void EnterLibraryObject();
long LeaveLibraryObject();

}  // namespace uishim
