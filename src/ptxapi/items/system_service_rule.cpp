#include "ptxapi/items/system_service_rule.h"

#include "ptxapi/templates/value_rules.h"
#include "shared/logging/logging.h"

namespace {

// The port list of a port property (HVFW_SYSSERVICE_UDP_LOCAL_PORTS ...): 0 to 3.
std::optional<std::size_t> PortListIndex(LONG id) {
  if (id < HVFW_SYSSERVICE_UDP_LOCAL_PORTS || id > HVFW_SYSSERVICE_TCP_REMOTE_PORTS) return std::nullopt;
  return static_cast<std::size_t>(id - HVFW_SYSSERVICE_UDP_LOCAL_PORTS);
}

}  // namespace

CHvFWSystemServiceRule::CHvFWSystemServiceRule()
    : CHvConfigCollectionItem<CSystemServicePort>(PTX_SETTINGS_DIRTY_SERVICEPORTS),
      ownLists_(std::make_unique<SysPortLists>()) {}

CHvFWSystemServiceRule::~CHvFWSystemServiceRule() {
  for (const auto& ports : ports_) {
    if (ports != nullptr) ports->DetachOwner(ownLists_ != nullptr);
  }
  ReleaseOwnLists();
}

void CHvFWSystemServiceRule::ReleaseOwnLists() {
  if (ownLists_ == nullptr) return;
  // Entries of lists that never reached a record may still stand behind port items.
  if (m_settings != nullptr && !ownLists_->Empty()) {
    Fennrock::CSectionLock guard(ApiSettingsLock());
    m_settings->Park(std::move(ownLists_));
  }
  ownLists_.reset();
}

STDMETHODIMP CHvFWSystemServiceRule::GetValue(LONG lPropertyID, VARIANT* pvVal, LONG* plResult) {
  if (pvVal == nullptr || plResult == nullptr) return E_INVALIDARG;
  Fennrock::CSectionLock lock(m_lock.Get());
  VariantInit(pvVal);
  if (const auto list = PortListIndex(lPropertyID)) {
    const HRESULT hr = PutDispatch(pvVal, ports_[*list] != nullptr ? ports_[*list]->GetUnknown() : nullptr);
    *plResult = SUCCEEDED(hr) ? HVERROR_SUCCESS : HVERROR_FAILED;
    return hr;
  }
  HRESULT made = S_OK;
  switch (lPropertyID) {
    case HVFW_SYSSERVICE_NAME:
      made = PutText(pvVal, name_);
      break;
    case HVFW_SYSSERVICE_CATEGORY:
      made = PutText(pvVal, category_);
      break;
    case HVFW_SYSSERVICE_DESCRIPTION:
      made = PutText(pvVal, description_);
      break;
    case HVFW_SYSSERVICE_RESOURCE_ID:
      made = PutText(pvVal, resourceId_);
      break;
    case HVFW_SYSSERVICE_ENABLED:
      PutBoolean(pvVal, enabled_);
      break;
    case HVFW_SYSSERVICE_FORWARD:
      PutBoolean(pvVal, forward_);
      break;
    case HVFW_SYSSERVICE_STANDARD_ONLY:
      PutBoolean(pvVal, standardOnly_);
      break;
    case HVFW_SYSSERVICE_WINFW_SYNC:
      PutInteger(pvVal, winFwSync_);
      break;
    default:
      *plResult = HVERROR_UNKNOWN_PROPERTY;
      return S_OK;
  }
  *plResult = SUCCEEDED(made) ? HVERROR_SUCCESS : HVERROR_FAILED;
  return S_OK;
}

