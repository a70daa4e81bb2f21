#include "remoting/apartment_calls.h"

#include <com/activation.h>
#include <win32/kernel/sync.h>
#include <win32/threads/message_queue.h>
#include <win32/threads/thread_pool.h>

#include <deque>
#include <mutex>

namespace plat::com::remoting {

// The calls waiting for one single-threaded apartment's thread.
class StaInbox : public ReplyWaiter {
 public:
  explicit StaInbox(DWORD thread) : thread_(thread) {}

  // Queues `work` and wakes the thread: its waits for replies and its message loop.
  void Post(ApartmentWork work);
  // Runs the queued work (`lock` held on entry and on return).
  void RunQueued(std::unique_lock<std::mutex>& lock);
  bool HasWork() const { return !work_.empty(); }
  // The thread ends: queued and later work is turned away.
  void Close();

 private:
  const DWORD thread_;
  std::deque<ApartmentWork> work_;
  bool closed_ = false;
};

namespace {

// A message of COM's own that tells a thread that calls wait in its apartment.
constexpr UINT kApartmentCallsMessage = 0xC0E1;

// The thread's inbox while it is in a single-threaded apartment, closed when the thread ends.
struct ThreadInbox {
  std::shared_ptr<StaInbox> inbox;
  ~ThreadInbox() {
    if (inbox) inbox->Close();
  }
};
thread_local ThreadInbox tInbox;

bool InSingleThreadedApartment() {
  APTTYPE type = APTTYPE_CURRENT;
  APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
  return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_STA;
}

LRESULT RunApartmentCalls(const MSG&) {
  if (const auto inbox = tInbox.inbox) {
    std::unique_lock lock(inbox->lock);
    inbox->RunQueued(lock);
  }
  return 0;
}

StaInbox* OwnInbox() {
  if (!InSingleThreadedApartment()) return nullptr;
  if (!tInbox.inbox) {
    static std::once_flag handlerSet;
    std::call_once(handlerSet, [] { SetThreadMessageHandler(kApartmentCallsMessage, &RunApartmentCalls); });
    // The thread's message queue exists from now on, so the wake-up posted for a call
    // reaches the thread's next message loop.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    tInbox.inbox = std::make_shared<StaInbox>(GetCurrentThreadId());
  }
  return tInbox.inbox.get();
}

}  // namespace

void StaInbox::Post(ApartmentWork work) {
  {
    std::lock_guard guard(lock);
    if (!closed_) {
      work_.push_back(std::move(work));
      wake.notify_all();
      work = nullptr;
    }
  }
  if (work) {
    work(false);
    return;
  }
  PostThreadMessageW(thread_, kApartmentCallsMessage, 0, 0);
}

void StaInbox::RunQueued(std::unique_lock<std::mutex>& lock) {
  while (!work_.empty()) {
    ApartmentWork next = std::move(work_.front());
    work_.pop_front();
    lock.unlock();
    next(true);
    next = nullptr;  // what the work held goes in the apartment too
    lock.lock();
  }
}

void StaInbox::Close() {
  std::deque<ApartmentWork> left;
  {
    std::lock_guard guard(lock);
    closed_ = true;
    left.swap(work_);
  }
  for (auto& work : left) work(false);
}

ObjectApartment CurrentObjectApartment() {
  if (OwnInbox() != nullptr) return {tInbox.inbox};
  return {};
}

void RunInApartment(const ObjectApartment& apartment, ApartmentWork work) {
  if (apartment.sta) {
    apartment.sta->Post(std::move(work));
    return;
  }
  auto shared = std::make_shared<ApartmentWork>(std::move(work));
  if (!SubmitWork([shared] { (*shared)(true); })) (*shared)(false);
}

ReplyWaiter* SingleThreadedWaiter() { return OwnInbox(); }

void PumpUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) {
  StaInbox* const inbox = tInbox.inbox.get();
  while (!done()) {
    if (inbox->HasWork())
      inbox->RunQueued(lock);
    else
      inbox->wake.wait(lock);
  }
}

}  // namespace plat::com::remoting
