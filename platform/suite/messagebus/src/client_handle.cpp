/*
 * Implements the handle's bus calls and its two callback threads. Bus calls record subscriptions
 * and pending requests under lock_ and pass on to upstream_, while the link's Deliver and Reply
 * push into deliveries_ and answers_, which RunDeliveries and RunReplies drain. Each callback runs
 * with lock_ released and with runningSubscription_ or runningReply_ set, so Unsubscribe and
 * ReleaseReplyHandler can wait on callbackEnded_ until it returns. Bus calls other than Close
 * dereference upstream_, so Start must come first. Close takes effect once: it closes the
 * upstream, stops the queues, then joins the threads.
 */
#include "client_handle.h"

#include "bus_limits.h"
#include "sender.h"

#include <algorithm>
#include <limits>
#include <thread>
#include <vector>
#include <mutex>

namespace msgbus {
namespace {

// The requester's own reply waits this long past the request's time-out: the bus's
// deadline is the same, so a request is never given up before its reply's deadline.
constexpr std::uint64_t kDeadlineGrace = 1000;

// Returns now + timeout + kDeadlineGrace, or the largest value when that sum would overflow; room
// is what is left above now, and the grace comes out of it first. With now 5000 and timeout 2000
// it gives 8000. When room is below the grace, every timeout gives the largest value.
std::uint64_t DeadlineAfter(std::uint64_t now, ULONGLONG timeout) {
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - now;
  return timeout >= room - std::min(room, kDeadlineGrace) ? std::numeric_limits<std::uint64_t>::max()
                                                          : now + timeout + kDeadlineGrace;
}

// The threads of handles closed from their own callbacks: each ends once its callback
// returns, and is joined when the next one is put here or when the process ends, so that no
// thread is still ending while the process goes (the leak check at exit cannot stop one).
class EndingThreads {
 public:
  ~EndingThreads() { JoinAll(); }
  // Joins the earlier kept threads first, so only threads that could not be joined stay listed.
  void Keep(std::thread thread) {
    JoinAll();
    std::lock_guard guard(lock_);
    threads_.push_back(std::move(thread));
  }

 private:
  void JoinAll() {
    std::vector<std::thread> ended;
    {
      std::lock_guard guard(lock_);
      for (auto it = threads_.begin(); it != threads_.end();) {
        // A thread cannot join itself, so when the caller is one of the kept threads its entry
        // stays for a later JoinAll.
        if (it->get_id() == std::this_thread::get_id()) {
          ++it;
          continue;
        }
        ended.push_back(std::move(*it));
        it = threads_.erase(it);
      }
    }
    // Joining outside lock_ lets other threads Keep or JoinAll while these joins wait.
    for (std::thread& thread : ended) thread.join();
  }

  std::mutex lock_;
  std::vector<std::thread> threads_;
};

EndingThreads g_endingThreads;

// A thread that calls its own handle's Close cannot wait for itself.
void JoinUnlessSelf(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id())
    g_endingThreads.Keep(std::move(thread));
  else
    thread.join();
}

// The handle whose callbacks this thread runs; null on other threads.
thread_local ClientHandle* tCallbacksOf = nullptr;

}  // namespace

class ClientHandle::CallbackInCall {
 public:
  // Holds the queues of the handle whose callback thread this is, which may differ from the handle
  // whose method is called; on any other thread it does nothing.
  CallbackInCall() : handle_(tCallbacksOf) {
    if (handle_ == nullptr) return;
    handle_->deliveries_.HoldOpen();
    handle_->answers_.HoldOpen();
  }
  ~CallbackInCall() {
    if (handle_ == nullptr) return;
    handle_->deliveries_.EndHoldOpen();
    handle_->answers_.EndHoldOpen();
  }
  CallbackInCall(const CallbackInCall&) = delete;
  CallbackInCall& operator=(const CallbackInCall&) = delete;

 private:
  ClientHandle* const handle_;
};

ClientHandle::ClientHandle() = default;

ClientHandle::~ClientHandle() { Close(); }

// The threads capture shared_from_this, so the handle must already be owned by a shared_ptr when
// Start is called.
void ClientHandle::Start(std::shared_ptr<Upstream> upstream) {
  upstream_ = std::move(upstream);
  // The threads keep the handle while they run: a Close from a callback leaves them to end.
  deliveryThread_ = std::thread([self = shared_from_this()] { self->RunDeliveries(); });
  replyThread_ = std::thread([self = shared_from_this()] { self->RunReplies(); });
}

