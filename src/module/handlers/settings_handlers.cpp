// The four groups of settings (traffic controller, smart advice, event history, intrusion
// detection): a Set request writes its group through the facade and publishes nothing; a
// Refresh request reads the group into a bag, builds the answer from it, keeps it in the
// settings manager and publishes it.
#include "module/handlers/handler_steps.h"
#include "module/ptxif/hv_dynamic_interface.h"
#include "module/ptxif/ptx_if.h"
#include "module/requests/settings_payloads.h"
#include "module/responses/refresh_responses.h"

namespace Tavin {

using namespace handlers;

namespace {

// Logged when the answer's fill function rejects the bag the facade wrote; the handler then
// returns MODULE_STATUS_DATA_ERROR and neither keeps nor publishes anything.
constexpr char16_t kBadBag[] =
    u"Invalid data received from Cshim layer. Requested message will not be publish as payload is incorrect.";

// A Refresh request's fixed parts.
struct RefreshTexts {
  const char16_t* function;  // qualified name of the handler
  const char16_t* request;   // logged first
  const char16_t* failed;    // the adapter's failure, formatted with its code
  const char16_t* answer;    // the answer's message name
};

}  // namespace

// The Refresh steps: the request's text, COM, a fresh bag for the facade's read, the answer
// built from the bag, kept, then published. The bag and the answer go before COM is left.
template <class Answer>
static DWORD RefreshSetting(PtxModuleImpl& module, const RefreshTexts& texts,
                            DWORD (*read)(VARIANT, PtxIf::Facade), bool (Answer::*fill)(VARIANT*),
                            const PtxIf::Facade& settings) {
  // Logged before COM is entered, so the request reaches the log even if EnterCom fails.
  ETW_LOG(1, kPtxModuleImplSource, texts.function, texts.request);
  ComInitGuard com;
  // Without COM no bag can be made, so the handler stops here with
  // MODULE_STATUS_INVALID_PARAMETER.
  if (!EnterCom(com, texts.function)) return MODULE_STATUS_INVALID_PARAMETER;
  ATL::CComObject<HvDynamicInterface>* made = nullptr;
  // CreateInstance hands back an object with a reference count of zero; on failure made stays null
  // and there is nothing to release.
  if (FAILED(ATL::CComObject<HvDynamicInterface>::CreateInstance(&made))) return MODULE_STATUS_UNSUCCESSFUL;
  // The variant takes the first reference, so the bag lives exactly as long as this variant and is
  // released when it leaves scope.
  ATL::CComVariant bag(static_cast<IDispatch*>(made));
  // The CComVariant goes to the facade as a plain VARIANT by value, a struct copy without AddRef;
  // the facade writes through the same IDispatch, so its values land in this bag. A failed read
  // returns its status before any answer exists.
  if (const DWORD status = read(bag, settings); status != MODULE_STATUS_SUCCESS) {
    ETW_LOG(4, kPtxModuleImplSource, texts.function, texts.failed, status);
    return status;
  }
  // The answer is built only after a successful read; texts.answer becomes its message name, for
  // example "Core.Firewall.SmartAdvice".
  Answer answer(texts.answer);
  // fill reads the bag through its address; false means the bag lacks what this answer needs.
  if (!(answer.*fill)(&bag)) {
    ETW_LOG(4, kPtxModuleImplSource, texts.function, kBadBag);
    return MODULE_STATUS_DATA_ERROR;
  }
  // Kept first and posted second; whatever postResponse does does not change the success returned
  // below.
  module.saveResponse(answer, false);
  module.postResponse(answer);
  return MODULE_STATUS_SUCCESS;
}

DWORD PtxModuleImpl::SetSecurityLevelSetting(const std::shared_ptr<Message>& message) {
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::SetSecurityLevelSetting",
                                       MODULE_STATUS_INVALID_PARAMETER, u"Invalida parameter received in user data.",
                                       u"SetFirewallSecurityLevelSettings failed: %lu"};
  // A failed GetSecurityLevel returns nullopt before the facade is called, so nothing is written.
  return RunRequest<CSecLevelPayload>(*message, kTexts, [this](CSecLevelPayload& payload) -> std::optional<DWORD> {
    ATL::CComVariant level = NumberArgument();
    if (!payload.GetSecurityLevel(&level)) return std::nullopt;
    return PtxIf::SetFirewallSecurityLevelSettings(level, m_HvFwSettings);
  });
}

DWORD PtxModuleImpl::RefreshSecurityLevel(const std::shared_ptr<Message>&) {
  static constexpr RefreshTexts kTexts{u"Tavin::PtxModuleImpl::RefreshSecurityLevel",
                                       u"Request to have the TrafficController level published",
                                       u"RefreshSecurityLevel failed: %lu", u"Core.Firewall.TrafficController"};
  // Answer is deduced from the member pointer, so read, fill and the answer name must all belong
  // to the same group; a mismatched trio still compiles if the types fit.
  return RefreshSetting(*this, kTexts, PtxIf::GetFirewallSecurityLevel,
                        &CRefreshTrafficControllerResponse::GetSecurityLevel, m_HvFwSettings);
}

