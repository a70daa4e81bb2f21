/*
 * Turns alert requests into bus requests and turns replies into alert states. Every request goes
 * through Request, which fails at once when there is no bus. Every reply goes through
 * ReplyMessage, which drops any reply that the alert manager did not send. showAlert creates the
 * Alert before sending, so its state subscriptions are already in place. It then sets the state
 * from the reply or, when no reply came, from the state messages that arrive within the time-out.
 */
#include "alert/client/alert_manager_client.h"

#include "alert/client/message_sender.h"
#include "alert/documents/alert_telemetry.h"
#include "messagebus/client/message.h"
#include "messagebus/client/message_bus_client.h"
#include "messagebus/client/module_status.h"
#include "shared/logging/logging.h"

#include <charconv>

namespace JOV {
namespace {

constexpr char16_t kUnit[] = u"AlertManagerClient";

// The reply's message once it came in time from the alert manager; null otherwise (a reply
// of another sender is invalid).
std::shared_ptr<Tavin::Message> ReplyMessage(const std::shared_ptr<Tavin::Reply>& reply, DWORD* status,
                                             const char16_t* function) {
  *status = reply ? reply->getStatus() : Tavin::kReplyInvalid;
  // Only a received reply has a message. A timed-out or missing reply leaves null, and the status
  // is kept for the caller's log.
  auto message = *status == Tavin::kReplyReceived ? reply->getMessage() : nullptr;
  // A reply from another sender is treated as no reply at all, and its status becomes invalid as
  // well.
  if (message && !FromAlertManager(*message, function)) {
    *status = Tavin::kReplyInvalid;
    message.reset();
  }
  return message;
}

}  // namespace

AlertManagerClient::AlertManagerClient(std::shared_ptr<Tavin::MessageBus> bus) : m_bus(std::move(bus)) {
  // Falls back to the process's bus client. That can also be null, and Request then reports it as
  // an invalid handle.
  if (!m_bus) m_bus = Tavin::MessageBusClient::getInstance();
}

AlertManagerClient::~AlertManagerClient() = default;

DWORD AlertManagerClient::Request(const std::u16string& name, const std::u16string& payload,
                                  std::shared_ptr<Tavin::Reply>& reply, DWORD timeout) {
  if (!m_bus) return Tavin::MODULE_STATUS_INVALID_HANDLE;
  const auto message = Tavin::createMessage(name, u"", payload);
  if (!message) return Tavin::MODULE_STATUS_NO_MEMORY;
  return m_bus->request(message, reply, timeout);
}

std::shared_ptr<Tavin::Message> AlertManagerClient::Ask(const std::u16string& name, const char16_t* function,
                                                        const char16_t* notSent, const char16_t* noReply) {
  std::shared_ptr<Tavin::Reply> reply;
  // Always uses the fixed 30000 ms time-out, not m_requestTimeout.
  if (Request(name, u"", reply, kRequestTimeout) != Tavin::MODULE_STATUS_SUCCESS) {
    ETW_LOG(4, kUnit, function, u"%s", notSent);
    return nullptr;
  }
  DWORD status = 0;
  auto answer = ReplyMessage(reply, &status, function);
  if (!answer) ETW_LOG(4, kUnit, function, u"%s", noReply);
  return answer;
}

bool AlertManagerClient::requestInstance(std::u16string& instanceId) {
  const auto answer = Ask(u"AlertManager.Alert.GetId", u"JOV::AlertManagerClient::requestInstance",
                          u"Failed to request an instance id for the alert.",
                          u"Failed to get response to get instance id request.");
  if (!answer) return false;
  // The payload is taken as the id without any check, so an empty payload still counts as success.
  instanceId = answer->payload();
  return true;
}

void AlertManagerClient::showAlert(std::shared_ptr<Alert>& alert, const std::u16string& instanceId,
                                   const AlertInfo& info, DWORD timeout) {
  SendAlertManagerRequestEvent(info);
  // Created before the request is sent, so its subscriptions exist before the manager can publish
  // this instance's state messages. The caller gets this alert even when the request fails.
  alert = std::make_shared<Alert>(m_bus, instanceId, info);
  std::shared_ptr<Tavin::Reply> reply;
  const DWORD sent = Request(u"AlertManager.Alert.Show." + info.id + u"." + instanceId, info.toJson(), reply, timeout);
  if (sent != Tavin::MODULE_STATUS_SUCCESS) {
    ETW_LOG(4, kUnit, u"JOV::AlertManagerClient::showAlert",
            u"Failed to publish the request for showAlertMessage. Status: %ls.", Tavin::ModuleStatusName(sent));
    alert->setState(kAlertFailed);
    return;
  }
  ETW_LOG(1, kUnit, u"JOV::AlertManagerClient::showAlert", u"showAlertMessage requested with status: %s",
          u"Success");
  DWORD status = 0;
  const auto answer = ReplyMessage(reply, &status, u"JOV::AlertManagerClient::showAlert");
  if (!answer) {
    ETW_LOG(2, kUnit, u"JOV::AlertManagerClient::showAlert",
            u"Failed to retrieve a reply from showAlertStatus. Reply status: %d. Will try to wait for alert status "
            u"change",
            static_cast<int>(status));
    // waitForState returns early only on a final state. If a state message has already moved the
    // alert to Queued or Shown, that state is kept; only an alert still New after the wait is
    // Failed. Example: with a timeout of 5000, a ".Shown." message at 1 s makes this wait the full
    // 5 s and leaves the alert Shown.
    if (alert->waitForState(timeout) == kAlertNew) {
      ETW_LOG(4, kUnit, u"JOV::AlertManagerClient::showAlert",
              u"Failed to recieve alert status change. Returning an error. Alert id: %s", info.id.c_str());
      alert->setState(kAlertFailed);
    }
    return;
  }
  const std::u16string prefix = u"AlertManager.Alert." + info.id;
  // The reply's name is compared whole: the prefix plus ".Queued." with nothing after it, whereas
  // the state messages end in the instance id. Any other name, a Shown reply included, fails the
  // alert. setState still keeps a greater or final state that the subscriptions already set.
  if (answer->name() == prefix + u".Queued.") {
    alert->setState(kAlertQueued);
  } else if (answer->name() == prefix + u".Suppressed.") {
    alert->setState(kAlertSuppressed);
  } else {
    ETW_LOG(4, kUnit, u"JOV::AlertManagerClient::showAlert", u"Invalid message name received.");
    alert->setState(kAlertFailed);
  }
}

void AlertManagerClient::showAlert(std::shared_ptr<Alert>& alert, AlertInfo& info, DWORD timeout) {
  std::u16string instanceId;
  if (!requestInstance(instanceId)) {
    // When there is no id, nothing is sent and the caller's pointer is emptied; this is how this
    // overload reports failure.
    alert.reset();
    return;
  }
  // Stored before showing, so the caller's info holds the id that the Show request uses.
  info.instanceId = instanceId;
  showAlert(alert, instanceId, info, timeout);
}

bool AlertManagerClient::deleteAlert(const std::shared_ptr<Alert>& alert) {
  if (!alert) {
    ETW_LOG(4, kUnit, u"JOV::AlertManagerClient::deleteAlert", u"Invalid alert pointer passed to delete the alert");
    return false;
  }
  const AlertInfo& info = alert->info();
  // A second alert for the same instance receives the delete outcome and leaves the caller's alert
  // as it was. Its own aliases keep its subscriptions apart from those of the caller's alert.
  const auto deleting = std::make_shared<Alert>(m_bus, alert->instanceId(), info);
  std::shared_ptr<Tavin::Reply> reply;
  const DWORD sent =
      Request(u"AlertManager.Alert.Delete." + info.instanceId, info.toJson(), reply, m_requestTimeout);
  if (sent != Tavin::MODULE_STATUS_SUCCESS) {
    ETW_LOG(4, kUnit, u"JOV::AlertManagerClient::deleteAlert",
            u"Failed to publish the request for DeleteAlertMessage. Status: %ls.", Tavin::ModuleStatusName(sent));
    alert->setState(kAlertFailed);
    return false;
  }
  ETW_LOG(1, kUnit, u"JOV::AlertManagerClient::deleteAlert", u"deleteAlert requested with status: %s", u"Success");
  DWORD status = 0;
  const auto answer = ReplyMessage(reply, &status, u"JOV::AlertManagerClient::deleteAlert");
  // Unlike showAlert, a missing reply returns false at once, without waiting for any state
  // message.
  if (!answer) {
    ETW_LOG(2, kUnit, u"JOV::AlertManagerClient::deleteAlert",
            u"Failed to retrieve a reply from deleteAlert. Reply status: %d.", static_cast<int>(status));
    return false;
  }
  // Delete replies have an empty kind (two dots after "Alert") and end in the instance id. Both
  // Deleted and NotFound count as success.
  if (answer->name() == u"AlertManager.Alert..Deleted." + info.instanceId) {
    deleting->setState(kAlertDeleted);
    return true;
  }
  if (answer->name() == u"AlertManager.Alert..NotFound." + info.instanceId) {
    deleting->setState(kAlertNotFound);
    return true;
  }
  ETW_LOG(4, kUnit, u"JOV::AlertManagerClient::deleteAlert", u"Invalid message name received.");
  deleting->setState(kAlertFailed);
  return false;
}

bool AlertManagerClient::queueStatus() {
  const auto answer = Ask(u"AlertManager.Queue.GetStatus", u"JOV::AlertManagerClient::queueStatus",
                          u"Failed to request an QueueStatus from AM.",
                          u"Failed to get response from AM for QueueStatus.");
  if (!answer) return false;
  // A payload that is no decimal number, or one out of range, counts as an empty queue.
  const std::u16string& payload = answer->payload();
  // Each UTF-16 unit is narrowed to one char, which keeps ASCII digits intact. Example: "3" gives
  // 3 and true, while "0", "" and "12a" all give false.
  std::string digits(payload.begin(), payload.end());
  DWORD count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  return error == std::errc() && end == digits.data() + digits.size() && count != 0;
}

}  // namespace JOV
