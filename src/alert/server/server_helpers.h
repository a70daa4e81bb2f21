// Small helpers the alert server's methods share: numbers from the localisation library,
// the program name of the notices, the OEM switches of the notices, and the answer
// subscription that ends with the call.
#pragma once

#include "messagebus/client/message.h"
#include "messagebus/client/message_bus.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// The option "do not show this alert again" of the notices and the network alert.
inline constexpr UINT kDontShowAgainText = 2107;

// The localised text `id`; empty for id 0.
std::u16string AlertText(UINT id);

// "Core.Firewall." + word + "." + instance: the name of an answer message.
std::u16string AnswerMessageName(std::u16string_view word, const std::u16string& instance);

// The localised text `id` read as a decimal number; 0 when it is none.
DWORD LocalizedNumber(UINT id);

// The program's name for the notices: the description (else product name) of its
// version resource, read here, else as the firewall service reads it, else the path.
std::u16string NoticeProgramName(const std::u16string& path);

// An OEM setting (configuration category 115) as a number, logged under `name`
// ("HVFW_OEM_SUPPRESS_SOLVIQUE_ALERT"); 0 when it cannot be read.
LONG ReadOemSwitch(LONG propertyId, const char16_t* name, const char16_t* function);

// A subscription to one answer message for the length of a call: made by the
// constructor, removed by the destructor, after which the handler is never run again
// (a late answer finds it inert).
class CallAnswerSubscription {
 public:
  using Handler = std::function<DWORD(const std::shared_ptr<Tavin::Message>&)>;

  // Logs "<method>: successfully subscribed to message '%s'" or the failure.
  CallAnswerSubscription(std::shared_ptr<Tavin::MessageBus> bus, const std::u16string& name, Handler handler,
                         const char16_t* method, const char16_t* function);
  ~CallAnswerSubscription();
  CallAnswerSubscription(const CallAnswerSubscription&) = delete;
  CallAnswerSubscription& operator=(const CallAnswerSubscription&) = delete;

  bool Subscribed() const { return m_subscribed; }

 private:
  struct State {
    std::mutex lock;
    bool live = true;  // guarded by lock
    Handler handler;
  };
  std::shared_ptr<Tavin::MessageBus> m_bus;
  std::shared_ptr<State> m_state;
  std::u16string m_alias;
  bool m_subscribed = false;
};
