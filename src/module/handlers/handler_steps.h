// What the handlers share: the argument VARIANTs with their initial values, the steps of a
// request that changes settings (log, COM, payload, arguments in reading order, the
// adapter's call) and their texts.
#pragma once

#include "messagebus/client/message.h"
#include "messagebus/client/module_status.h"
#include "module/worker/com_init_guard.h"
#include "module/worker/ptx_module_impl.h"
#include "shared/logging/logging.h"

#include <atlbase.h>

#include <initializer_list>
#include <optional>
#include <utility>

namespace Tavin::handlers {

inline constexpr char16_t kComFailed[] = u"Error initializing CoInitializeEx";
inline constexpr char16_t kInvalidParameter[] = u"Invalid parameter received in user data.";
inline constexpr char16_t kNotParsed[] = u"Failed to parse user data";

// Initial argument values: a flag VARIANT_FALSE, a number -1, an empty text, an id list
// without an array (the payload's getter puts one in).
inline ATL::CComVariant FlagArgument() { return ATL::CComVariant(false); }
inline ATL::CComVariant NumberArgument() { return ATL::CComVariant(-1); }
inline ATL::CComVariant TextArgument() { return ATL::CComVariant(u""); }
inline ATL::CComVariant IdListArgument() {
  ATL::CComVariant list;
  list.vt = VT_ARRAY;
  list.parray = nullptr;
  return list;
}

// The payload's getters in reading order, each into its argument; false at the first that
// fails (the payload logged why).
template <class Payload>
using Getter = bool (Payload::*)(VARIANT*);

template <class Payload>
bool ReadArguments(Payload& payload, std::initializer_list<std::pair<Getter<Payload>, VARIANT*>> steps) {
  for (const auto& [getter, argument] : steps)
    if (!(payload.*getter)(argument)) return false;
  return true;
}

// Enters COM for a handler; false (logged) when it cannot.
inline bool EnterCom(ComInitGuard& com, const char16_t* function) {
  com.init();
  if (!com.initialized) ETW_LOG(4, kPtxModuleImplSource, function, kComFailed);
  return com.initialized;
}

// A handler's first steps: "Processing: %s" with the message's name, then COM entered.
inline bool BeginWork(ComInitGuard& com, const char16_t* function, Message& message) {
  ETW_LOG(1, kPtxModuleImplSource, function, u"Processing: %s", message.name().c_str());
  return EnterCom(com, function);
}

// A handler's fixed texts and its status when COM cannot be entered.
struct RequestTexts {
  const char16_t* function;  // qualified name of the handler
  DWORD comFailure;
  const char16_t* invalid;  // a member missing, mistyped or not converted
  const char16_t* failed;   // the adapter's failure, formatted with its code
};

// A request that changes settings: "Processing: %s", COM entered, the payload decoded
// ("Failed to parse user data", MODULE_STATUS_DATA_ERROR when it is no JSON), then `work`
// reads the arguments and calls the adapter: nothing when an argument could not be read
// (MODULE_STATUS_INVALID_PARAMETER, the adapter not called), else the adapter's code,
// logged when it is not 0.
template <class Payload, class Work>
DWORD RunRequest(Message& message, const RequestTexts& texts, Work work) {
  ComInitGuard com;
  if (!BeginWork(com, texts.function, message)) return texts.comFailure;
  Payload payload(message.payload());
  if (!payload.m_parsed) {
    ETW_LOG(4, kPtxModuleImplSource, texts.function, kNotParsed);
    return MODULE_STATUS_DATA_ERROR;
  }
  const std::optional<DWORD> status = work(payload);
  if (!status) {
    ETW_LOG(4, kPtxModuleImplSource, texts.function, texts.invalid);
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  if (*status != MODULE_STATUS_SUCCESS) ETW_LOG(4, kPtxModuleImplSource, texts.function, texts.failed, *status);
  return *status;
}


}  // namespace Tavin::handlers
