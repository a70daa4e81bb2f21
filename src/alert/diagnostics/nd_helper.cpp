/*
 * Answers Windows network diagnostics in steps that share state under m_lock. Initialize records
 * the provider id and builds the description from the attributes. LowHealth confirms the cause
 * only for the firewall's provider and stores the root-cause id. GetRepairInfo and GetAttributes
 * return their records only once that id is stored. Every string and record handed out comes
 * zero-filled from the COM task allocator, and partial blocks are freed when a later allocation
 * fails.
 */
#include "alert/diagnostics/nd_helper.h"

#include "alert/diagnostics/attribute_text.h"
#include "alert/diagnostics/help_page.h"
#include "alert/diagnostics/task_text.h"
#include "shared/os/localized_string.h"

#include <cstring>
#include <memory>

namespace {

// Ids of the localised description and repair texts. TextOr uses the built-in texts below when a
// localised one is missing.
constexpr UINT kDescriptionText = 21700;
constexpr UINT kRepairText = 21701;

constexpr char16_t kDefaultDescription[] =
    u"Halvex Firewall might be blocking incoming connections\n"
    u"Halvex Firewall might be blocking incoming connections to this computer.";
constexpr char16_t kDefaultRepair[] =
    u"Allow Internet access through Halvex Firewall\n"
    u"A Halvex Firewall setting might be blocking the connection to the Internet. "
    u"You may need to change the firewall's settings.";

constexpr char16_t kProviderAttribute[] = u"providerguid";
constexpr char16_t kRootCauseAttribute[] = u"rootcauseid";
constexpr char16_t kRepairClassName[] = u"Halvex NdHelper";
constexpr char16_t kOpenOperation[] = u"open";

// The repair's figures: security-identifier type, cost.
constexpr DWORD kRepairSidType = 1;
constexpr LONG kRepairCost = 60;

// A localised text, or the built-in one when it is missing.
std::u16string TextOr(UINT id, const char16_t* fallback) {
  std::u16string text = LoadLocalizedString(id);
  return text.empty() ? std::u16string(fallback) : text;
}

// A zero-filled block of `count` records from the task allocator.
template <class T>
T* TaskRecords(std::size_t count) {
  // Zero-filled so every field the caller does not set reads as 0 or null, which FreeRepairTexts
  // relies on.
  auto* records = static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
  if (records != nullptr) std::memset(static_cast<void*>(records), 0, count * sizeof(T));
  return records;
}

// Frees a task block on every road but the one that hands it out.
struct TaskBlockFree {
  void operator()(void* block) const { CoTaskMemFree(block); }
};
template <class T>
using TaskBlock = std::unique_ptr<T, TaskBlockFree>;

void FreeRepairTexts(RepairInfo& repair) {
  CoTaskMemFree(repair.pwszClassName);
  CoTaskMemFree(repair.pwszDescription);
  CoTaskMemFree(repair.UiInfo.ShellInfo.pwszOperation);
  CoTaskMemFree(repair.UiInfo.ShellInfo.pwszFile);
}

}  // namespace

STDMETHODIMP CPtxNdHelper::Initialize(ULONG celParams, HELPER_ATTRIBUTE* rgAttributes) {
  // With no attributes nothing changes: the description keeps its old value and m_bInitialized
  // stays as it was.
  if (celParams == 0) return S_OK;
  if (rgAttributes == nullptr) return E_INVALIDARG;
  std::lock_guard guard(m_lock);
  // Rebuilt on every call, so attributes from an earlier Initialize do not pile up.
  m_description = TextOr(kDescriptionText, kDefaultDescription);
  for (ULONG index = 0; index < celParams; ++index) {
    const HELPER_ATTRIBUTE& attribute = rgAttributes[index];
    if (attribute.pwszName == nullptr) continue;
    // Only a GUID-typed "providerguid" is taken as the provider. One of another type falls through
    // and is appended as text like any other attribute.
    if (std::u16string_view(attribute.pwszName) == kProviderAttribute && attribute.type == AT_GUID) {
      m_providerId = attribute.Guid;
      // The id is stored before the check, so after this rejection LowHealth rejects too. The
      // description then holds only the attributes that came before this one.
      if (m_providerId != kPtxFilteringProviderId) return E_INVALIDARG;
      continue;
    }
    m_description += u"\n";
    m_description += attribute.pwszName;
    m_description += u": ";
    m_description += diagnostics::AttributeValueText(attribute);
  }
  LONG expected = 0;
  // Changes the flag from 0 to 1 only the first time; later calls leave it at 1.
  m_bInitialized.compare_exchange_strong(expected, 1);
  return S_OK;
}

