/*
 * Provides shared helpers for the alert server: localised texts and numbers, answer-message names,
 * a program's display name, and an OEM switch read through the configuration API. It also provides
 * a bus subscription that lasts only as long as one call. The helpers are independent of one
 * another. CallAnswerSubscription and its bus callback share a State block. The destructor clears
 * that block under its lock, so a message that arrives after teardown runs no handler. A
 * process-wide counter gives each subscription an alias of its own.
 */
#include "alert/server/server_helpers.h"

#include "alert/client/message_sender.h"
#include "idl/ptx_api.h"
#include "shared/logging/logging.h"
#include "shared/os/localized_string.h"
#include "shared/util/api_helper.h"
#include "shared/util/application_info.h"

#include <atlbase.h>

#include <atomic>
#include <string>

namespace {

constexpr char16_t kHelpersUnit[] = u"QarnAlter";
// Nine digits at most keep the value below 1,000,000,000, which fits in a 32-bit DWORD; ten digits
// could go past 4,294,967,295.
constexpr DWORD kMaxDecimalDigits = 9;

// One counter serves every CallAnswerSubscription in the process; being atomic, it gives
// constructors on different threads distinct numbers.
std::atomic<unsigned> g_callAnswerCounter{0};

}  // namespace

std::u16string AlertText(UINT id) { return id != 0 ? LoadLocalizedString(id) : std::u16string(); }

std::u16string AnswerMessageName(std::u16string_view word, const std::u16string& instance) {
  return u"Core.Firewall." + std::u16string(word) + u"." + instance;
}

DWORD LocalizedNumber(UINT id) {
  const std::u16string text = LoadLocalizedString(id);
  // Empty text, overlong text and any non-digit all yield 0, so 0 also stands for unreadable text:
  // "42" gives 42, while "4a" gives 0.
  if (text.empty() || text.size() > kMaxDecimalDigits) return 0;
  DWORD value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + static_cast<DWORD>(c - u'0');
  }
  return value;
}

std::u16string NoticeProgramName(const std::u16string& path) {
  std::u16string name;
  {
    CApplicationInfo local;
    local.Load(path.c_str(), false);
    name = local.GetDescription();
  }
  if (name.empty()) {
    CApplicationInfo assisted(path.c_str(), false);
    name = assisted.GetDescription();
  }
  // The path is the last resort, used when neither lookup yields a description.
  return name.empty() ? path : name;
}

LONG ReadOemSwitch(LONG propertyId, const char16_t* name, const char16_t* function) {
  ATL::CComPtr<IHvConfig> config;
  LONG result = 0;
  HRESULT hr = CAPIHelper::GetApiConfigInterface(HVFWCONFIG_OEM_SETTINGS, &config, &result);
  if (HvApiCallFailed(hr, result) || config == nullptr) {
    ETW_LOG(4, kHelpersUnit, function, u"Failed to get API OEM interface: hr=0x%x hverr=%d", hr, result);
    return 0;
  }
  ATL::CComVariant value;
  hr = config->GetValue(propertyId, &value, &result);
  // The value is converted to a 32-bit integer only after a successful read; a failed conversion
  // then takes the same failure check and log.
  if (!HvApiCallFailed(hr, result)) hr = value.ChangeType(VT_I4);
  if (HvApiCallFailed(hr, result)) {
    ETW_LOG(4, kHelpersUnit, function, u"Failed to get value %s from API: hr=0x%x hverr=%d", name, hr, result);
    return 0;
  }
  ETW_LOG(1, kHelpersUnit, function, u"API OEM interface returned %d for %s", value.lVal, name);
  return value.lVal;
}

CallAnswerSubscription::CallAnswerSubscription(std::shared_ptr<Tavin::MessageBus> bus, const std::u16string& name,
                                               Handler handler, const char16_t* method, const char16_t* function)
    : m_bus(std::move(bus)), m_state(std::make_shared<State>()) {
  m_state->handler = std::move(handler);
  // Pre-increment makes the first alias end in "#call1". The destructor unsubscribes by alias, so
  // two subscriptions to the same message name never remove each other.
  const std::string number = std::to_string(++g_callAnswerCounter);
  m_alias = name + u"#call" + std::u16string(number.begin(), number.end());
  // The callback captures this shared copy rather than the object, so the state it reads stays
  // alive even after the subscription is gone.
  const std::shared_ptr<State> state = m_state;
  // Another program's answer is refused before it touches the alert.
  const DWORD status = m_bus->subscribe(name, m_alias,
                                        JOV::AlertManagerOnly(
                                            [state](std::shared_ptr<Tavin::Message> message) -> DWORD {
                                              // The handler runs under the lock, so the
                                              // destructor's reset waits for a running handler to
                                              // finish; after the reset, live is false and the
                                              // callback returns 0.
                                              std::lock_guard guard(state->lock);
                                              return state->live ? state->handler(message) : 0;
                                            },
                                            function));
  m_subscribed = status == 0;
  if (m_subscribed) {
    ETW_LOG(1, kHelpersUnit, function, u"%s: successfully subscribed to message '%s'", method, name.c_str());
  } else {
    ETW_LOG(4, kHelpersUnit, function, u"%s: failed to subscribe to message '%s', error code is: %d", method,
            name.c_str(), status);
  }
}

CallAnswerSubscription::~CallAnswerSubscription() {
  // Unsubscribing happens only when subscribe returned 0; clearing live afterwards also covers a
  // callback that was already dispatched.
  if (m_subscribed) m_bus->unsubscribe(m_alias);
  std::lock_guard guard(m_state->lock);
  m_state->live = false;
  m_state->handler = nullptr;
}
