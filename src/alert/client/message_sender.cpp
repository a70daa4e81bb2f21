/*
 * Wraps Tavin::TakenFrom with this program's unit name and a description of the expected sender.
 * AlertManagerOnly builds a filtering subscriber from FromAlertManager.
 */
#include "alert/client/message_sender.h"

#include "messagebus/client/message_sender.h"

namespace JOV {
namespace {

constexpr char16_t kSenderUnit[] = u"AlertManagerClient";

}  // namespace

bool FromAlertManager(const Tavin::Message& message, const char16_t* function) {
  return Tavin::TakenFrom(message, Tavin::BusStamp::kAlertManager, kSenderUnit, function, u"the alert manager's");
}

bool FromMessageBus(const Tavin::Message& message, const char16_t* function) {
  return Tavin::TakenFrom(message, Tavin::BusStamp::kNoProgram, kSenderUnit, function, u"the bus's own");
}

Tavin::Subscriber AlertManagerOnly(Tavin::Subscriber handler, std::u16string function) {
  return [handler = std::move(handler), function = std::move(function)](std::shared_ptr<Tavin::Message> message) {
    // Returned to the bus in place of the handler's result when the sender check fails. The
    // handler never receives the message.
    constexpr DWORD kRefused = 0x80000002;
    return FromAlertManager(*message, function.c_str()) ? handler(std::move(message)) : kRefused;
  };
}

}  // namespace JOV
