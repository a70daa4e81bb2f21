// How long a thread waits for another process to take its calls. A call across processes
// runs as long as its method does (one that waits for a person may take minutes), but a
// process that does not take the call at all (stopped, hung, or a peer that reads and says
// nothing) would hold the caller for ever: within a CallPatience scope it may not.
#pragma once

#include <win32/base/types.h>

namespace plat::com {

// While an object of this class lives, each call the thread makes into another process
// (a method call, or a query for an interface) is watched: the process serving the object
// must begin to run the call within `milliseconds` of platform time and then say that it
// still runs it, as the serving process does on its own at least every third of that
// time. A call not heard of for so long fails with RPC_E_TIMEOUT, and the connection to
// that process is dropped: its other calls fail at once (0x800706BA, as when it ends) and
// its proxies reach nothing any more. Scopes nest on a thread; the innermost one counts.
class CallPatience {
 public:
  explicit CallPatience(DWORD milliseconds);
  ~CallPatience();
  CallPatience(const CallPatience&) = delete;
  CallPatience& operator=(const CallPatience&) = delete;

 private:
  const DWORD outer_;  // the patience of the scope around this one (0: none)
};

}  // namespace plat::com
