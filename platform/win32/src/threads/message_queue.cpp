/*
 * Emulates per-thread Win32 message queues holding posted messages, a pending quit request and
 * thread timers, all guarded by the global sync lock. OwnQueueLocked creates a thread's queue on
 * first use and registers it by thread id, so PostThreadMessageW and PostToThreadQueue can find
 * it; TakeMessageQueueLocked unregisters it when the thread ends. Posting sets newInput bits and
 * wakes waiters. GetMessageW blocks on the queue until RetrieveLocked finds a message, using the
 * earliest timer as its deadline, while MsgWaitForMultipleObjects tests newInput against a wake
 * mask. DispatchMessageW routes window messages to windows, other thread messages to registered
 * handlers and WM_TIMER to timer callbacks.
 */
#include <win32/kernel/lasterror.h>
#include <win32/threads/message_queue.h>
#include <win32/base/no_destructor.h>
#include <win32/kernel/sync.h>
#include <winerror.h>

#include "kernel/sync_objects.h"
#include "desktop/window_table.h"
#include <win32/desktop/windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <deque>
#include <map>

namespace plat::detail {

// A thread's queue; every member is guarded by the sync lock.
class MessageQueue final : public WaitTarget {
 public:
  struct Timer {
    UINT_PTR id;
    TIMERPROC callback;
    std::uint64_t elapseNanos;
    // Absolute due time in NowNanos units; it is moved forward by elapseNanos each time the
    // WM_TIMER is removed.
    std::uint64_t due;
    bool announced;  // its being due has been counted as new input
  };

  // Kept in arrival order, but a filtered retrieval can take a message from the middle.
  std::deque<MSG> posted;
  bool quit = false;
  int quitCode = 0;
  DWORD newInput = 0;  // QS_ bits of input that arrived since the thread last looked
  std::vector<Timer> timers;
};

namespace {

struct QueueRegistry {
  std::map<DWORD, std::shared_ptr<MessageQueue>> byThread;
  // Shared by all threads, so each timer id handed out without a window is unique in the process;
  // it starts at 1, so a successful SetTimer never returns 0.
  UINT_PTR nextTimerId = 1;
};

QueueRegistry& Registry() {
  static NoDestructor<QueueRegistry> registry;
  return registry.get();
}

// NowNanos in milliseconds, truncated to 32 bits, so it wraps roughly every 49.7 days.
DWORD TickCount() { return static_cast<DWORD>(NowNanos() / 1000000); }

// Must be called with the sync lock held; the thread record and the registry share ownership of
// the new queue.
MessageQueue& OwnQueueLocked() {
  auto& record = CurrentThread();
  if (!record.queue) {
    record.queue = std::make_shared<MessageQueue>();
    Registry().byThread[record.id] = record.queue;
  }
  return *record.queue;
}

void NoteDueTimersLocked(MessageQueue& queue) {
  const auto now = NowNanos();
  for (auto& timer : queue.timers) {
    // Each due timer raises QS_TIMER only once, until its WM_TIMER is removed and it is
    // rescheduled, so one late timer does not keep waking MsgWaitForMultipleObjects.
    if (timer.announced || timer.due > now) continue;
    timer.announced = true;
    queue.newInput |= QS_TIMER;
  }
}

// Announced timers are skipped because they already count as input. With no unannounced timer the
// result is empty, and the wait has no deadline.
std::optional<std::uint64_t> NextTimerDueLocked(const MessageQueue& queue) {
  std::optional<std::uint64_t> next;
  for (const auto& timer : queue.timers)
    if (!timer.announced) next = next ? std::min(*next, timer.due) : timer.due;
  return next;
}

void PostLocked(MessageQueue& queue) {
  queue.newInput |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  queue.WakeWaitersLocked();
}

MSG ThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = TickCount();
  return msg;
}

struct Filter {
  UINT min;
  UINT max;
  // A 0,0 range admits everything; a range with min above max admits nothing.
  bool Admits(UINT message) const { return (min == 0 && max == 0) || (message >= min && message <= max); }
};

// Posted messages first, then the quit request, then due timers.
bool RetrieveLocked(MessageQueue& queue, const Filter& filter, bool remove, MSG& out) {
  NoteDueTimersLocked(queue);
  // Due timers are marked announced first, so their QS_TIMER is cleared along with the rest; any
  // call, even one without removal, counts as the thread having looked.
  queue.newInput = 0;
  const auto posted =
      std::find_if(queue.posted.begin(), queue.posted.end(), [&](const MSG& m) { return filter.Admits(m.message); });
  if (posted != queue.posted.end()) {
    out = *posted;
    if (remove) queue.posted.erase(posted);
    return true;
  }
  // The quit request is delivered only after every admitted posted message has been taken.
  if (queue.quit && filter.Admits(WM_QUIT)) {
    out = ThreadMessage(WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
    if (remove) queue.quit = false;
    return true;
  }
  const auto now = NowNanos();
  for (auto& timer : queue.timers) {
    if (timer.due > now || !filter.Admits(WM_TIMER)) continue;
    out = ThreadMessage(WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.callback));
    if (remove) {
      // The timer is rescheduled from now, not from its old due time. For example, a 100 ms timer
      // taken 250 ms late is next due 100 ms from now, not in a burst.
      timer.due = now + timer.elapseNanos;
      timer.announced = false;
    }
    return true;
  }
  return false;
}

// A window filter other than null or -1 must name a window of this process; messages
// are then not filtered by window (the product's loops serve all of a thread's windows).
bool ValidWindowFilter(HWND window) {
  // A pseudo-handle of -1 is accepted like null.
  if (window == nullptr || window == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) || IsWindow(window)) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

}  // namespace