STDMETHODIMP CPtxNdHelper::GetDiagnosticsInfo(DiagnosticsInfo** ppInfo) {
  if (ppInfo == nullptr) return S_OK;
  *ppInfo = TaskRecords<DiagnosticsInfo>(1);
  return *ppInfo != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CPtxNdHelper::LowHealth(LPCWSTR, LPWSTR* ppwszDescription, LONG* pDeferredTime,
                                     DIAGNOSIS_STATUS* pStatus) {
  if (ppwszDescription == nullptr || pStatus == nullptr) return E_INVALIDARG;
  *ppwszDescription = nullptr;
  if (pDeferredTime != nullptr) *pDeferredTime = 0;
  std::lock_guard guard(m_lock);
  // Rejection is a result, not an error: S_OK with DS_REJECTED and no description.
  if (m_providerId != kPtxFilteringProviderId) {
    *pStatus = DS_REJECTED;
    return S_OK;
  }
  *pStatus = DS_CONFIRMED;
  // Stored before the copy, so GetRepairInfo and GetAttributes answer from now on even if the copy
  // below fails.
  m_rootCauseId = kPtxRootCauseId;
  *ppwszDescription = diagnostics::TaskTextCopy(m_description, 2);
  return *ppwszDescription != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CPtxNdHelper::Repair(RepairInfo*, LONG* pDeferredTime, REPAIR_STATUS* pStatus) {
  if (pDeferredTime != nullptr) *pDeferredTime = 0;
  // Reports success without doing any work itself. The repair's work is the shell command
  // described by GetRepairInfo's record.
  if (pStatus != nullptr) *pStatus = RS_REPAIRED;
  return S_OK;
}

STDMETHODIMP CPtxNdHelper::Validate(PROBLEM_TYPE, LONG* pDeferredTime, REPAIR_STATUS* pStatus) {
  if (pDeferredTime != nullptr) *pDeferredTime = 0;
  if (pStatus != nullptr) *pStatus = RS_REPAIRED;
  return S_OK;
}

STDMETHODIMP CPtxNdHelper::GetRepairInfo(PROBLEM_TYPE, ULONG* pcelInfo, RepairInfo** ppInfo) {
  if (pcelInfo == nullptr || ppInfo == nullptr) return E_INVALIDARG;
  *pcelInfo = 0;
  *ppInfo = nullptr;
  {
    std::lock_guard guard(m_lock);
    // The lock is released before the page is written, so file work does not block the other
    // methods.
    if (m_rootCauseId != kPtxRootCauseId) return S_OK;
  }
  TaskBlock<RepairInfo> repair(TaskRecords<RepairInfo>(1));
  if (repair == nullptr) return E_OUTOFMEMORY;
  const std::u16string page = diagnostics::HelpPagePath();
  diagnostics::WriteHelpPage(page);  // the repair stands even without its page
  RepairInfo& record = *repair;
  record.guid = kPtxRepairId;
  record.sidType = kRepairSidType;
  record.cost = kRepairCost;
  record.flags = RF_USER_ACTION;
  record.scope = RS_SYSTEM;
  record.risk = RR_NORISK;
  record.UiInfo.type = UIT_SHELL_COMMAND;
  record.pwszClassName = diagnostics::TaskTextCopy(kRepairClassName);
  record.pwszDescription = diagnostics::TaskTextCopy(TextOr(kRepairText, kDefaultRepair));
  record.UiInfo.ShellInfo.pwszOperation = diagnostics::TaskTextCopy(kOpenOperation);
  record.UiInfo.ShellInfo.pwszFile = diagnostics::TaskTextCopy(page);
  // One failed copy fails the whole record. FreeRepairTexts frees the copies that were made
  // (CoTaskMemFree ignores the null ones), and the TaskBlock then frees the record.
  if (record.pwszClassName == nullptr || record.pwszDescription == nullptr ||
      record.UiInfo.ShellInfo.pwszOperation == nullptr || record.UiInfo.ShellInfo.pwszFile == nullptr) {
    FreeRepairTexts(record);
    return E_OUTOFMEMORY;
  }
  *ppInfo = repair.release();
  *pcelInfo = 1;
  return S_OK;
}

STDMETHODIMP CPtxNdHelper::GetAttributes(ULONG* pcelAttributes, HELPER_ATTRIBUTE** pprgAttributes) {
  if (pcelAttributes == nullptr || pprgAttributes == nullptr) return E_INVALIDARG;
  *pcelAttributes = 0;
  *pprgAttributes = nullptr;
  GUID rootCause{};
  {
    std::lock_guard guard(m_lock);
    rootCause = m_rootCauseId;
  }
  // A zero id means LowHealth has not confirmed the cause, so the answer is an empty list with
  // S_OK.
  if (rootCause == GUID{}) return S_OK;
  TaskBlock<HELPER_ATTRIBUTE> attribute(TaskRecords<HELPER_ATTRIBUTE>(1));
  if (attribute == nullptr) return E_OUTOFMEMORY;
  attribute->pwszName = diagnostics::TaskTextCopy(kRootCauseAttribute);
  // The TaskBlock frees the record on this return.
  if (attribute->pwszName == nullptr) return E_OUTOFMEMORY;
  attribute->type = AT_GUID;
  attribute->Guid = rootCause;
  *pprgAttributes = attribute.release();
  *pcelAttributes = 1;
  return S_OK;
}
