// One telemetry record and its tracker: the caller's text dimensions (each key once),
// completed with the library's private dimensions ("__" keys) and sent through a
// transport when tracked. Telemetry is best effort: nothing is queued, retried or
// reported back.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <unordered_map>

namespace Tavin::Analytics {

// Keys the library keeps for itself: at least 2 characters, beginning "__".
bool IsReservedKey(const char16_t* name);

namespace internal {

class CTracker {
 public:
  // The record: tracker type ("event" or "screen") and dimensions.
  class _Impl {
   public:
    explicit _Impl(std::u16string type) : type(std::move(type)) {}
    std::u16string type;
    std::unordered_map<std::u16string, std::u16string> dimensions;
  };

  explicit CTracker(const char16_t* type);
  virtual ~CTracker();
  CTracker(const CTracker&) = delete;
  CTracker& operator=(const CTracker&) = delete;

  // Completes the record with the private dimensions and sends it (no result).
  virtual void track();
  // Nothing for an empty key; else inserts the key or replaces its value.
  virtual void setDimension(const std::u16string& key, const std::u16string& value);

  const _Impl& record() const { return *m_impl; }

 private:
  std::unique_ptr<_Impl> m_impl;
};

// The checked adds of a concrete tracker; both forms return the tracker so calls chain.
template <class Tracker>
class CFluentTracker : public CTracker {
 public:
  using CTracker::CTracker;

  // Refuses (logging a warning) a reserved key.
  Tracker& Add(const std::u16string& name, const std::u16string& value) {
    if (IsReservedKey(name.c_str())) {
      RefuseReserved(name, value);
    } else {
      setDimension(name, value);
    }
    return static_cast<Tracker&>(*this);
  }
  // A null name is refused (logged); a null value is empty text.
  Tracker& Add(const char* name, const char* value) {
    if (name == nullptr) {
      RefuseNullName();
      return static_cast<Tracker&>(*this);
    }
    return Add(Widen(name), Widen(value != nullptr ? value : ""));
  }

 protected:
  static std::u16string Widen(const char* text);
  static void RefuseReserved(const std::u16string& name, const std::u16string& value);
  static void RefuseNullName();
};

// The shared parts of every CFluentTracker.
std::u16string WidenAnalyticsText(const char* text);
void LogReservedKeyRefused(const std::u16string& name, const std::u16string& value);
void LogNullNameRefused();

template <class Tracker>
std::u16string CFluentTracker<Tracker>::Widen(const char* text) {
  return WidenAnalyticsText(text);
}
template <class Tracker>
void CFluentTracker<Tracker>::RefuseReserved(const std::u16string& name, const std::u16string& value) {
  LogReservedKeyRefused(name, value);
}
template <class Tracker>
void CFluentTracker<Tracker>::RefuseNullName() {
  LogNullNameRefused();
}

}  // namespace internal
}  // namespace Tavin::Analytics