// Lets a thread become a target for posts before it first peeks or waits.
void EnsureOwnMessageQueue() {
  auto lock = LockSync();
  OwnQueueLocked();
}

bool PostToThreadQueue(DWORD threadId, const MSG& message) {
  auto lock = LockSync();
  auto& queues = Registry().byThread;
  const auto it = queues.find(threadId);
  if (it == queues.end()) return false;
  it->second->posted.push_back(message);
  // The post time overwrites whatever time the caller put in the message.
  it->second->posted.back().time = TickCount();
  PostLocked(*it->second);
  return true;
}

// Removing the registry entry stops new posts; the queue is handed to the caller so it can be
// released after the lock is dropped.
std::shared_ptr<MessageQueue> TakeMessageQueueLocked(ThreadRecord& record) {
  if (record.queue) Registry().byThread.erase(record.id);
  return std::move(record.queue);
}

}  // namespace plat::detail

using plat::detail::MessageQueue;

BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!plat::detail::ValidWindowFilter(window)) return FALSE;
  auto lock = plat::LockSync();
  auto& queue = plat::detail::OwnQueueLocked();
  return plat::detail::RetrieveLocked(queue, {filterMin, filterMax}, (removeFlags & PM_REMOVE) != 0, *message) ? TRUE
                                                                                                               : FALSE;
}

BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // -1 marks an error, distinct from FALSE, which means WM_QUIT.
    return -1;
  }
  if (!plat::detail::ValidWindowFilter(window)) return -1;
  auto lock = plat::LockSync();
  auto& queue = plat::detail::OwnQueueLocked();
  // WM_QUIT, however it came, ends the loop.
  while (!plat::detail::RetrieveLocked(queue, {filterMin, filterMax}, true, *message)) {
    plat::WaitTarget* const target = &queue;
    // Sleeps on the queue itself until a post wakes it or the earliest unannounced timer falls
    // due, then the loop tries again.
    plat::BlockLocked(lock, {&target, 1}, plat::detail::NextTimerDueLocked(queue));
  }
  return message->message != WM_QUIT ? TRUE : FALSE;
}

namespace plat {
namespace {

struct HandledMessage {
  std::atomic<UINT> message{0};
  std::atomic<ThreadMessageHandler> handler{nullptr};
};
// Few parts of the platform post messages of their own: a handful of slots suffice.
HandledMessage gHandledMessages[4];

ThreadMessageHandler HandlerOf(UINT message) {
  for (const auto& slot : gHandledMessages)
    if (slot.message.load(std::memory_order_acquire) == message) return slot.handler.load(std::memory_order_acquire);
  return nullptr;
}

}  // namespace

// Reuses the slot already holding this message, else takes the first empty one. The handler is
// stored before the message, so a reader that sees the message also sees its handler.
void SetThreadMessageHandler(UINT message, ThreadMessageHandler handler) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  for (auto& slot : gHandledMessages) {
    const UINT taken = slot.message.load();
    if (taken != 0 && taken != message) continue;
    slot.handler.store(handler, std::memory_order_release);
    slot.message.store(message, std::memory_order_release);
    return;
  }
}

}  // namespace plat

