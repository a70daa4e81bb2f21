/*
 * Maps a system-service rule's property ids to a working copy plus one port-list collection per
 * list. Before a record is loaded, the collections edit lists the rule owns. Load points them at
 * the lists the settings keep for the record and gives up the owned ones. Save hands any
 * still-owned lists to the settings for the record, then writes the lists into it. On destruction
 * the collections are detached and owned lists that have entries are parked in the settings.
 */
#include "ptxapi/items/system_service_rule.h"

#include "ptxapi/templates/value_rules.h"
#include "shared/logging/logging.h"

namespace {

// The port list of a port property (HVFW_SYSSERVICE_UDP_LOCAL_PORTS ...): 0 to 3.
std::optional<std::size_t> PortListIndex(LONG id) {
  if (id < HVFW_SYSSERVICE_UDP_LOCAL_PORTS || id > HVFW_SYSSERVICE_TCP_REMOTE_PORTS) return std::nullopt;
  // Example: HVFW_SYSSERVICE_UDP_LOCAL_PORTS + 2 maps to list 2; this holds only while the port
  // ids stay contiguous.
  return static_cast<std::size_t>(id - HVFW_SYSSERVICE_UDP_LOCAL_PORTS);
}

}  // namespace

CHvFWSystemServiceRule::CHvFWSystemServiceRule()
    : CHvConfigCollectionItem<CSystemServicePort>(PTX_SETTINGS_DIRTY_SERVICEPORTS),
      ownLists_(std::make_unique<SysPortLists>()) {}

CHvFWSystemServiceRule::~CHvFWSystemServiceRule() {
  for (const auto& ports : ports_) {
    // Detaching must come before ReleaseOwnLists because the flag tests ownLists_, which that call
    // clears; lists still owned go away with the rule.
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
  // Lists that were parked have already been moved out; otherwise this frees them here.
  ownLists_.reset();
}

std::optional<HRESULT> CHvFWSystemServiceRule::ReadProperty(LONG id, VARIANT* value) {
  if (const auto list = PortListIndex(id))
    return PutDispatch(value, ports_[*list] != nullptr ? ports_[*list]->GetUnknown() : nullptr);
  switch (id) {
    case HVFW_SYSSERVICE_NAME:
      return PutText(value, name_);
    case HVFW_SYSSERVICE_CATEGORY:
      return PutText(value, category_);
    case HVFW_SYSSERVICE_DESCRIPTION:
      return PutText(value, description_);
    case HVFW_SYSSERVICE_RESOURCE_ID:
      return PutText(value, resourceId_);
    case HVFW_SYSSERVICE_ENABLED:
      PutBoolean(value, enabled_);
      return S_OK;
    case HVFW_SYSSERVICE_FORWARD:
      PutBoolean(value, forward_);
      return S_OK;
    case HVFW_SYSSERVICE_STANDARD_ONLY:
      PutBoolean(value, standardOnly_);
      return S_OK;
    case HVFW_SYSSERVICE_WINFW_SYNC:
      PutInteger(value, winFwSync_);
      return S_OK;
    default:
      return std::nullopt;
  }
}

std::optional<LONG> CHvFWSystemServiceRule::WriteProperty(LONG id, const VARIANT& value) {
  // A text of the user's own replaces the localised one, whatever the value's type.
  auto userText = [&](std::u16string& text) {
    modified_ = true;
    resourceId_.clear();
    return TakeText(value, text);
  };
  auto userSwitch = [&](LONG& setting) {
    modified_ = true;
    return TakeBoolean(value, setting);
  };
  // The collections themselves cannot be replaced; their ports are edited through the object that
  // the read returns.
  if (PortListIndex(id)) return HVERROR_READ_ONLY;
  switch (id) {
    case HVFW_SYSSERVICE_NAME:
      return userText(name_);
    case HVFW_SYSSERVICE_CATEGORY:
      return userText(category_);
    case HVFW_SYSSERVICE_DESCRIPTION:
      return userText(description_);
    case HVFW_SYSSERVICE_ENABLED:
      return userSwitch(enabled_);
    case HVFW_SYSSERVICE_FORWARD:
      return userSwitch(forward_);
    case HVFW_SYSSERVICE_STANDARD_ONLY:
      return userSwitch(standardOnly_);
    case HVFW_SYSSERVICE_WINFW_SYNC:
      return TakeInteger(value, winFwSync_);
    case HVFW_SYSSERVICE_RESOURCE_ID:
      return HVERROR_READ_ONLY;
    default:
      return std::nullopt;
  }
}

BOOL CHvFWSystemServiceRule::Attach(CPtxApiSettings* settings) {
  if (!CHvConfigCollectionItem<CSystemServicePort>::Attach(settings)) return FALSE;
  for (std::size_t k = 0; k < ports_.size(); ++k) {
    // A collection that cannot be created is logged and left null. Attach still succeeds, and Load
    // later reports FALSE.
    if (FAILED(CreateConfigObject(ports_[k]))) {
      ETW_LOG(4, u"HvFWSystemServiceRule", u"CHvFWSystemServiceRule::Attach", u"Out of memory");
      continue;
    }
    ports_[k]->Attach(settings);
    ports_[k]->SetOwner(this);
    // Until Load sees a record, this collection edits the rule's own list k.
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
    // Without settings no lists are found, and every collection is counted as failed below.
    if (m_settings != nullptr) lists = &m_settings->PortListsOf(*record);
  }
  BOOL loaded = TRUE;
  for (std::size_t k = 0; k < ports_.size(); ++k) {
    if (ports_[k] == nullptr || lists == nullptr) {
      ETW_LOG(4, u"HvFWSystemServiceRule", u"CHvFWSystemServiceRule::Load", u"Out of memory");
      loaded = FALSE;
      continue;
    }
    // Each port item takes the lock itself, after this method's guard has been released.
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
  // A rule never loaded from a record still owns its lists; they are moved into the settings for
  // this record before being written.
  if (ownLists_ != nullptr) m_settings->AdoptPortLists(*record, std::move(ownLists_));
  m_settings->PortListsOf(*record).WriteTo(*record);
  return TRUE;
}