STDMETHODIMP CHvFWSystemServiceRule::SetValue(LONG lPropertyID, VARIANT vVal, LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  Fennrock::CSectionLock lock(m_lock.Get());
  // A text of the user's own replaces the localised one, whatever the value's type.
  auto userText = [&](std::u16string& text) {
    modified_ = true;
    resourceId_.clear();
    return TakeText(vVal, text);
  };
  auto userSwitch = [&](LONG& value) {
    modified_ = true;
    return TakeBoolean(vVal, value);
  };
  switch (lPropertyID) {
    case HVFW_SYSSERVICE_NAME:
      *plResult = userText(name_);
      break;
    case HVFW_SYSSERVICE_CATEGORY:
      *plResult = userText(category_);
      break;
    case HVFW_SYSSERVICE_DESCRIPTION:
      *plResult = userText(description_);
      break;
    case HVFW_SYSSERVICE_ENABLED:
      *plResult = userSwitch(enabled_);
      break;
    case HVFW_SYSSERVICE_FORWARD:
      *plResult = userSwitch(forward_);
      break;
    case HVFW_SYSSERVICE_STANDARD_ONLY:
      *plResult = userSwitch(standardOnly_);
      break;
    case HVFW_SYSSERVICE_WINFW_SYNC:
      *plResult = TakeInteger(vVal, winFwSync_);
      break;
    case HVFW_SYSSERVICE_UDP_LOCAL_PORTS:
    case HVFW_SYSSERVICE_UDP_REMOTE_PORTS:
    case HVFW_SYSSERVICE_TCP_LOCAL_PORTS:
    case HVFW_SYSSERVICE_TCP_REMOTE_PORTS:
    case HVFW_SYSSERVICE_RESOURCE_ID:
      *plResult = HVERROR_READ_ONLY;
      break;
    default:
      *plResult = HVERROR_UNKNOWN_PROPERTY;
      break;
  }
  return S_OK;
}

BOOL CHvFWSystemServiceRule::Attach(CPtxApiSettings* settings) {
  if (!CHvConfigCollectionItem<CSystemServicePort>::Attach(settings)) return FALSE;
  for (std::size_t k = 0; k < ports_.size(); ++k) {
    if (FAILED(CreateConfigObject(ports_[k]))) {
      ETW_LOG(4, u"HvFWSystemServiceRule", u"CHvFWSystemServiceRule::Attach", u"Out of memory");
      continue;
    }
    ports_[k]->Attach(settings);
    ports_[k]->SetOwner(this);
    ports_[k]->Load(&ownLists_->lists[k]);
  }
  return TRUE;
}

BOOL CHvFWSystemServiceRule::Load(CSystemServicePort* record) {
  SysPortLists* lists = nullptr;
  {
    Fennrock::CSectionLock guard(ApiSettingsLock());
    m_data = record;
    if (record == nullptr) return TRUE;
    name_ = record->name;
    category_ = record->category;
    description_ = record->description;
    resourceId_ = record->resourceId;
    enabled_ = record->enabled;
    forward_ = record->forward;
    standardOnly_ = record->standardOnly;
    winFwSync_ = static_cast<LONG>(record->winFwSync);
    modified_ = record->modified;
    if (m_settings != nullptr) lists = &m_settings->PortListsOf(*record);
  }
  BOOL loaded = TRUE;
  for (std::size_t k = 0; k < ports_.size(); ++k) {
    if (ports_[k] == nullptr || lists == nullptr) {
      ETW_LOG(4, u"HvFWSystemServiceRule", u"CHvFWSystemServiceRule::Load", u"Out of memory");
      loaded = FALSE;
      continue;
    }
    ports_[k]->Load(&lists->lists[k]);
  }
  // The collections edit the record's lists from now on.
  if (lists != nullptr) ReleaseOwnLists();
  return loaded;
}

BOOL CHvFWSystemServiceRule::Save() {
  Fennrock::CSectionLock guard(ApiSettingsLock());
  CSystemServicePort* const record = m_data;
  if (record == nullptr || m_settings == nullptr) return FALSE;
  record->name = name_;
  record->category = category_;
  record->description = description_;
  record->resourceId = resourceId_;
  record->enabled = enabled_;
  record->forward = forward_;
  record->standardOnly = standardOnly_;
  record->winFwSync = static_cast<DWORD>(winFwSync_);
  record->modified = modified_;
  if (ownLists_ != nullptr) m_settings->AdoptPortLists(*record, std::move(ownLists_));
  m_settings->PortListsOf(*record).WriteTo(*record);
  return TRUE;
}
