// An owner of a sharing transport for the tests: it records every event the transport
// reports, destroys clients when they become disposable, and answers as a test tells it.
#pragma once

#include <ptxtest/patience.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "reputation/sdk/sharing/sq_ipc_transport.h"

namespace sharingtest {

// One recorded callback; only the fields that belong to its type are filled, the others keep their
// defaults, such as a null client and `destroyed` of -1.
struct TransportEvent {
  std::uint32_t type = 0;
  std::uint32_t status = 0;
  std::uint32_t state = 0;
  std::uint32_t errorRecorded = 0;
  sq_ipc_transport_client* client = nullptr;
  std::string bytes;        // read, or written
  std::uint32_t length = 0; // of a read or a write
  std::uint32_t reason = 0;
  std::uint32_t stopValue = 0;
  int destroyed = -1;  // what destroying the disposable client answered
};

class TransportRecorder {
 public:
  using Events = std::vector<TransportEvent>;

  // The value the callback returns for the first event of `type` (0 for all others).
  void AnswerOnce(std::uint32_t type, std::uint32_t value) {
    // Only one answer waits at a time; a second call replaces the first.
    std::lock_guard guard(lock_);
    answerType_ = type;
    answerValue_ = value;
  }

  // Starts from the library's defaults and sends every event to Callback with this recorder as
  // user data, so the recorder has to outlive the transport.
  sq_ipc_transport_config Config(const sq_ipc_registry_location* location = nullptr, std::uint32_t instances = 0,
                                 const void* security = nullptr) {
    sq_ipc_transport_config config{};
    sq_ipc_transport_config_set_defaults(&config);
    config.registry_location = location;
    config.max_instances = instances;
    config.pipe_security = security;
    config.callback = Callback;
    config.user_data = this;
    return config;
  }

  // Returns a copy made under the lock, so a caller can scan it while the transport keeps calling
  // back.
  Events Take() {
    std::lock_guard guard(lock_);
    return events_;
  }
  // The events about one client, in order.
  Events Of(sq_ipc_transport_client* client) {
    Events of;
    for (const TransportEvent& event : Take())
      if (event.client == client) of.push_back(event);
    return of;
  }
  // Whether the events come to hold what `done` asks within the patience.
  bool WaitFor(const std::function<bool(const Events&)>& done) {
    std::unique_lock guard(lock_);
    // `done` runs with the lock held and is checked again on each notification; it must not call
    // Take, which would lock the same mutex again. False means the patience ran out.
    return changed_.wait_for(guard, ptxtest::kPatience, [&] { return done(events_); });
  }
  bool WaitForCount(std::uint32_t type, std::size_t count) {
    return WaitFor([&](const Events& events) { return Count(events, type) >= count; });
  }
  static std::size_t Count(const Events& events, std::uint32_t type) {
    std::size_t n = 0;
    for (const TransportEvent& event : events) n += event.type == type ? 1 : 0;
    return n;
  }
  // The client of the n-th (from 0) connected event.
  sq_ipc_transport_client* Connected(std::size_t n) {
    std::size_t seen = 0;
    for (const TransportEvent& event : Take())
      if (event.type == SQ_IPC_TRANSPORT_EVENT_CLIENT_CONNECTED && seen++ == n) return event.client;
    return nullptr;
  }

 private:
  // Fills the event without the lock, then under it takes the pending answer, appends the event
  // and wakes WaitFor.
  static std::uint32_t Callback(sq_ipc_transport_context* context, std::uint32_t type, std::uint32_t status,
                                sq_ipc_transport_callback_data* data, void* user) {
    auto& self = *static_cast<TransportRecorder*>(user);
    TransportEvent event;
    event.type = type;
    event.status = status;
    event.state = data->state;
    event.errorRecorded = data->error_recorded;
    switch (type) {
      case SQ_IPC_TRANSPORT_EVENT_CLIENT_CONNECTED:
        event.client = static_cast<sq_ipc_transport_callback_datatype_client_connected*>(data->data)->client;
        break;
      case SQ_IPC_TRANSPORT_EVENT_CLIENT_DISCONNECTED: {
        auto* record = static_cast<sq_ipc_transport_callback_datatype_client_disconnected*>(data->data);
        event.client = record->client;
        event.reason = record->reason;
        break;
      }
      case SQ_IPC_TRANSPORT_EVENT_CLIENT_DISPOSABLE:
        event.client = static_cast<sq_ipc_transport_callback_datatype_client_disposable*>(data->data)->client;
        // A disposable client is destroyed from inside the callback, and what the destroy call
        // answered is kept for the test to check.
        event.destroyed = sq_ipc_transport_destroy_client(context, event.client);
        break;
      case SQ_IPC_TRANSPORT_EVENT_READ: {
        auto* record = static_cast<sq_ipc_transport_callback_datatype_read*>(data->data);
        event.client = record->client;
        // The bytes are copied into the event, so they stay readable after the callback has
        // returned.
        event.bytes.assign(reinterpret_cast<const char*>(record->bytes), record->length);
        event.length = record->length;
        break;
      }
      case SQ_IPC_TRANSPORT_EVENT_WRITE: {
        auto* record = static_cast<sq_ipc_transport_callback_datatype_write*>(data->data);
        event.client = record->client;
        event.bytes.assign(reinterpret_cast<const char*>(record->bytes), record->length);
        event.length = record->length;
        break;
      }
      case SQ_IPC_TRANSPORT_EVENT_STOPPED:
        event.stopValue = static_cast<sq_ipc_transport_callback_datatype_stopped*>(data->data)->stop_value;
        break;
      default: break;
    }
    std::lock_guard guard(self.lock_);
    std::uint32_t answer = 0;
    if (self.answerType_ == type) {
      answer = self.answerValue_;
      // Resetting the type to 0 makes the answer apply to the first matching event only.
      self.answerType_ = 0;
    }
    self.events_.push_back(std::move(event));
    self.changed_.notify_all();
    return answer;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  Events events_;
  std::uint32_t answerType_ = 0;
  std::uint32_t answerValue_ = 0;
};

}  // namespace sharingtest
