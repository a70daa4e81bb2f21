#include "router_link.h"

#include "drop_note.h"

namespace msgbus {

std::shared_ptr<RouterLink> RouterLink::Attach(Router& router, std::shared_ptr<void> keep,
                                               std::weak_ptr<Downstream> handle, const Sender& sender) {
  auto link = std::make_shared<RouterLink>(router, std::move(keep), std::move(handle));
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  link->id_ = router.Attach(link, session, sender);
  return link;
}

DWORD RouterLink::Publish(BusMessage message, bool) { return router_.Publish(id_, std::move(message)); }

DWORD RouterLink::Request(std::uint64_t index, BusMessage message, bool) {
  return router_.Request(id_, index, std::move(message));
}

bool RouterLink::Subscribe(std::uint32_t subscription, std::u16string_view text, bool pattern) {
  return router_.Subscribe(id_, subscription, text, pattern) == kSuccess;
}

void RouterLink::Unsubscribe(std::uint32_t subscription) { router_.Unsubscribe(id_, subscription); }

void RouterLink::Cancel(std::uint64_t index) { router_.Cancel(id_, index); }

void RouterLink::Close() {
  router_.Detach(id_);
  keep_.reset();  // the last handle of in-process mode ends its bus here
}

// The calling thread waits while the handle's callbacks are behind; what the handle has no
// room for by the deadline is dropped for it, and noted.
void RouterLink::Deliver(std::span<const std::uint32_t> subscriptions, const std::shared_ptr<const BusMessage>& message,
                         RealTime deadline) {
  if (const auto handle = handle_.lock())
    if (const auto taken = handle->Deliver(subscriptions, message, deadline); taken != Downstream::Taken::kQueued)
      NoteDropped(id_, "delivery", *message, *handle, taken, "dropped for this handle");
}

void RouterLink::Reply(std::uint64_t index, const std::shared_ptr<const BusMessage>& message, RealTime deadline) {
  if (const auto handle = handle_.lock())
    if (const auto taken = handle->Reply(index, message, deadline); taken != Downstream::Taken::kQueued)
      NoteDropped(id_, "reply", *message, *handle, taken, "dropped for this handle");
}

}  // namespace msgbus
