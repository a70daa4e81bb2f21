/*
 * Publishes one message with no payload on the bus and reports success as a bool.
 */
#include "messagebus/telemetry/ptx_message_bus_client.h"

#include "messagebus/client/message.h"
#include "messagebus/client/message_bus_client.h"
#include "shared/logging/logging.h"

bool CPTXMessageBusClient::PublishProtectionStatusChange() {
  constexpr char16_t kFile[] = u"PTXMessageBusClient";
  constexpr char16_t kFunction[] = u"CPTXMessageBusClient::PublishProtectionStatusChange";
  const auto bus = Tavin::MessageBusClient::getInstance();
  if (!bus) {
    ETW_LOG(4, kFile, kFunction, u"Failed creating message bus");
    return false;
  }
  const auto message = Tavin::createMessage(u"Core.Firewall.ProtectionStatusChange", u"PTX", u"");
  // publish answers 0 on success; when no message could be made, a fixed nonzero code is used
  // instead, so the log line has a status to show.
  const DWORD status = message ? bus->publish(message) : 0x80000008u;
  if (!message || status != 0) {
    ETW_LOG(4, kFile, kFunction, u"Failed to publish message. messageBus: %p, message: %p, status: 0x%08X",
            static_cast<const void*>(bus.get()), static_cast<const void*>(message.get()), status);
    return false;
  }
  return true;
}
