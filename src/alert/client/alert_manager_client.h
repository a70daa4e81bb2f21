// JOV::AlertManagerClient: the alert program's client of the suite's alert manager on the
// message bus. It asks for instance ids, shows and deletes alerts and asks for the queue
// status; every request waits on the platform clock. Without a bus client (none given
// and none to be had) every request answers false and every alert shown is Failed.
#pragma once

#include "alert/client/alert.h"
#include "alert/documents/alert_info.h"
#include "messagebus/client/message_bus.h"

#include <windows.h>

#include <memory>
#include <string>

namespace JOV {

class AlertManagerClient {
 public:
  static constexpr DWORD kRequestTimeout = 30000;

  explicit AlertManagerClient(std::shared_ptr<Tavin::MessageBus> bus);
  virtual ~AlertManagerClient();

  virtual bool requestInstance(std::u16string& instanceId);
  // `alert` is the alert of the request: Queued or Suppressed after the manager's reply,
  // Failed when the request fails.
  virtual void showAlert(std::shared_ptr<Alert>& alert, const std::u16string& instanceId, const AlertInfo& info,
                         DWORD timeout);
  // Asks for an instance id first and puts it into `info`; `alert` is empty when there is
  // none.
  virtual void showAlert(std::shared_ptr<Alert>& alert, AlertInfo& info, DWORD timeout);
  // True when the manager answers Deleted or NotFound; the given alert's state is kept.
  virtual bool deleteAlert(const std::shared_ptr<Alert>& alert);
  // Whether the manager's queue holds alerts.
  virtual bool queueStatus();

 private:
  // Sends a request made of `name` and `payload` from this module; the bus status.
  DWORD Request(const std::u16string& name, const std::u16string& payload, std::shared_ptr<Tavin::Reply>& reply,
                DWORD timeout);
  // A request with an empty payload and the usual time-out; its reply, or null with the
  // failure logged at level 4 (`notSent` or `noReply`).
  std::shared_ptr<Tavin::Message> Ask(const std::u16string& name, const char16_t* function, const char16_t* notSent,
                                      const char16_t* noReply);

  std::shared_ptr<Tavin::MessageBus> m_bus;
  DWORD m_requestTimeout = kRequestTimeout;
};

}  // namespace JOV
