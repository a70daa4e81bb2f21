// A transport a test puts first in the process's override list to see every finished
// telemetry record (as sorted dimensions) instead of sending it.
#pragma once

#include "messagebus/analytics/connector.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace analytics_test {

using Dimensions = std::map<std::u16string, std::u16string>;

// Keeps every record sent through it.
class RecordingTransport : public Tavin::Analytics::internal::CBaseTransport {
 public:
  RecordingTransport() : CBaseTransport(u"Recording", 7) {}
  bool open() override { return true; }
  bool send(const Tavin::Analytics::internal::CTracker::_Impl& record) override {
    std::lock_guard guard(lock_);
    sent_.emplace_back(record.dimensions.begin(), record.dimensions.end());
    return true;
  }
  void close() override {}
  std::vector<Dimensions> Sent() const {
    std::lock_guard guard(lock_);
    return sent_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<Dimensions> sent_;
};

// While it lives, records go to its transport (the first of the override list).
class ScopedRecordingTransport {
 public:
  ScopedRecordingTransport() { Tavin::Analytics::SetOverrideTransports({transport_}); }
  ~ScopedRecordingTransport() { Tavin::Analytics::SetOverrideTransports({}); }
  ScopedRecordingTransport(const ScopedRecordingTransport&) = delete;
  ScopedRecordingTransport& operator=(const ScopedRecordingTransport&) = delete;

  std::vector<Dimensions> Sent() const { return transport_->Sent(); }
  // The records of the event `name` ("UniqueIdentifier"), oldest first.
  std::vector<Dimensions> Named(const std::u16string& name) const {
    std::vector<Dimensions> named;
    for (auto& record : Sent())
      if (record.count(u"UniqueIdentifier") != 0 && record.at(u"UniqueIdentifier") == name) named.push_back(record);
    return named;
  }

 private:
  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
};

}  // namespace analytics_test