DWORD PtxModuleImpl::SetSmartAdviceSetting(const std::shared_ptr<Message>& message) {
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::SetSmartAdviceSetting",
                                       MODULE_STATUS_INVALID_PARAMETER, kInvalidParameter,
                                       u"SetFirewallSmartAdviceSettings failed: %lu"};
  // Set handlers write through the facade only; nothing is kept or posted here.
  return RunRequest<CSmartAdvicePayload>(*message, kTexts, [this](CSmartAdvicePayload& payload) -> std::optional<DWORD> {
    ATL::CComVariant show = FlagArgument(), automatic = FlagArgument(), startup = FlagArgument(),
                     icmp = FlagArgument(), udp = FlagArgument();
    using P = CSmartAdvicePayload;
    // startup is the value read by GetEnableProtSetting, and it goes to the facade third.
    if (!ReadArguments<P>(payload, {{&P::GetShowSmartSetting, &show},
                                    {&P::GetAutomaticSmartSetting, &automatic},
                                    {&P::GetEnableProtSetting, &startup},
                                    {&P::GetICMPAllowedSetting, &icmp},
                                    {&P::GetEnableUDPSetting, &udp}}))
      return std::nullopt;
    // The five flags go by position; all are CComVariant, so swapping two compiles silently.
    return PtxIf::SetFirewallSmartAdviceSettings(show, automatic, startup, icmp, udp, m_HvFwSettings);
  });
}

DWORD PtxModuleImpl::RefreshSmartAdviceSetting(const std::shared_ptr<Message>&) {
  static constexpr RefreshTexts kTexts{u"Tavin::PtxModuleImpl::RefreshSmartAdviceSetting",
                                       u"Request to have the Smart Advice Setting published",
                                       u"GetFirewallSmartAdviceSettings failed: %lu", u"Core.Firewall.SmartAdvice"};
  return RefreshSetting(*this, kTexts, PtxIf::GetFirewallSmartAdviceSettings,
                        &CRefreshSmartAdviceResponse::ExtractSAEnableSettings, m_HvFwSettings);
}

DWORD PtxModuleImpl::SetHistorySetting(const std::shared_ptr<Message>& message) {
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::SetHistorySetting", MODULE_STATUS_INVALID_PARAMETER,
                                       kInvalidParameter, u"SetFireWallHistorySetting failed: %lu"};
  // Eight flags and one text: portList starts as TextArgument and is filled by
  // GetWhatPortsNotToLog.
  return RunRequest<CHistoryPayload>(*message, kTexts, [this](CHistoryPayload& payload) -> std::optional<DWORD> {
    ATL::CComVariant enable = FlagArgument(), blocked = FlagArgument(), pings = FlagArgument(),
                     banned = FlagArgument(), ports = FlagArgument(), intrusion = FlagArgument(),
                     unknown = FlagArgument(), dontLog = FlagArgument(), portList = TextArgument();
    using P = CHistoryPayload;
    if (!ReadArguments<P>(payload, {{&P::GetLogEventSetting, &enable},
                                    {&P::GetBlockedProgramSetting, &blocked},
                                    {&P::GetICMPPingSetting, &pings},
                                    {&P::GetBannedIpsSetting, &banned},
                                    {&P::GetSystemServicePortsSetting, &ports},
                                    {&P::GetIntrusionDetectionSetting, &intrusion},
                                    {&P::GetUnknownEventsSetting, &unknown},
                                    {&P::GetDontLogEventsonPorts, &dontLog},
                                    {&P::GetWhatPortsNotToLog, &portList}}))
      return std::nullopt;
    // The nine values are passed in the order they were read, and that order must match the
    // facade's parameters.
    return PtxIf::SetFireWallHistorySetting(enable, blocked, pings, banned, ports, intrusion, unknown, dontLog,
                                            portList, m_HvFwSettings);
  });
}

DWORD PtxModuleImpl::RefreshHistorySetting(const std::shared_ptr<Message>&) {
  static constexpr RefreshTexts kTexts{u"Tavin::PtxModuleImpl::RefreshHistorySetting",
                                       u"Request to have the History setting published",
                                       u"RefreshHistorySetting failed: %lu", u"Core.Firewall.History"};
  // ExtractLogEventsSettings fills the History answer from the bag that GetFireWallHistorySetting
  // wrote.
  return RefreshSetting(*this, kTexts, PtxIf::GetFireWallHistorySetting,
                        &CRefreshHistoryResponse::ExtractLogEventsSettings, m_HvFwSettings);
}

DWORD PtxModuleImpl::SetIntrusionDetection(const std::shared_ptr<Message>& message) {
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::SetIntrusionDetection",
                                       MODULE_STATUS_INVALID_PARAMETER, kInvalidParameter,
                                       u"SetFirewallIntrusionDetectionSetting failed: %lu"};
  return RunRequest<CSetIntrusionDetectionPayload>(
      *message, kTexts, [this](CSetIntrusionDetectionPayload& payload) -> std::optional<DWORD> {
        // enable is a flag and level a number; both must be read before the facade is called.
        ATL::CComVariant enable = FlagArgument(), level = NumberArgument();
        using P = CSetIntrusionDetectionPayload;
        if (!ReadArguments<P>(payload,
                              {{&P::GetIntrusionDetectionSetting, &enable}, {&P::GetIntrusionDetecetionLevel, &level}}))
          return std::nullopt;
        return PtxIf::SetFirewallIntrusionDetectionSetting(enable, level, m_HvFwSettings);
      });
}

DWORD PtxModuleImpl::RefreshIntrusionDetection(const std::shared_ptr<Message>&) {
  static constexpr RefreshTexts kTexts{u"Tavin::PtxModuleImpl::RefreshIntrusionDetection",
                                       u"Request to have the Intrusion Detection Setting published",
                                       u"GetIntrusionDetectionSettings failed: %lu",
                                       u"Core.Firewall.IntrusionDetection"};
  return RefreshSetting(*this, kTexts, PtxIf::GetIntrusionDetectionSettings,
                        &CRefreshIntrDetectionResponse::ExtractEnableIDSettings, m_HvFwSettings);
}

}  // namespace Tavin
