// The version-1 trackers: events (with the fixed "Event.*" dimensions) and screens, made
// by CTrack, and CreateEvent, which names an event by its "UniqueIdentifier". The
// version-2 event is the same record, made on its own and sent with track.
#pragma once

#include "messagebus/analytics/tracker.h"

#include <memory>
#include <optional>

namespace Tavin::Analytics::v1 {

class CEvent : public internal::CFluentTracker<CEvent> {
 public:
  CEvent() : CFluentTracker(u"event") {}

  void track() override { CTracker::track(); }
  void setDimension(const std::u16string& key, const std::u16string& value) override {
    CTracker::setDimension(key, value);
  }
  virtual CEvent& setCategory(const std::u16string& value) { return Add(u"Event.Category", value); }
  virtual CEvent& setCategory(const char* value) { return Add("Event.Category", value); }
  virtual CEvent& setAction(const std::u16string& value) { return Add(u"Event.Action", value); }
  virtual CEvent& setAction(const char* value) { return Add("Event.Action", value); }
  virtual CEvent& setLabel(const std::u16string& value) { return Add(u"Event.Label", value); }
  virtual CEvent& setLabel(const char* value) { return Add("Event.Label", value); }
  // The value as unsigned decimal text.
  virtual CEvent& setValue(std::uint32_t value);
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

class CEvent : public internal::CFluentTracker<CEvent> {
 public:
  CEvent() : CFluentTracker(u"event") {}

  void track() override { CTracker::track(); }
  void setDimension(const std::u16string& key, const std::u16string& value) override {
    CTracker::setDimension(key, value);
  }
  virtual CEvent& setCategory(const std::u16string& value) { return Add(u"Event.Category", value); }
  virtual CEvent& setCategory(const char* value) { return Add("Event.Category", value); }
  virtual CEvent& setAction(const std::u16string& value) { return Add(u"Event.Action", value); }
  virtual CEvent& setAction(const char* value) { return Add("Event.Action", value); }
  virtual CEvent& setLabel(const std::u16string& value) { return Add(u"Event.Label", value); }
  virtual CEvent& setLabel(const char* value) { return Add("Event.Label", value); }
  // The value as unsigned decimal text.
  virtual CEvent& setValue(std::uint32_t value);
};

// A new event carrying "UniqueIdentifier" = `name`.
std::unique_ptr<CEvent> CreateEvent(const std::u16string& name);

}  // namespace Tavin::Analytics::v2
