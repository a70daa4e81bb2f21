// The bridge object, the core's callbacks and log messages, and the identifier lookups.
#include "firecore/fire_core.h"

#include "firecore/fire_core_log.h"
#include "firecore/fire_names.h"
#include "shared/logging/logging.h"

namespace {

// Shared empty entry for lookups that find nothing; being static, the reference that GetHvxIdEntry
// and FindHvxIdEntry hand out stays valid after the call.
const HvxIdEntry kNoEntry{};

}  // namespace

// Builds the identifier table here, so it is filled before any lookup can use it.
CFireCore::CFireCore(CPtxThread* ownerThread) : m_solvique(this), m_ownerThread(ownerThread) {
  BuildHvxIdTable(m_idTable);
}

ULONG CFireCore::AddRef() { return ++m_references; }
ULONG CFireCore::Release() { return --m_references; }

void CFireCore::OnIpConfigChanged(HvxFire::IIpConfigChanged*) {
  ETW_LOG(3, kFireCoreLogFile, u"CFireCore::OnIpConfigChanged", u"[FireCore] ip config changed event from FireCore");
  OnNetworkChanged();
}

void CFireCore::Log(DWORD level, LPCWSTR format, plat::FormatArgs args) {
  // A level below the threshold is dropped: with threshold 2, level 1 returns here and level 2
  // goes on to LogV.
  if (m_logThreshold.load() > static_cast<LONG>(level)) return;
  LogV(level, format, args);
}

void CFireCore::LogV(DWORD level, LPCWSTR format, plat::FormatArgs args) {
  if (OnLogMessage(level, format, args)) return;
  // The engine sees every message, whatever its level; only unhandled levels 1 to 4 that ETW has
  // enabled are formatted, so disabled levels cost no formatting.
  if (level < 1 || level > 4 || !ETWLogging::IsLogLevelEnabled(level)) return;
  std::u16string message = plat::FormatWV(format, args);
  if (message.size() > kMaxCoreMessage) message.resize(kMaxCoreMessage);
  // The text is an argument, never a format of its own.
  ETW_LOG(level, kFireCoreLogFile, u"CFireCore::LogV", u"%s", message);
}

const GUID& CFireCore::GetHvxId(std::size_t index) const { return *m_idTable.GetUid(index); }

std::size_t CFireCore::FindHvxIdIndex(REFGUID uid) const { return m_idTable.FindIndex(uid).value_or(0); }

const HvxIdEntry& CFireCore::GetHvxIdEntry(std::size_t index) const {
  const HvxIdEntry* entry = m_idTable.GetEntry(index);
  return entry != nullptr ? *entry : kNoEntry;
}

const HvxIdEntry& CFireCore::FindHvxIdEntry(REFGUID uid) const {
  const HvxIdEntry* entry = m_idTable.FindEntry(uid);
  return entry != nullptr ? *entry : kNoEntry;
}

std::u16string CFireCore::GetIdName(REFGUID uid) {
  if (const HvxIdEntry* entry = m_idTable.FindEntry(uid)) return entry->name;
  if (const WCHAR* name = FireCoreEventName(uid)) return name;
  std::u16string text;
  DescribeRule(text, uid);
  if (!text.empty()) return text;
  // Thirty-nine characters fit the braced 38-character form plus its terminator; the zeroed buffer
  // gives an empty string should StringFromGUID2 write nothing.
  WCHAR registryForm[39] = {};
  StringFromGUID2(uid, registryForm, 39);
  return registryForm;
}
