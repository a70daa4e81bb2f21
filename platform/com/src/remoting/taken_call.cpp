#include "remoting/call_watch.h"

#include "remoting/message_link.h"
#include "remoting/timed_checks.h"

#include <win32/kernel/waitable.h>

#include <algorithm>

namespace plat::com::remoting {
namespace {

// How often a call is acknowledged, as a share of its caller's patience; at least this
// often, so that a caller's short patience is not flooded.
constexpr std::uint64_t kShareOfPatience = 3;
constexpr std::uint64_t kLeastInterval = 1'000'000;  // platform nanoseconds

void SendTaken(MessageLink& link, std::uint32_t callId) {
  MessageHeader taken;
  taken.kind = MessageKind::kTaken;
  taken.callId = callId;
  WireWriter message = StartMessage(taken);
  SealMessage(message);
  link.Send(message);
}

}  // namespace

TakenCall::TakenCall(MessageLink& link, const MessageHeader& request) {
  const auto patience = static_cast<std::uint32_t>(request.status);
  if (patience == 0 || (request.kind != MessageKind::kCall && request.kind != MessageKind::kQueryInterface)) return;
  SendTaken(link, request.callId);
  const std::uint64_t interval =
      std::max<std::uint64_t>(std::uint64_t{patience} * 1'000'000 / kShareOfPatience, kLeastInterval);
  const std::uint32_t callId = request.callId;
  token_ = TimedChecks::Add(
      [&link, callId, interval](std::uint64_t now) -> std::optional<std::uint64_t> {
        SendTaken(link, callId);
        return now + interval;
      },
      NowNanos() + interval);
}

TakenCall::~TakenCall() {
  if (token_ != 0) TimedChecks::Remove(token_);
}

}  // namespace plat::com::remoting
