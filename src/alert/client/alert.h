// JOV::Alert: one alert shown through the suite's alert manager, following its state
// through the state messages the manager publishes ("AlertManager.Alert." + kind +
// ".Queued." / ".Shown." / ".Suppressed." / ".Dismissed." / ".Failed." + instance id).
// States only grow, and nothing leaves a final one (Suppressed, Dismissed, Failed).
//
// Its five subscriptions hold the alert's state weakly, so the alert ends with its last
// holder and its destructor removes them. They are made under aliases of this alert's
// own (the message name and a number no other alert of the process has), so that a
// second alert of the same instance removes only its own subscriptions.
//
// The manager keeps its queue in memory only: when the bus client reports that it had to
// connect again ("MessageBus.Reconnected"), an alert that has not ended is Failed, so
// nobody waits for an end that cannot come.
#pragma once

#include "alert/documents/alert_info.h"
#include "messagebus/client/message_bus.h"

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace JOV {

inline constexpr LONG kAlertNew = 0;
inline constexpr LONG kAlertQueued = 1;
inline constexpr LONG kAlertShown = 2;
inline constexpr LONG kAlertSuppressed = 3;
inline constexpr LONG kAlertDismissed = 4;
inline constexpr LONG kAlertFailed = 5;
inline constexpr LONG kAlertDeleted = 6;
inline constexpr LONG kAlertNotFound = 7;

// What the bus client delivers once it is connected again.
inline constexpr char16_t kBusReconnectedMessage[] = u"MessageBus.Reconnected";

// Whether nothing follows the state.
bool IsFinalAlertState(LONG state);

class Alert {
 public:
  // Subscribes to the five state messages. Without a bus (none given and none to be
  // had) the alert has no subscriptions.
  Alert(std::shared_ptr<Tavin::MessageBus> bus, std::u16string instanceId, const AlertInfo& info);
  virtual ~Alert();
  Alert(const Alert&) = delete;
  Alert& operator=(const Alert&) = delete;

  // Stores a greater state unless the current one is final (logged as ignored otherwise)
  // and wakes the waiters.
  void setState(LONG state);
  // Waits on the platform clock until the state is final or `milliseconds` have passed
  // (0 or less: no wait); the state then.
  LONG waitForState(std::int64_t milliseconds);
  LONG state() const;

  const std::u16string& instanceId() const { return m_instanceId; }
  const AlertInfo& info() const { return m_info; }
  bool hasBus() const { return m_bus != nullptr; }

 private:
  // What the subscriptions reach, held weakly by them.
  struct StateBox {
    void Change(LONG next);
    void FailIfOpen();

    std::mutex lock;
    std::condition_variable changed;
    LONG state = kAlertNew;
  };

  std::shared_ptr<Tavin::MessageBus> m_bus;
  std::u16string m_instanceId;
  AlertInfo m_info;
  std::shared_ptr<StateBox> m_box;
  std::vector<std::u16string> m_aliases;
};

}  // namespace JOV
