#include <hvxfire/remote_control.h>

#include "../remote/control_wire.h"

#include <win32/channels/local_channel.h>
#include <win32/kernel/waitable.h>
#include <winerror.h>

namespace hvxfwctl {
namespace {

// The results of a request answered with success; nothing otherwise. `extraWait`: how
// long the server may take over the request itself.
std::optional<std::vector<std::uint8_t>> Call(const wire::Writer& request, DWORD extraWait = 0) {
  if (request.Data().size() > wire::kMaxFrame) return std::nullopt;
  const auto deadline = plat::DeadlineAfter(wire::kFrameTimeout + extraWait);
  const auto server = plat::LocalConnection::Connect(wire::kChannel, plat::ChannelKind::kMessages, deadline);
  if (!server || !plat::SameUser(server->Peer())) return std::nullopt;
  if (!server->Send(request.Data(), deadline)) return std::nullopt;
  std::vector<std::uint8_t> answer(wire::kMaxFrame + 1);
  const auto received = server->Receive(answer, deadline);
  if (!received || *received < 4 || *received > wire::kMaxFrame) return std::nullopt;
  answer.resize(*received);
  wire::Reader status(answer);
  if (status.U32() != ERROR_SUCCESS) return std::nullopt;
  answer.erase(answer.begin(), answer.begin() + 4);
  return answer;
}

wire::Writer Request(wire::Op op) {
  wire::Writer request;
  request.U32(static_cast<std::uint32_t>(op));
  return request;
}

std::optional<bool> Flag(const std::optional<std::vector<std::uint8_t>>& results) {
  if (!results) return std::nullopt;
  wire::Reader in(*results);
  const bool flag = in.U8() != 0;
  if (!wire::Done(in)) return std::nullopt;
  return flag;
}

}  // namespace

std::optional<bool> RemoteControl::HasNotificationSink() const { return Flag(Call(Request(wire::Op::kHasNotificationSink))); }

std::optional<std::vector<ULONGLONG>> RemoteControl::RaiseEvents(const std::vector<EventSpec>& events,
                                                                 unsigned threads) const {
  wire::Writer request = Request(wire::Op::kRaiseEvents);
  request.U32(threads);
  wire::PutList(request, events);
  const auto results = Call(request);
  if (!results) return std::nullopt;
  wire::Reader in(*results);
  const std::uint32_t count = in.U32();
  if (!in.Ok() || count > results->size() / 8) return std::nullopt;
  std::vector<ULONGLONG> ids(count);
  for (auto& id : ids) id = in.U64();
  if (!wire::Done(in)) return std::nullopt;
  return ids;
}

std::optional<std::vector<Reply>> RemoteControl::Replies() const {
  const auto results = Call(Request(wire::Op::kReplies));
  if (!results) return std::nullopt;
  wire::Reader in(*results);
  auto replies = wire::TakeList<Reply>(in);
  if (!wire::Done(in)) return std::nullopt;
  return replies;
}

bool RemoteControl::SetConnections(const std::vector<Connection>& rows) const {
  wire::Writer request = Request(wire::Op::kSetConnections);
  wire::PutList(request, rows);
  const auto results = Call(request);
  return results && results->empty();
}

bool RemoteControl::SetEndpoints(const std::vector<Endpoint>& rows) const {
  wire::Writer request = Request(wire::Op::kSetEndpoints);
  wire::PutList(request, rows);
  const auto results = Call(request);
  return results && results->empty();
}

std::optional<bool> RemoteControl::WaitForCallbacks(DWORD timeoutMs) const {
  wire::Writer request = Request(wire::Op::kWaitForCallbacks);
  request.U32(timeoutMs);
  return Flag(Call(request, std::min<DWORD>(timeoutMs, wire::kMaxCallbackWait)));
}

}  // namespace hvxfwctl
