/*
 * Builds named events for both API versions: version 1 places the event in storage the caller
 * gives, and version 2 returns an event owned on the heap.
 */
#include "messagebus/analytics/events.h"

namespace Tavin::Analytics::v1 {

CEvent& CreateEvent(std::optional<CEvent>& storage, const std::u16string& name) {
  return CTrack().createEvent(storage).Add(u"UniqueIdentifier", name);
}

}  // namespace Tavin::Analytics::v1

namespace Tavin::Analytics::v2 {

std::unique_ptr<CEvent> CreateEvent(const std::u16string& name) {
  auto event = std::make_unique<CEvent>();
  event->Add(u"UniqueIdentifier", name);
  return event;
}

}  // namespace Tavin::Analytics::v2
