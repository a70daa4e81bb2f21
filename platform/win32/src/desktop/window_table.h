// What the message queues need of the process's windows.
#pragma once

#include <win32/threads/message_queue.h>

namespace plat::detail {

// Gives the calling thread its message queue (a window's thread must have one).
void EnsureOwnMessageQueue();
// Appends a message to a thread's queue; false when the thread has none.
bool PostToThreadQueue(DWORD threadId, const MSG& message);
// Runs the procedure of the message's window; 0 when the window is gone.
LRESULT DispatchToWindow(const MSG& message);

}  // namespace plat::detail