LRESULT DispatchMessageW(const MSG* message) {
  if (message == nullptr) return 0;
  // Window messages other than WM_TIMER go to the window.
  if (message->hwnd != nullptr && message->message != WM_TIMER) return plat::detail::DispatchToWindow(*message);
  if (message->message != WM_TIMER && message->message != 0) {
    const auto handler = plat::HandlerOf(message->message);
    return handler != nullptr ? handler(*message) : 0;
  }
  if (message->message != WM_TIMER || message->lParam == 0) return 0;
  // As at home, only a callback that belongs to one of the thread's timers is called.
  const auto callback = reinterpret_cast<TIMERPROC>(message->lParam);
  bool known = false;
  {
    auto lock = plat::LockSync();
    const auto& timers = plat::detail::OwnQueueLocked().timers;
    // The lookup runs under the sync lock, but the callback is called after that scope ends, so it
    // runs without the lock held.
    known = std::any_of(timers.begin(), timers.end(),
                        [&](const auto& t) { return t.id == message->wParam && t.callback == callback; });
  }
  if (known) callback(message->hwnd, WM_TIMER, message->wParam, plat::detail::TickCount());
  return 0;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }  // no keyboard input here

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  auto lock = plat::LockSync();
  auto& queues = plat::detail::Registry().byThread;
  const auto it = queues.find(threadId);
  if (it == queues.end()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  // Unlike PostToThreadQueue, this builds a fresh MSG with no window.
  it->second->posted.push_back(plat::detail::ThreadMessage(message, wParam, lParam));
  plat::detail::PostLocked(*it->second);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  auto lock = plat::LockSync();
  auto& queue = plat::detail::OwnQueueLocked();
  // A repeated call only replaces the exit code, because just one WM_QUIT is ever pending.
  queue.quit = true;
  queue.quitCode = exitCode;
  plat::detail::PostLocked(queue);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask) {
  if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Every handle is resolved before the sync lock is taken; one bad handle fails the whole call.
  std::vector<std::shared_ptr<plat::Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = plat::detail::WaitableFromHandle(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  auto lock = plat::LockSync();
  auto& queue = plat::detail::OwnQueueLocked();
  // The queue is an extra wait target, satisfied when input that arrived since the thread last
  // looked matches wakeMask. Due timers are announced on each check, and the next timer gives the
  // wait a deadline.
  const plat::ExtraWaitCondition input{&queue,
                                       [&] {
                                         plat::detail::NoteDueTimersLocked(queue);
                                         return (queue.newInput & wakeMask) != 0;
                                       },
                                       [&] { return plat::detail::NextTimerDueLocked(queue); }};
  return plat::WaitForObjectsLocked(lock, objects, waitAll != FALSE, milliseconds, &input);
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC callback) {
  if (window != nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Clamped, so a zero elapse does not spin.
  const auto elapseMs = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  auto lock = plat::LockSync();
  auto& queue = plat::detail::OwnQueueLocked();
  const MessageQueue::Timer timer{0, callback, std::uint64_t{elapseMs} * 1000000,
                                  plat::NowNanos() + std::uint64_t{elapseMs} * 1000000, false};
  // With no window, an id that names none of the thread's timers is ignored and a new
  // one is made; an id that does replaces that timer.
  const auto existing =
      std::find_if(queue.timers.begin(), queue.timers.end(), [&](const auto& t) { return t.id == id; });
  // With id 0 or an unknown id a new timer is created, and the returned id can differ from the one
  // requested.
  if (id != 0 && existing != queue.timers.end()) {
    *existing = timer;
    existing->id = id;
    return id;
  }
  queue.timers.push_back(timer);
  queue.timers.back().id = plat::detail::Registry().nextTimerId++;
  return queue.timers.back().id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  if (window != nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto lock = plat::LockSync();
  auto& timers = plat::detail::OwnQueueLocked().timers;
  // Only the calling thread's timers are searched, so an id from another thread fails here.
  if (std::erase_if(timers, [&](const auto& t) { return t.id == id; }) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
