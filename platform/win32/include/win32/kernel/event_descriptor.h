// Events for waiters that poll host descriptors.
#pragma once

#include <win32/base/types.h>

namespace plat {

// A host descriptor that is readable (poll POLLIN) exactly while the manual-reset event
// `event` is signalled, for a loop that waits with poll() beside its sockets. Made on the
// first request and the same afterwards; it belongs to the event and closes with it (the
// caller never closes it). An auto-reset event (whose signal a poll could not take), a
// machine-wide ("Global\") event, which other processes change, or a handle that is no
// event: -1 with ERROR_INVALID_HANDLE; -1 with ERROR_TOO_MANY_OPEN_FILES when the system
// has no descriptor left.
int EventDescriptor(HANDLE event);

}  // namespace plat
