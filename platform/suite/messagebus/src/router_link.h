// A handle's link to a router in its own process (in-process mode, and the participants
// that the broker hosts): calls are routed on the calling thread.
#pragma once

#include "router.h"
#include "upstream.h"

namespace msgbus {

class RouterLink final : public Upstream, public Router::Peer, public std::enable_shared_from_this<RouterLink> {
 public:
  // Attached to `router` for `handle` of `sender`; `keep` keeps what owns the router alive
  // while the link is attached.
  static std::shared_ptr<RouterLink> Attach(Router& router, std::shared_ptr<void> keep,
                                            std::weak_ptr<Downstream> handle, const Sender& sender = ThisProcess());

  RouterLink(Router& router, std::shared_ptr<void> keep, std::weak_ptr<Downstream> handle)
      : router_(router), keep_(std::move(keep)), handle_(std::move(handle)) {}

  DWORD Publish(BusMessage message, bool alternate) override;
  DWORD Request(std::uint64_t index, BusMessage message, bool alternate) override;
  bool Subscribe(std::uint32_t subscription, std::u16string_view text, bool pattern) override;
  void Unsubscribe(std::uint32_t subscription) override;
  void Cancel(std::uint64_t index) override;
  void Close() override;

  void Deliver(std::span<const std::uint32_t> subscriptions, const std::shared_ptr<const BusMessage>& message,
               RealTime deadline) override;
  void Reply(std::uint64_t index, const std::shared_ptr<const BusMessage>& message, RealTime deadline) override;

 private:
  Router& router_;
  std::shared_ptr<void> keep_;
  std::weak_ptr<Downstream> handle_;
  std::uint64_t id_ = 0;
};

}  // namespace msgbus
