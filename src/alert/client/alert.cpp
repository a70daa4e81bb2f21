/*
 * Tracks one alert's progress on the client side. The constructor subscribes on the message bus to
 * the alert manager's state messages for this alert and to the bus's reconnect message. Their
 * handlers move a shared StateBox forward, and callers read it or wait on it. The handlers hold
 * the box only weakly, so a message arriving after the Alert is gone does nothing. The destructor
 * unsubscribes every alias taken.
 */
#include "alert/client/alert.h"

#include "alert/client/message_sender.h"

#include "messagebus/client/message_bus_client.h"
#include "messagebus/paths/perf_timer.h"
#include "shared/logging/logging.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace JOV {
namespace {

// A real-time wait never longer than this, so that the platform clock is looked at again.
constexpr std::uint64_t kAlertLookAgainMilliseconds = 10;

// A process-wide counter, starting at 1, gives each Alert a distinct alias suffix. Two Alerts with
// the same alert id and instance therefore hold separate subscriptions.
std::u16string AlertAliasNumber() {
  static std::atomic<std::uint64_t> next{1};
  const std::string number = std::to_string(next++);
  return std::u16string(number.begin(), number.end());
}

}  // namespace

bool IsFinalAlertState(LONG state) {
  return state == kAlertSuppressed || state == kAlertDismissed || state == kAlertFailed;
}

// States only move forward. A change applies when the current state is not final and `next` is
// greater. A lower or equal state, or any change after Suppressed, Dismissed or Failed, is logged
// and ignored. `next` becomes -1 to mark an applied change, so waiters are notified after the lock
// is released.
void Alert::StateBox::Change(LONG next) {
  {
    std::lock_guard guard(lock);
    if (!IsFinalAlertState(state) && next > state) {
      state = next;
      next = -1;
    }
  }
  if (next == -1) {
    changed.notify_all();
    return;
  }
  ETW_LOG(2, u"Alert", u"JOV::Alert::setState", u"Attempt to make invalid state transition was ignored.");
}

// Sets Failed unless a final state was already reached, whatever the current state's order
// relative to Failed.
void Alert::StateBox::FailIfOpen() {
  {
    std::lock_guard guard(lock);
    if (IsFinalAlertState(state)) return;
    state = kAlertFailed;
  }
  changed.notify_all();
}

Alert::Alert(std::shared_ptr<Tavin::MessageBus> bus, std::u16string instanceId, const AlertInfo& info)
    : m_bus(std::move(bus)), m_instanceId(std::move(instanceId)), m_info(info), m_box(std::make_shared<StateBox>()) {
  if (!m_bus) m_bus = Tavin::MessageBusClient::getInstance();
  // Without any bus client, no subscription is made, and the state changes only through setState.
  if (!m_bus) return;
  static constexpr struct {
    const char16_t* suffix;
    LONG state;
  } kStateMessages[] = {{u".Queued.", kAlertQueued},
                        {u".Shown.", kAlertShown},
                        {u".Suppressed.", kAlertSuppressed},
                        {u".Dismissed.", kAlertDismissed},
                        {u".Failed.", kAlertFailed}};
  const std::u16string identity = u"#" + AlertAliasNumber();
  for (const auto& message : kStateMessages) {
    // For example, alert id "X" and instance "7" give "AlertManager.Alert.X.Shown.7", and the
    // alias adds "#" plus this Alert's number.
    const std::u16string name = u"AlertManager.Alert." + m_info.id + message.suffix + m_instanceId;
    std::u16string alias = name + identity;
    const std::weak_ptr<StateBox> box = m_box;
    const LONG state = message.state;
    m_bus->subscribe(name, alias, [box, state](std::shared_ptr<Tavin::Message> message) -> DWORD {
      // Messages that FromAlertManager rejects are ignored, and the state stays as it is.
      if (!FromAlertManager(*message, u"JOV::Alert::setState")) return 0;
      if (const auto held = box.lock()) held->Change(state);
      return 0;
    });
    m_aliases.push_back(std::move(alias));
  }
  std::u16string alias = kBusReconnectedMessage + identity;
  m_bus->subscribe(kBusReconnectedMessage, alias, [box = std::weak_ptr<StateBox>(m_box)](std::shared_ptr<Tavin::Message> message) -> DWORD {
    if (!FromMessageBus(*message, u"JOV::Alert::setState")) return 0;
    if (const auto held = box.lock()) held->FailIfOpen();
    return 0;
  });
  m_aliases.push_back(std::move(alias));
}

Alert::~Alert() {
  // When no bus client was found, the alias list is empty, so m_bus is not used.
  for (const std::u16string& alias : m_aliases) m_bus->unsubscribe(alias);
}

void Alert::setState(LONG state) { m_box->Change(state); }

LONG Alert::state() const {
  std::lock_guard guard(m_box->lock);
  return m_box->state;
}

LONG Alert::waitForState(std::int64_t milliseconds) {
  std::unique_lock lock(m_box->lock);
  // A zero or negative time returns the current state without waiting.
  if (milliseconds <= 0) return m_box->state;
  const std::uint64_t deadline = Tavin::internal::UnbiasedMilliseconds() + static_cast<std::uint64_t>(milliseconds);
  while (!IsFinalAlertState(m_box->state)) {
    const std::uint64_t now = Tavin::internal::UnbiasedMilliseconds();
    if (now >= deadline) break;
    // Each wait lasts at most 10 ms, so the deadline is checked against the platform clock. A 25
    // ms wait runs as waits of 10, 10 and 5 ms unless a final state arrives first. On timeout, the
    // returned state may not be final.
    m_box->changed.wait_for(lock, std::chrono::milliseconds(std::min(deadline - now, kAlertLookAgainMilliseconds)));
  }
  return m_box->state;
}

}  // namespace JOV
