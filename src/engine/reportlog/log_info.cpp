/*
 * Builds one report-log record. The constructor allocates the arrays that the Kind sizes, points
 * the header at them and fills the single action record. The setters copy strings into task memory
 * and clear m_complete when the allocator fails. Detach releases the arrays and the strings to
 * whoever takes the record.
 */
#include "engine/reportlog/log_info.h"

CSHvLogInfo::CSHvLogInfo(const Kind& kind)
    : m_fields(kind.fields),
      m_details(kind.details),
      m_action(1),
      m_actionIds(kind.actionIds),
      m_provider(1),
      m_statistic(kind.statistic) {
  // A count of 0 needs no allocation, so an unallocated array of that size counts as fine. The
  // action and provider arrays always hold one element each.
  const bool arrays = (kind.fields == 0 || m_fields.Allocated()) && (kind.details == 0 || m_details.Allocated()) &&
                      m_action.Allocated() && (kind.actionIds == 0 || m_actionIds.Allocated()) &&
                      m_provider.Allocated();
  m_info.typeId = OwnedCopy(kind.typeId);
  m_info.reserved = 0;
  m_info.fieldCount = static_cast<DWORD>(m_fields.Count());
  m_info.fields = m_fields.Get();
  m_info.code = kind.code;
  m_info.detailCount = static_cast<DWORD>(m_details.Count());
  m_info.details = m_details.Get();
  m_info.action = m_action.Get();
  m_complete = arrays && m_info.typeId != nullptr;
  // On failure the action record is left unfilled and the record stays incomplete.
  if (!m_complete) return;
  tagHVLOG_ACTION& action = m_action[0];
  action.count = static_cast<DWORD>(m_actionIds.Count());
  action.ids = m_actionIds.Get();
  action.one = 1;
  action.text = OwnedCopy(u"");
  m_provider[0] = kLogActionProviderClass;
  action.provider = m_provider.Get();
  m_complete = action.text != nullptr;
}

tagHVLOG_INFO* CSHvLogInfo::Detach() {
  // The arrays give up ownership before the base clears its string list. After Detach, this
  // object's destructor frees nothing the record points to.
  m_fields.Detach();
  m_details.Detach();
  m_action.Detach();
  m_actionIds.Detach();
  m_provider.Detach();
  return CSHvParam::Detach();
}

void CSHvLogInfo::SetField(std::size_t index, DWORD id, const std::u16string& value) {
  if (index >= m_fields.Count()) return;
  LPWSTR copy = OwnedCopy(value);
  if (copy == nullptr) m_complete = false;
  // A failed copy still stores its id with a null value, and the record is marked incomplete.
  m_fields[index] = {id, copy};
}

void CSHvLogInfo::SetDetail(std::size_t index, const std::u16string& name, const std::u16string& value) {
  if (index >= m_details.Count()) return;
  LPWSTR nameCopy = OwnedCopy(name);
  LPWSTR valueCopy = OwnedCopy(value);
  if (nameCopy == nullptr || valueCopy == nullptr) m_complete = false;
  m_details[index] = {nameCopy, valueCopy};
}

void CSHvLogInfo::SetActionId(std::size_t index, ULONG id) {
  // An index beyond the kind's count is dropped silently; ids not set stay as allocated.
  if (index < m_actionIds.Count()) m_actionIds[index] = id;
}
