#include "pipes/served_pipe.h"

#include "pipes/pipe_answer.h"
#include "pipes/pipe_end.h"

#include <win32/kernel/waitable.h>
#include <winerror.h>

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>

namespace plat::detail {
namespace {

// The listener takes every peer: the served pipe judges it, so that a refused peer is
// told before it is dropped.
bool AnyPeer(const PeerCredentials&) { return true; }

bool TellPeer(const LocalConnection& connection, PipeAnswer answer) {
  const auto byte = static_cast<std::uint8_t>(answer);
  // A fresh connection's buffer has room for one byte: the send does not wait.
  return connection.Send(std::span<const std::uint8_t>(&byte, 1), NowNanos());
}

}  // namespace

ServedPipe::ServedPipe(std::shared_ptr<PipeService> service, const std::filesystem::path& folder, std::string channel,
                       DWORD maxInstances, PeerRule rule)
    : service_(std::move(service)),
      channel_(std::move(channel)),
      place_(PlaceOf(folder, channel_)),
      maxInstances_(maxInstances),
      rule_(std::move(rule)) {}

std::string ServedPipe::PlaceOf(const std::filesystem::path& folder, const std::string& channel) {
  return (folder / channel).string();
}

DWORD ServedPipe::ListenLocked() {
  if (const DWORD error = listener_.Listen(channel_, ChannelKind::kStream, &AnyPeer); error != ERROR_SUCCESS)
    return error;
  key_ = service_->WatchLocked(listener_.Descriptor(), EPOLLIN, *this);
  if (!key_) {
    listener_.Close();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  service_->NamesLocked()[place_] = this;
  return ERROR_SUCCESS;
}

void ServedPipe::RemoveLocked(PipeEnd& instance) {
  std::erase(instances_, &instance);
  if (instances_.empty()) CloseLocked();
}

void ServedPipe::CloseLocked() {
  if (key_) service_->ForgetLocked(*key_, listener_.Descriptor());
  key_.reset();
  listener_.Close();
  auto& names = service_->NamesLocked();
  if (const auto found = names.find(place_); found != names.end() && found->second == this) names.erase(found);
}

void ServedPipe::ReadyLocked(std::uint32_t) {
  // Watched edge-triggered: every waiting connection is taken now. When the system has no
  // descriptor left, the rest wait for the next connection (their clients' waits for an
  // answer are bounded).
  for (;;) {
    errno = 0;
    if (auto connection = listener_.Accept()) {
      AnswerLocked(std::move(*connection));
      continue;
    }
    if (errno != EINTR && errno != ECONNABORTED) return;
  }
}

void ServedPipe::AnswerLocked(LocalConnection connection) {
  // Judged before anything is read from it.
  if (!rule_(connection.Peer())) {
    TellPeer(connection, PipeAnswer::kRefused);
    return;
  }
  const auto listening = std::find_if(instances_.begin(), instances_.end(),
                                      [](const PipeEnd* instance) { return instance->ListeningLocked(); });
  if (listening == instances_.end()) {
    TellPeer(connection, PipeAnswer::kBusy);
    return;
  }
  // Told first: a client that has gone already leaves the instance listening.
  if (TellPeer(connection, PipeAnswer::kConnected)) (*listening)->AttachLocked(std::move(connection));
}

}  // namespace plat::detail