DWORD ClientHandle::Publish(const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload, bool alternate) {
  const CallbackInCall inCall;
  BusMessage message = MessageOf(header, name, source, payload);
  // The whole message is bounded before its name, so an oversized message gives kInvalidBufferSize
  // even when its name is also too long.
  if (MessageBytes(message) > kMessageLimit) return kInvalidBufferSize;
  if (message.name.size() > limits::kNameUnits) return kInvalidParameter;
  return upstream_->Publish(std::move(message), alternate);
}

DWORD ClientHandle::Request(ULONGLONG index, void* context, ReplyTrampoline reply, const void* header, LPCWSTR name,
                            LPCWSTR source, LPCWSTR payload, ULONGLONG timeout, bool alternate) {
  const CallbackInCall inCall;
  if (reply == nullptr) return kInvalidParameter;
  BusMessage message = MessageOf(header, name, source, payload);
  if (MessageBytes(message) > kMessageLimit) return kInvalidBufferSize;
  if (message.name.size() > limits::kNameUnits) return kInvalidParameter;
  {
    // In place before the request goes: its reply may come before the bus has answered.
    std::lock_guard guard(lock_);
    // A second request with the same index replaces the first one's entry, along with its
    // trampoline and deadline.
    pending_[index] = Pending{context, reply, DeadlineAfter(GetTickCount64(), timeout)};
  }
  // Wakes the reply thread so its Take recomputes its wait from NextDeadline, which may now be
  // earlier.
  answers_.Wake();
  const DWORD status = upstream_->Request(index, std::move(message), alternate);
  // The upstream refused the request, so no answer will come, and its entry is removed.
  if (status != kSuccess) {
    std::lock_guard guard(lock_);
    pending_.erase(index);
  }
  return status;
}

DWORD ClientHandle::Subscribe(void* context, DeliverTrampoline deliver, LPCWSTR text, bool pattern) {
  const CallbackInCall inCall;
  if (deliver == nullptr || text == nullptr) return 0;
  Subscription subscription{context, deliver, text, nullptr};
  if (subscription.text.size() > limits::kNameUnits) return 0;
  if (pattern && !(subscription.pattern = NamePattern::Compile(subscription.text))) return 0;
  std::uint32_t id = 0;
  {
    std::lock_guard guard(lock_);
    // Ids count up from 1 and skip 0 after wrapping, since 0 is both the failure result and
    // runningSubscription_'s idle value.
    id = nextSubscription_++;
    if (nextSubscription_ == 0) nextSubscription_ = 1;
    subscriptions_[id] = subscription;
  }
  // The entry exists before the upstream learns of the id, so a delivery for it that comes at once
  // finds its trampoline.
  if (upstream_->Subscribe(id, subscription.text, pattern)) return id;
  {
    std::lock_guard guard(lock_);
    subscriptions_.erase(id);
  }
  upstream_->Unsubscribe(id);  // in case a reconnection made it meanwhile
  return 0;
}

DWORD ClientHandle::Unsubscribe(DWORD subscription) {
  const CallbackInCall inCall;
  std::unique_lock lock(lock_);
  // An unknown or already removed id gives kInvalidParameter without reaching the upstream.
  if (subscriptions_.erase(subscription) == 0) return kInvalidParameter;
  lock.unlock();
  upstream_->Unsubscribe(subscription);
  lock.lock();
  // Waits until any running delivery to this subscription has returned, so its trampoline is not
  // running once Unsubscribe returns. The delivery thread skips this wait, because it would be
  // waiting on its own callback.
  if (std::this_thread::get_id() != deliveryThreadId_.load())
    callbackEnded_.wait(lock, [&] { return runningSubscription_ != subscription; });
  return kSuccess;
}

