/*
 * Holds the alert server's shared plumbing: a process-wide optional set of services, guarded by a
 * mutex, which SetServices fills and each new object copies in FinalConstruct, falling back to the
 * process's bus client and alert manager when none is set. The show methods use the helpers in
 * order: IsSessionActive and HasServices gate a call, NewAlert builds the alert on the object's
 * client and manager, and RequestInstance gives it the id its answer names need. It also builds
 * the flat JSON answer payloads and reads the network alert option from configuration.
 */
#include "alert/server/qarn_alter.h"

#include "alert/server/server_helpers.h"
#include "messagebus/client/message_bus_client.h"
#include "shared/logging/logging.h"
#include "shared/util/api_helper.h"

#include <ptxjson/rapidjson.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <mutex>

namespace {

constexpr char16_t kServerUnit[] = u"QarnAlter";

std::mutex g_servicesLock;
std::optional<QarnAlterServices> g_services;  // guarded by g_servicesLock

std::optional<QarnAlterServices> Services() {
  std::lock_guard guard(g_servicesLock);
  // Returns a copy taken under the lock, so the caller reads it without holding the lock.
  return g_services;
}

}  // namespace

void CQarnAlter::SetServices(std::optional<QarnAlterServices> services) {
  std::lock_guard guard(g_servicesLock);
  g_services = std::move(services);
}

HRESULT CQarnAlter::FinalConstruct() {
  constexpr char16_t kFunction[] = u"CQarnAlter::CQarnAlter";
  if (const auto services = Services()) {
    // Set services are taken as given, null members included; a null bus or client makes
    // HasServices fail later.
    m_manager = services->manager;
    m_bus = services->bus;
    m_alertManagerClient = services->client;
  } else {
    m_bus = std::shared_ptr<Tavin::MessageBus>(Tavin::MessageBusClient::getInstance());
    if (m_bus != nullptr) m_alertManagerClient = std::make_shared<JOV::AlertManagerClient>(m_bus);
  }
  if (m_bus == nullptr) ETW_LOG(4, kServerUnit, kFunction, u"Error: failed to get an instance of the message bus.");
  if (m_alertManagerClient == nullptr)
    ETW_LOG(4, kServerUnit, kFunction, u"Error: failed to get an instance of the alert manager client.");
  return S_OK;
}

CAlertManager& CQarnAlter::Manager() const {
  // A null manager pointer falls back to the process's alert manager.
  return m_manager != nullptr ? *m_manager : CAlertManager::GetInstance();
}

bool CQarnAlter::IsSessionActive() const {
  return Manager().m_wtsMonitor.IsSessionActive() && CAlertManager::IsDeskopEnabled() &&
         !CAlertManager::IsScreenSaverRunning();
}

bool CQarnAlter::HasServices(const char16_t* function) const {
  if (m_bus != nullptr && m_alertManagerClient != nullptr) return true;
  ETW_LOG(4, kServerUnit, function, u"Error: no message bus or alert manager client, the alert cannot be shown.");
  return false;
}

std::shared_ptr<CAlert> CQarnAlter::NewAlert(DWORD priority, DWORD status, UINT widthText, UINT heightText) const {
  auto alert = std::make_shared<CAlert>(u"", u"", u"", u"", priority, status, LocalizedNumber(widthText),
                                        LocalizedNumber(heightText), m_alertManagerClient);
  alert->SetManager(&Manager());
  return alert;
}

bool CQarnAlter::RequestInstance(CAlert& alert, const char16_t* function) const {
  // Expects a non-null client; each caller runs HasServices before this.
  if (m_alertManagerClient->requestInstance(alert.m_instanceID)) return true;
  ETW_LOG(4, kServerUnit, function, u"Error: failed to get an instance_id from the AlertManagerClient.");
  return false;
}

STDMETHODIMP CQarnAlter::ShowMessageBox(BSTR text, BSTR caption, LONG type, LONG* result) {
  const int pressed = MessageBoxW(nullptr, text, caption, static_cast<UINT>(type));
  if (result != nullptr) *result = pressed;
  return S_OK;
}

bool CQarnAlter::ConstructJSONPayload(const std::vector<std::u16string>& pairs, std::u16string& text) {
  using Encoding = rapidjson::UTF16<char16_t>;
  rapidjson::GenericStringBuffer<Encoding> buffer;
  rapidjson::Writer<decltype(buffer), Encoding, Encoding> writer(buffer);
  writer.StartObject();
  // An odd trailing element is ignored: {"a", "b", "c"} gives {"a":"b"}.
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    writer.String(pairs[i].c_str(), static_cast<rapidjson::SizeType>(pairs[i].size()));
    writer.String(pairs[i + 1].c_str(), static_cast<rapidjson::SizeType>(pairs[i + 1].size()));
  }
  writer.EndObject();
  text = buffer.GetString();
  ETW_LOG(1, kServerUnit, u"CQarnAlter::ConstructJSONPayload", u"ConstructJSONPayload: constructed the json payload: '%s'.",
          text.c_str());
  return true;
}

const std::map<DWORD, std::u16string>& CQarnAlter::GetRecommendationMap() {
  static const std::map<DWORD, std::u16string> map = {
      {21109, u"allow_access"}, {21110, u"allow_with_caution"}, {21149, u"unknown_program"}};
  return map;
}

LONG CQarnAlter::GetNetworkAlertOption() {
  ATL::CComPtr<IHvConfig> config;
  LONG result = 0;
  if (HvApiCallFailed(CAPIHelper::GetApiConfigInterface(HVFWCONFIG_ALERT_SETTINGS, &config, &result), result) ||
      config == nullptr)
    return 0;
  ATL::CComVariant value;
  if (HvApiCallFailed(config->GetValue(6, &value, &result), result)) return 0;
  // Converts the stored value to a number, e.g. the text "1" becomes 1; a value that cannot be
  // converted gives 0.
  if (FAILED(value.ChangeType(VT_I4))) return 0;
  return value.lVal;
}

HRESULT CreateQarnAlterClassObject(REFIID riid, void** result) {
  return CQarnAlter::_ClassFactoryCreatorClass::CreateInstance(
      reinterpret_cast<void*>(&CQarnAlter::_CreatorClass::CreateInstance), riid, result);
}
