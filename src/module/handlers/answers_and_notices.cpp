// Where the Refresh answers go (kept in the settings manager, then published), the
// firewall's defaults, and the interface's open and close notices.
#include "module/handlers/handler_steps.h"
#include "module/ptxif/ptx_if.h"
#include "module/responses/refresh_responses.h"
#include "module/settings/settings_manager.h"

namespace Tavin {

using namespace handlers;

namespace {

// The same timeout applies to both setProperty and setVolatileProperty.
constexpr SettingsManager::Timeout kSaveTimeout{5000};

}  // namespace

// The answer is serialized once and that text serves both the message and the logs. The message's
// sender is the module name. A failure is only logged, so callers cannot tell it happened.
void PtxModuleImpl::postResponse(Response& response) {
  constexpr char16_t kFunction[] = u"Tavin::PtxModuleImpl::postResponse";
  const std::u16string text = response.serialize();
  const std::shared_ptr<Message> message = createMessage(response.name(), moduleName(), text);
  // A message that could not be created and a publish that did not succeed share one log line.
  if (!message || publish(message) != MODULE_STATUS_SUCCESS) {
    ETW_LOG(4, kPtxModuleImplSource, kFunction, u"Failed to publish message. Name: \"%s\", data: \"%s\"",
            response.name().c_str(), text.c_str());
    return;
  }
  ETW_LOG(1, kPtxModuleImplSource, kFunction, u"Message published. Name: \"%s\", data: \"%s\"",
          response.name().c_str(), text.c_str());
}

// isVolatile selects setVolatileProperty over setProperty. Failures are logged and not returned.
void PtxModuleImpl::saveResponse(Response& response, bool isVolatile) {
  constexpr char16_t kFunction[] = u"Tavin::PtxModuleImpl::saveResponse";
  std::shared_ptr<SettingsManager> settings;
  // A throwing resolve is treated the same as a missing SettingsManager registration.
  try {
    settings = container()->resolve<SettingsManager>();
  } catch (...) {
    settings.reset();
  }
  if (!settings) {
    ETW_LOG(4, kPtxModuleImplSource, kFunction, u"Failed to retrieve SettingsManagerClient interface");
    return;
  }
  const std::u16string text = response.serialize();
  const bool saved = isVolatile ? settings->setVolatileProperty(response.name(), text, kSaveTimeout)
                                : settings->setProperty(response.name(), text, kSaveTimeout);
  if (!saved) {
    ETW_LOG(4, kPtxModuleImplSource, kFunction,
            u"Failed to save to SettingsManager. Property: \"%s\", value: \"%s\", volatile: %ld",
            response.name().c_str(), text.c_str(), static_cast<LONG>(isVolatile ? 1 : 0));
    return;
  }
  ETW_LOG(1, kPtxModuleImplSource, kFunction,
          u"Successfully saved to SettingsManager. Property: \"%s\", value: \"%s\", volatile: %ld",
          response.name().c_str(), text.c_str(), static_cast<LONG>(isVolatile ? 1 : 0));
}

DWORD PtxModuleImpl::RestoreDefaults(const std::shared_ptr<Message>& message) {
  constexpr char16_t kFunction[] = u"Tavin::PtxModuleImpl::RestoreDefaults";
  ComInitGuard com;
  if (!BeginWork(com, kFunction, *message)) return MODULE_STATUS_UNSUCCESSFUL;
  // The adapter's status is returned unchanged and logged only when it is not success.
  const DWORD status = PtxIf::RestoreFirewallDefaultSettings(m_HvFwSettings);
  if (status != MODULE_STATUS_SUCCESS)
    ETW_LOG(4, kPtxModuleImplSource, kFunction, u"RestoreFirewallDefaultSettings failed: %lu", status);
  return status;
}

DWORD PtxModuleImpl::RefreshDefaultsSettings(const std::shared_ptr<Message>& message) {
  constexpr char16_t kFunction[] = u"Tavin::PtxModuleImpl::RefreshDefaultsSettings";
  ComInitGuard com;
  if (!BeginWork(com, kFunction, *message)) return MODULE_STATUS_UNSUCCESSFUL;
  VARIANT_BOOL isDefault = VARIANT_FALSE;
  if (PtxIf::RefreshFirewallDefaultSettings(m_HvFwSettings, isDefault) != MODULE_STATUS_SUCCESS) {
    // The adapter's own code is not kept, so MODULE_STATUS_UNSUCCESSFUL is logged in its place.
    ETW_LOG(4, kPtxModuleImplSource, kFunction, u"RefreshFirewallDefaultSettings failed: %lu",
            MODULE_STATUS_UNSUCCESSFUL);
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  CNotifyDefaultSettingsResponse answer(u"Core.Firewall.DefaultSettings");
  // default_restored is true only for VARIANT_TRUE; any other value reports false.
  answer.setBool(u"default_restored", isDefault == VARIANT_TRUE);
  // The answer is saved as a non-volatile property before it is published; neither step's failure
  // changes the returned status.
  saveResponse(answer, false);
  postResponse(answer);
  return MODULE_STATUS_SUCCESS;
}

DWORD PtxModuleImpl::UnloadFWModule(const std::shared_ptr<Message>& message) {
  constexpr char16_t kFunction[] = u"Tavin::PtxModuleImpl::UnloadFWModule";
  ComInitGuard com;
  if (!BeginWork(com, kFunction, *message)) return MODULE_STATUS_UNSUCCESSFUL;
  // COM is entered and then left again explicitly; the handler always succeeds once COM could be
  // entered.
  com.uninit();
  return MODULE_STATUS_SUCCESS;
}

DWORD PtxModuleImpl::SetFWUIOpened(const std::shared_ptr<Message>& message) {
  ETW_LOG(1, kPtxModuleImplSource, u"Tavin::PtxModuleImpl::SetFWUIOpened", u"Processing: %s",
          message->name().c_str());
  // Needs no COM and no payload. It sets the flag with store and always answers success.
  m_uiOpened.store(true);
  return MODULE_STATUS_SUCCESS;
}

}  // namespace Tavin
