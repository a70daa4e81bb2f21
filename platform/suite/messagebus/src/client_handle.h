// One open handle of the bus library: its subscriptions and requests in flight, and its
// two callback threads, one running the deliveries of its subscriptions (in the order
// they came) and one its replies and the deadlines of its requests. The bus calls reach
// it through the function table; what the bus sends comes back through its link.
#pragma once

#include "call_queue.h"
#include "name_pattern.h"
#include "upstream.h"

#include <messagebus/message_bus.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace msgbus {

class ClientHandle final : public Downstream, public std::enable_shared_from_this<ClientHandle> {
 public:
  // What each callback queue holds before a link that adds to it waits (until the
  // deadline the link gives).
  static constexpr std::size_t kQueuedItems = 4096;
  static constexpr std::size_t kQueuedBytes = std::size_t{32} << 20;

  ClientHandle();
  ~ClientHandle() override;
  ClientHandle(const ClientHandle&) = delete;
  ClientHandle& operator=(const ClientHandle&) = delete;

  // Starts the callback threads; calls go to `upstream` from now on.
  void Start(std::shared_ptr<Upstream> upstream);

  DWORD Publish(const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload, bool alternate);
  DWORD Request(ULONGLONG index, void* context, ReplyTrampoline reply, const void* header, LPCWSTR name,
                LPCWSTR source, LPCWSTR payload, ULONGLONG timeout, bool alternate);
  // A subscription id, 0 on failure.
  DWORD Subscribe(void* context, DeliverTrampoline deliver, LPCWSTR text, bool pattern);
  DWORD Unsubscribe(DWORD subscription);
  DWORD ReleaseReplyHandler(ReplyTrampoline reply);
  // Ends the subscriptions and requests, and the threads (a thread that calls it from a
  // callback of this handle ends once its callback returns).
  void Close();

  // Downstream.
  Taken Deliver(std::span<const std::uint32_t> subscriptions, std::shared_ptr<const BusMessage> message,
                RealTime deadline) override;
  Taken Reply(std::uint64_t index, std::shared_ptr<const BusMessage> message, RealTime deadline) override;
  std::string Backlog() override;
  void Disconnected() override;
  std::vector<SubscriptionRecord> Subscriptions() override;
  void Reconnected() override;

 private:
  struct Subscription {
    void* context = nullptr;
    DeliverTrampoline deliver = nullptr;
    std::u16string text;
    std::shared_ptr<const NamePattern> pattern;  // of a subscription by pattern
  };
  struct Pending {
    void* context = nullptr;
    ReplyTrampoline reply = nullptr;
    std::uint64_t deadline = 0;  // platform milliseconds
  };
  struct Delivery {
    std::vector<std::uint32_t> subscriptions;
    std::shared_ptr<const BusMessage> message;
  };
  struct Answer {
    std::uint64_t index = 0;
    std::shared_ptr<const BusMessage> message;  // of a reply with status 0
    DWORD status = kSuccess;
  };

  // Held by each bus call: while one of this handle's callbacks is in a bus call (of any
  // handle), the handle's queues take what comes without waiting for room, up to twice
  // their bound (what comes beyond is dropped, and the link notes it). The call may
  // wait for what only a link that adds to them brings (the broker's answer, which the
  // broker link's reader reads after the deliveries before it; room at a handle whose own
  // callback waits for room here), and the callback does not take meanwhile.
  class CallbackInCall;

  // Queues into `queue`, waiting for room unless called from one of this handle's
  // callback threads.
  template <class Item>
  Taken Queue(CallQueue<Item>& queue, Item item, std::size_t bytes, RealTime deadline);
  void RunDeliveries();
  void RunReplies();
  void Answered(const Answer& answer);
  std::optional<std::uint64_t> NextDeadline();
  void ExpireDue();

  std::shared_ptr<Upstream> upstream_;
  std::atomic<bool> closed_{false};

  std::mutex lock_;
  std::condition_variable callbackEnded_;
  std::map<std::uint32_t, Subscription> subscriptions_;
  std::uint32_t nextSubscription_ = 1;
  std::unordered_map<std::uint64_t, Pending> pending_;
  std::uint32_t runningSubscription_ = 0;
  ReplyTrampoline runningReply_ = nullptr;

  CallQueue<Delivery> deliveries_{kQueuedItems, kQueuedBytes};
  CallQueue<Answer> answers_{kQueuedItems, kQueuedBytes};
  std::thread deliveryThread_;
  std::thread replyThread_;
  std::atomic<std::thread::id> deliveryThreadId_{};
  std::atomic<std::thread::id> replyThreadId_{};
};

}  // namespace msgbus
