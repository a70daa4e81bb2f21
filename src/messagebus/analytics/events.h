// The version-1 trackers: events (with the fixed "Event.*" dimensions) and screens, made
// by CTrack, and CreateEvent, which names an event by its "UniqueIdentifier". The
// version-2 event is the same record, made on its own and sent with track.
#pragma once

#include "messagebus/analytics/analytics_text.h"
#include "messagebus/analytics/tracker.h"

#include <memory>
#include <optional>

namespace Tavin::Analytics::internal {

// The fixed "Event.*" dimensions of an event tracker; each setter returns the event.
template <class Event>
class CEventTracker : public CFluentTracker<Event> {
 public:
  CEventTracker() : CFluentTracker<Event>(u"event") {}

  void track() override { CTracker::track(); }
  void setDimension(const std::u16string& key, const std::u16string& value) override {
    CTracker::setDimension(key, value);
  }
  virtual Event& setCategory(const std::u16string& value) { return this->Add(u"Event.Category", value); }
  virtual Event& setCategory(const char* value) { return this->Add("Event.Category", value); }
  virtual Event& setAction(const std::u16string& value) { return this->Add(u"Event.Action", value); }
  virtual Event& setAction(const char* value) { return this->Add("Event.Action", value); }
  virtual Event& setLabel(const std::u16string& value) { return this->Add(u"Event.Label", value); }
  virtual Event& setLabel(const char* value) { return this->Add("Event.Label", value); }
  // The value as unsigned decimal text.
  virtual Event& setValue(std::uint32_t value) { return this->Add(u"Event.Value", DecimalText(value)); }
};

}  // namespace Tavin::Analytics::internal

namespace Tavin::Analytics::v1 {

class CEvent : public internal::CEventTracker<CEvent> {
 public:
  // Tracks the record; always true (delivery is not reported).
  virtual bool sendWithResult() {
    track();
    return true;
  }
  virtual void send() { track(); }
};

class CScreen : public internal::CTracker {
 public:
  CScreen() : CTracker(u"screen") {}
};

class CTrack {
 public:
  virtual ~CTrack() = default;
  virtual CEvent& createEvent(std::optional<CEvent>& storage) const { return storage.emplace(); }
  virtual CScreen& createScreen(std::optional<CScreen>& storage) const { return storage.emplace(); }

 private:
  std::u16string m_unused;
};

// An event in `storage` carrying "UniqueIdentifier" = `name`.
CEvent& CreateEvent(std::optional<CEvent>& storage, const std::u16string& name);

}  // namespace Tavin::Analytics::v1

namespace Tavin::Analytics::v2 {

class CEvent : public internal::CEventTracker<CEvent> {};

// A new event carrying "UniqueIdentifier" = `name`.
std::unique_ptr<CEvent> CreateEvent(const std::u16string& name);

}  // namespace Tavin::Analytics::v2
