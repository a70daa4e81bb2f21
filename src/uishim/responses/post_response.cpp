// Publishing a response of the facade on the message bus, as the message-bus settings
// module would: source "PtxModule", the compact JSON text as payload. Failures are only
// logged.
#include "messagebus/client/message.h"
#include "messagebus/client/message_bus_client.h"
#include "shared/logging/logging.h"
#include "uishim/facade/firewall_settings.h"
#include "uishim/json/response.h"

namespace uishim {

void CFirewallSettings::postResponse(Tavin::Response& response) {
  constexpr char16_t kFunction[] = u"CFirewallSettings::postResponse";
  const auto bus = Tavin::MessageBusClient::getInstance();
  const std::u16string payload = response.serialize();
  const auto message = Tavin::createMessage(response.name(), u"PtxModule", payload);
  if (bus && message && bus->publish(message) == 0) {
    ETW_LOG(1, kLog, kFunction, u"Message published. Name: \"%s\", data: \"%s\"", message->name().c_str(),
            message->payload().c_str());
    return;
  }
  ETW_LOG(4, kLog, kFunction, u"Failed to publish message. Name: \"%s\", data: \"%s\"", response.name().c_str(),
          payload.c_str());
}

}  // namespace uishim
