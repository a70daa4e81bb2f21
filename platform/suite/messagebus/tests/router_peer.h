// What the tests of the bus's routing share: a handle's end that records what the router
// sent it, messages as a client makes them, and the senders handles are attached as.
#pragma once

#include "router.h"

#include <deque>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace routertest {

using msgbus::BusMessage;

// What the router sent one handle.
class RecordingPeer final : public msgbus::Router::Peer {
 public:
  struct Delivery {
    std::vector<std::uint32_t> subscriptions;
    BusMessage message;
    msgbus::RealTime deadline;
  };

  void Deliver(std::span<const std::uint32_t> subscriptions, const std::shared_ptr<const BusMessage>& message,
               msgbus::RealTime deadline) override {
    deliveries.push_back({{subscriptions.begin(), subscriptions.end()}, *message, deadline});
  }
  void Reply(std::uint64_t index, const std::shared_ptr<const BusMessage>& message, msgbus::RealTime) override {
    replies.emplace_back(index, *message);
  }

  std::deque<Delivery> deliveries;
  std::deque<std::pair<std::uint64_t, BusMessage>> replies;
};

inline BusMessage Named(const std::u16string& name, DWORD flags = 0) {
  BusMessage message{{}, name, u"src", u"body"};
  message.header[0] = 1;
  message.header[msgbus::kVersionOffset] = 2;
  msgbus::SetHeaderField(message.header, msgbus::kFlagsOffset, 4, flags);
  return message;
}

// A handle of `program` (kNoProgram: another program than the suite's) in `process`.
inline msgbus::Sender OfProcess(DWORD process, WORD program = msgbus::kNoProgram) {
  return {msgbus::kStampedProcess, program, process, 1000};
}
// A participant the bus hosts, in the broker's process.
inline msgbus::Sender Hosted(WORD participant) { return {msgbus::kStampedHost, participant, 7, 1000}; }

}  // namespace routertest
