// The two sides of a handle's link to its bus: the calls a handle passes on (Upstream:
// to a router in this process, or to the broker), and what comes back to it
// (Downstream).
#pragma once

#include "bus_message.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace msgbus {

class Upstream {
 public:
  virtual ~Upstream() = default;
  // kUnsuccessful at once while the link is cut off.
  virtual DWORD Publish(BusMessage message, bool alternate) = 0;
  virtual DWORD Request(std::uint64_t index, BusMessage message, bool alternate) = 0;
  virtual bool Subscribe(std::uint32_t subscription, std::u16string_view text, bool pattern) = 0;
  virtual void Unsubscribe(std::uint32_t subscription) = 0;
  // The handle gave up on its request `index`.
  virtual void Cancel(std::uint64_t index) = 0;
  // Detaches from the bus; nothing comes back afterwards.
  virtual void Close() = 0;
};

class Downstream {
 public:
  struct SubscriptionRecord {
    std::uint32_t id = 0;
    std::u16string text;
    bool pattern = false;
  };

  // What became of a message for the handle's callbacks. kNoRoom: there was no room by
  // the deadline. kOverflow: refused at once, one of the handle's callbacks being in a bus
  // call (so that its queues take more than their bound without waiting) and the queue
  // holding twice its bound; what the call waits for may still come behind it.
  enum class Taken { kQueued, kNoRoom, kOverflow };

  virtual ~Downstream() = default;
  // Both wait while the handle's callbacks are behind; a message not queued is dropped.
  virtual Taken Deliver(std::span<const std::uint32_t> subscriptions, std::shared_ptr<const BusMessage> message,
                        RealTime deadline) = 0;
  virtual Taken Reply(std::uint64_t index, std::shared_ptr<const BusMessage> message, RealTime deadline) = 0;
  // What waits in the handle's callback queues, for the machine's log.
  virtual std::string Backlog() = 0;
  // The link was cut: every request in flight has failed.
  virtual void Disconnected() = 0;
  // What the link subscribes again when it connects anew.
  virtual std::vector<SubscriptionRecord> Subscriptions() = 0;
  // The link is connected again, its subscriptions made anew.
  virtual void Reconnected() = 0;
};

}  // namespace msgbus
