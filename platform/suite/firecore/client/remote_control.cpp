/*
 * Client side of the firewall core's remote control. Each method builds a request that starts with
 * its operation code, sends it over a local message channel to a server run by the same user, and
 * decodes the answer. Every answer starts with a 32-bit status, and only ERROR_SUCCESS passes the
 * bytes after it on. Each method rejects those bytes unless it reads them to the end. A failure
 * comes back as an empty optional or false, and a failure inside Call leaves its reason in the
 * thread's last error.
 */
#include <hvxfire/remote_control.h>

#include "../remote/control_wire.h"

#include <win32/channels/local_channel.h>
#include <win32/kernel/waitable.h>
#include <windows.h>
#include <winerror.h>

namespace hvxfwctl {
namespace {

// The results of a request answered with success; nothing otherwise, the thread's last
// error telling why. `extraWait`: how long the server may take over the request itself.
std::optional<std::vector<std::uint8_t>> Call(const wire::Writer& request, DWORD extraWait = 0) {
  const auto fail = [](DWORD error) -> std::optional<std::vector<std::uint8_t>> {
    SetLastError(error);
    return std::nullopt;
  };
  // An oversized request is refused before any connection is made.
  if (request.Data().size() > wire::kMaxFrame) return fail(ERROR_INSUFFICIENT_BUFFER);
  DWORD error = ERROR_SUCCESS;
  const auto server = plat::LocalConnection::Connect(wire::kChannel, plat::ChannelKind::kMessages,
                                                     plat::DeadlineAfter(wire::kConnectTimeout), &error);
  if (!server) return fail(error);
  if (!plat::SameUser(server->Peer())) return fail(ERROR_ACCESS_DENIED);
  if (!server->Send(request.Data(), plat::DeadlineAfter(wire::kFrameTimeout))) return fail(ERROR_TIMEOUT);
  // The buffer holds one byte more than a frame, so an answer longer than a frame can be told
  // apart from one that exactly fills it.
  std::vector<std::uint8_t> answer(wire::kMaxFrame + 1);
  const auto received = server->Receive(answer, plat::DeadlineAfter(wire::kAnswerTimeout + extraWait));
  if (!received) return fail(ERROR_TIMEOUT);
  // Fewer than 4 bytes cannot hold the status word.
  if (*received < 4 || *received > wire::kMaxFrame) return fail(ERROR_INVALID_DATA);
  answer.resize(*received);
  wire::Reader status(answer);
  if (const DWORD result = status.U32(); result != ERROR_SUCCESS) return fail(result);
  // The status is dropped, so callers parse only their own results.
  answer.erase(answer.begin(), answer.begin() + 4);
  return answer;
}

wire::Writer Request(wire::Op op) {
  wire::Writer request;
  request.U32(static_cast<std::uint32_t>(op));
  return request;
}

// The results must be exactly one byte, where nonzero means true; a missing or extra byte gives
// nothing.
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
  // Each id takes 8 bytes, so 40 result bytes allow at most 5 ids. Checking this before allocating
  // keeps a corrupt count from sizing a huge vector.
  if (!in.Ok() || count > results->size() / 8) return std::nullopt;
  std::vector<ULONGLONG> ids(count);
  for (auto& id : ids) id = in.U64();
  if (!wire::Done(in)) return std::nullopt;
  return ids;
}

// Page by page: each answer holds what fits a frame.
std::optional<std::vector<Reply>> RemoteControl::Replies() const {
  std::vector<Reply> replies;
  for (;;) {
    wire::Writer request = Request(wire::Op::kReplies);
    // The number of replies already collected is the offset the server starts the next page from.
    request.U32(static_cast<std::uint32_t>(replies.size()));
    const auto results = Call(request);
    if (!results) return std::nullopt;
    wire::Reader in(*results);
    const std::uint32_t total = in.U32();
    const auto page = wire::TakeList<Reply>(in);
    if (!wire::Done(in)) {
      SetLastError(ERROR_INVALID_DATA);
      return std::nullopt;
    }
    replies.insert(replies.end(), page->begin(), page->end());
    // The total comes from the latest page. For example, with 300 replies and pages of 120, the
    // offsets 0, 120 and 240 are requested.
    if (replies.size() >= total) return replies;
    if (page->empty()) {  // the replies were cleared meanwhile
      SetLastError(ERROR_INVALID_DATA);
      return std::nullopt;
    }
  }
}

bool RemoteControl::SetConnections(const std::vector<Connection>& rows) const {
  wire::Writer request = Request(wire::Op::kSetConnections);
  wire::PutList(request, rows);
  const auto results = Call(request);
  // Success carries no result bytes; any bytes mean the answer is invalid.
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
  // The server may wait for callbacks itself, so that time, capped at kMaxCallbackWait, is added
  // to the answer timeout.
  return Flag(Call(request, std::min<DWORD>(timeoutMs, wire::kMaxCallbackWait)));
}

}  // namespace hvxfwctl