DWORD ClientHandle::ReleaseReplyHandler(ReplyTrampoline reply) {
  const CallbackInCall inCall;
  std::vector<std::uint64_t> given;
  std::unique_lock lock(lock_);
  // Removes every pending request with this trampoline, so any queued or later answer for them
  // finds nothing to run.
  for (auto entry = pending_.begin(); entry != pending_.end();) {
    if (entry->second.reply == reply) {
      given.push_back(entry->first);
      entry = pending_.erase(entry);
    } else {
      ++entry;
    }
  }
  lock.unlock();
  for (const std::uint64_t index : given) upstream_->Cancel(index);
  lock.lock();
  // Waits while this trampoline runs on the reply thread, unless called from that thread itself.
  if (std::this_thread::get_id() != replyThreadId_.load())
    callbackEnded_.wait(lock, [&] { return runningReply_ != reply; });
  return kSuccess;
}

void ClientHandle::Close() {
  const CallbackInCall inCall;
  // Only the first Close proceeds; the destructor's Close after an explicit one returns here.
  if (closed_.exchange(true)) return;
  // Both threads check closed_ under lock_ before each callback, so no new callback starts after
  // this point, even before the threads are joined.
  if (upstream_) upstream_->Close();
  deliveries_.Stop();
  answers_.Stop();
  JoinUnlessSelf(deliveryThread_);
  JoinUnlessSelf(replyThread_);
  std::lock_guard guard(lock_);
  subscriptions_.clear();
  pending_.clear();
}

template <class Item>
Downstream::Taken ClientHandle::Queue(CallQueue<Item>& queue, Item item, std::size_t bytes, RealTime deadline) {
  const auto self = std::this_thread::get_id();
  // A callback thread is the only taker of its queues, so if it waited for room it would wait on
  // itself; it pushes without a bound.
  if (self == deliveryThreadId_.load() || self == replyThreadId_.load()) {
    queue.Push(std::move(item), bytes);
    return Taken::kQueued;
  }
  switch (queue.PushWithin(std::move(item), bytes, deadline)) {
    case CallQueue<Item>::Pushed::kFull:
      return Taken::kNoRoom;
    case CallQueue<Item>::Pushed::kOverflow:
      return Taken::kOverflow;
    default:
      return Taken::kQueued;  // or the handle closed meanwhile: nothing to note
  }
}

Downstream::Taken ClientHandle::Deliver(std::span<const std::uint32_t> subscriptions, std::shared_ptr<const BusMessage> message,
                           RealTime deadline) {
  // The size is read before the message is moved into the Delivery.
  const std::size_t bytes = MessageBytes(*message);
  return Queue(deliveries_, Delivery{{subscriptions.begin(), subscriptions.end()}, std::move(message)}, bytes,
               deadline);
}

Downstream::Taken ClientHandle::Reply(std::uint64_t index, std::shared_ptr<const BusMessage> message,
                                      RealTime deadline) {
  const std::size_t bytes = MessageBytes(*message);
  return Queue(answers_, Answer{index, std::move(message), kSuccess}, bytes, deadline);
}

std::string ClientHandle::Backlog() {
  // The two queues are read one after the other, not as one snapshot.
  const auto deliveries = deliveries_.Queued();
  const auto answers = answers_.Queued();
  return "deliveries " + std::to_string(deliveries.items) + " (" + std::to_string(deliveries.bytes) +
         " bytes), replies " + std::to_string(answers.items) + " (" + std::to_string(answers.bytes) + " bytes)";
}

void ClientHandle::Disconnected() {
  std::vector<std::uint64_t> inFlight;
  {
    std::lock_guard guard(lock_);
    // Indices are copied under lock_ and answered outside it. Answered turns each kUnsuccessful
    // answer into a failure call of its trampoline, and skips any request answered in the
    // meantime.
    for (const auto& [index, pending] : pending_) inFlight.push_back(index);
  }
  for (const std::uint64_t index : inFlight) answers_.Push(Answer{index, nullptr, kUnsuccessful});
}

std::vector<Downstream::SubscriptionRecord> ClientHandle::Subscriptions() {
  std::vector<SubscriptionRecord> records;
  std::lock_guard guard(lock_);
  for (const auto& [id, subscription] : subscriptions_)
    records.push_back({id, subscription.text, subscription.pattern != nullptr});
  return records;
}

