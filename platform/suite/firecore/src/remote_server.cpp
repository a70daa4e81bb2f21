/*
 * Answers control requests sent by other processes over a local message channel.
 * ServeRemoteControl keeps one server for the current channel folder, stored in a function-local
 * static under its mutex, and StopRemoteControl takes that server out and stops it outside the
 * lock. Each connection runs Serve, which reads one framed request, makes a fresh test control
 * object for it and sends back Answer's frame: a 4-byte status followed, on success, by the
 * operation's results. PutRepliesPage cuts the reply list into pages that fit one frame.
 */
#include "remote_server.h"

#include "objects.h"
#include "ref_counted.h"

#include "../remote/control_wire.h"

#include <win32/channels/local_channel.h>
#include <win32/kernel/waitable.h>
#include <winerror.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>

namespace hvxfwctl {
namespace {

// Requests answered at once; more wait in the channel's queue.
constexpr std::size_t kMaxClients = 4;

// Process-wide serving state: `lock` guards `server` and `folder`, and `folder` is the channel
// folder the running server was started for.
struct Serving {
  // The library may be unloaded without NotComDllUnload: its server stops first.
  ~Serving() {
    if (server) server->Stop();
  }
  std::mutex lock;
  std::unique_ptr<plat::LocalServer> server;
  std::filesystem::path folder;
};

// Built on the first call and destroyed at static destruction, when ~Serving stops any server
// still running.
Serving& TheServing() {
  static Serving serving;
  return serving;
}

// The error that leads every answer.
constexpr std::size_t kStatusBytes = 4;

// The replies from `first` on that fit an answer, after their total and their count.
void PutRepliesPage(wire::Writer& results, const std::vector<Reply>& replies, std::uint32_t first) {
  wire::Writer page;
  std::uint32_t count = 0;
  for (std::size_t i = first; i < replies.size(); ++i) {
    wire::Writer one;
    wire::Put(one, replies[i]);
    // Stops before the first reply that would overflow a frame holding the status and the two
    // counts. With a 100-byte frame and 30-byte replies, the third gives 4 + 8 + 60 + 30 = 102 and
    // is left out, so count is 2. When `first` is at or past the end, count is 0 and only the
    // total is sent.
    if (kStatusBytes + 8 + page.Size() + one.Size() > wire::kMaxFrame) break;
    page.Bytes(one.Data());
    ++count;
  }
  results.U32(static_cast<std::uint32_t>(replies.size()));
  results.U32(count);
  results.Bytes(page.Data());
}

// The answer to one request: its error and, on success, its results.
wire::Writer Answer(ITestControl& control, std::span<const std::uint8_t> request) {
  wire::Reader in(request);
  wire::Writer results;
  const auto op = static_cast<wire::Op>(in.U32());
  bool known = true;
  switch (op) {
    case wire::Op::kHasNotificationSink:
      if (wire::Done(in)) results.U8(control.HasNotificationSink() ? 1 : 0);
      break;
    case wire::Op::kRaiseEvents: {
      const std::uint32_t threads = in.U32();
      const auto events = wire::TakeList<EventSpec>(in);
      if (wire::Done(in)) {
        // The thread count is clamped to 1..16, so 0 becomes 1 and 40 becomes 16.
        const auto ids = control.RaiseEvents(*events, std::clamp<std::uint32_t>(threads, 1, 16));
        results.U32(static_cast<std::uint32_t>(ids.size()));
        for (const ULONGLONG id : ids) results.U64(id);
      }
      break;
    }
    case wire::Op::kReplies: {
      const std::uint32_t first = in.U32();
      if (wire::Done(in)) PutRepliesPage(results, control.Replies(), first);
      break;
    }
    case wire::Op::kSetConnections: {
      const auto rows = wire::TakeList<Connection>(in);
      if (wire::Done(in)) control.SetConnections(*rows);
      break;
    }
    case wire::Op::kSetEndpoints: {
      const auto rows = wire::TakeList<Endpoint>(in);
      if (wire::Done(in)) control.SetEndpoints(*rows);
      break;
    }
    case wire::Op::kWaitForCallbacks: {
      const std::uint32_t milliseconds = in.U32();
      if (wire::Done(in)) results.U8(control.WaitForCallbacks(std::min(milliseconds, wire::kMaxCallbackWait)) ? 1 : 0);
      break;
    }
    default:
      known = false;
  }
  wire::Writer answer;
  // An unknown op gets ERROR_INVALID_FUNCTION. A known op whose arguments wire::Done rejected gets
  // ERROR_INVALID_DATA. Neither carries results.
  if (!known || !wire::Done(in)) {
    answer.U32(known ? ERROR_INVALID_DATA : ERROR_INVALID_FUNCTION);
    return answer;
  }
  // Results too large for one frame are answered with the status alone. Pages from PutRepliesPage
  // are sized to stay under this limit.
  if (kStatusBytes + results.Size() > wire::kMaxFrame) {
    answer.U32(ERROR_INSUFFICIENT_BUFFER);
    return answer;
  }
  answer.U32(ERROR_SUCCESS);
  answer.Bytes(results.Data());
  return answer;
}

void Serve(plat::LocalConnection& client) {
  // The buffer is one byte larger than a frame, so an oversized message shows up as received >
  // kMaxFrame instead of fitting exactly.
  std::vector<std::uint8_t> request(wire::kMaxFrame + 1);
  const auto received = client.Receive(request, plat::DeadlineAfter(wire::kFrameTimeout));
  if (!received || *received > wire::kMaxFrame) return;  // too long: refused unread
  request.resize(*received);
  // Each request gets its own control object, which is released when Serve returns.
  const std::unique_ptr<ITestControl, void (*)(ITestControl*)> control(NewTestControl(),
                                                                      [](ITestControl* c) { c->Release(); });
  const wire::Writer answer = Answer(*control, request);
  // The send's result is discarded.
  static_cast<void>(client.Send(answer.Data(), plat::DeadlineAfter(wire::kFrameTimeout)));
}

}  // namespace

void ServeRemoteControl() {
  Serving& serving = TheServing();
  // Declared before the guard, so the replaced server object is destroyed only after the lock is
  // released.
  std::unique_ptr<plat::LocalServer> old;
  std::lock_guard guard(serving.lock);
  const auto folder = plat::LocalChannelFolder();
  // If the server already serves the current folder, nothing changes. A different folder replaces
  // the old server.
  if (serving.server && serving.folder == folder) return;
  old = std::move(serving.server);
  if (old) old->Stop();
  auto server = std::make_unique<plat::LocalServer>();
  // On failure nothing is stored, so no server is held until a later call succeeds.
  if (server->Start(wire::kChannel, plat::ChannelKind::kMessages, &plat::SameUser, kMaxClients, &Serve) !=
      ERROR_SUCCESS)
    return;
  serving.server = std::move(server);
  serving.folder = folder;
}

void StopRemoteControl() {
  Serving& serving = TheServing();
  std::unique_ptr<plat::LocalServer> server;
  {
    std::lock_guard guard(serving.lock);
    // The server is taken out under the lock and stopped after it, so Stop's wait does not hold
    // the lock.
    server = std::move(serving.server);
    serving.folder.clear();
  }
  if (server) server->Stop();
}

}  // namespace hvxfwctl