void ClientHandle::Reconnected() {
  auto notice = std::make_shared<BusMessage>();
  notice->name = kReconnectedNotice;
  notice->source = u"MessageBus";
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  StampHeader(*notice, session);
  // The bus's own notice: stamped as its host, no participant.
  Sender bus = ThisProcess();
  bus.kind = kStampedHost;
  StampSender(notice->header, bus);
  std::vector<std::uint32_t> takers;
  {
    std::lock_guard guard(lock_);
    for (const auto& [id, subscription] : subscriptions_)
      if (subscription.pattern ? subscription.pattern->Matches(notice->name) : subscription.text == notice->name)
        takers.push_back(id);
  }
  // A notice that no subscription takes is not queued.
  if (!takers.empty()) deliveries_.Push(Delivery{std::move(takers), std::move(notice)});
}

void ClientHandle::RunDeliveries() {
  deliveryThreadId_ = std::this_thread::get_id();
  tCallbacksOf = this;
  // Take with no deadline waits for a batch; the loop ends when Take gives nothing, which follows
  // Stop.
  while (auto batch = deliveries_.Take(std::nullopt)) {
    for (const Delivery& delivery : *batch) {
      const BusMessage& message = *delivery.message;
      for (const std::uint32_t id : delivery.subscriptions) {
        void* context = nullptr;
        DeliverTrampoline deliver = nullptr;
        {
          std::lock_guard guard(lock_);
          const auto found = subscriptions_.find(id);
          // Each id is looked up under lock_, so the callback is skipped for a subscription
          // removed after the delivery was queued, or for a closed handle.
          if (found == subscriptions_.end() || closed_) continue;
          context = found->second.context;
          deliver = found->second.deliver;
          // Set before lock_ is released so that an Unsubscribe of this id waits for the call. The
          // trampoline runs unlocked so it can make bus calls on this handle.
          runningSubscription_ = id;
        }
        deliver(context, message.header.data(), message.name.c_str(), message.source.c_str(), message.payload.c_str());
        std::lock_guard guard(lock_);
        runningSubscription_ = 0;
        callbackEnded_.notify_all();
      }
    }
  }
  tCallbacksOf = nullptr;
}

void ClientHandle::RunReplies() {
  replyThreadId_ = std::this_thread::get_id();
  tCallbacksOf = this;
  // Take waits at most until the earliest request deadline, and ExpireDue runs after every batch.
  while (auto batch = answers_.Take(NextDeadline())) {
    for (const Answer& answer : *batch) Answered(answer);
    ExpireDue();
  }
  tCallbacksOf = nullptr;
}

// Runs the reply trampoline of a request still in flight, once.
void ClientHandle::Answered(const Answer& answer) {
  Pending pending;
  {
    std::lock_guard guard(lock_);
    const auto found = pending_.find(answer.index);
    if (found == pending_.end() || closed_) return;  // answered, given up or released already
    pending = found->second;
    // Erased before the trampoline runs, so a later answer, expiry or ReleaseReplyHandler finds
    // nothing; each request's trampoline runs at most once.
    pending_.erase(found);
    runningReply_ = pending.reply;
  }
  // Any status other than kSuccess, or a success carrying no message, reaches the trampoline with
  // a null header and empty strings.
  const BusMessage* message = answer.status == kSuccess ? answer.message.get() : nullptr;
  if (message != nullptr)
    pending.reply(pending.context, answer.index, message->header.data(), message->name.c_str(),
                  message->source.c_str(), message->payload.c_str(), kSuccess);
  else
    pending.reply(pending.context, answer.index, nullptr, u"", u"", u"", answer.status);
  std::lock_guard guard(lock_);
  runningReply_ = nullptr;
  callbackEnded_.notify_all();
}

std::optional<std::uint64_t> ClientHandle::NextDeadline() {
  std::lock_guard guard(lock_);
  std::optional<std::uint64_t> next;
  // Scans linearly for the smallest deadline; with nothing pending the result is empty.
  for (const auto& [index, pending] : pending_)
    if (!next || pending.deadline < *next) next = pending.deadline;
  return next;
}

void ClientHandle::ExpireDue() {
  std::vector<std::uint64_t> due;
  {
    const ULONGLONG now = GetTickCount64();
    std::lock_guard guard(lock_);
    for (const auto& [index, pending] : pending_)
      if (pending.deadline <= now) due.push_back(index);
  }
  for (const std::uint64_t index : due) {
    // The upstream is told to drop the request before its entry is answered with kTimeout; if the
    // request was answered or released in between, Answered skips it.
    upstream_->Cancel(index);
    Answered(Answer{index, nullptr, kTimeout});
  }
}

}  // namespace msgbus
