// CPtxNdHelper: the helper class that Windows network diagnostics asks about the
// firewall's filtering provider. It confirms that the firewall may block the connection
// under diagnosis, names that cause and offers one repair: a local help page telling the
// user what to change. Served by the alert program's COM server (registry script 103).
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <ndhelper.h>

#include <atomic>
#include <mutex>
#include <string>

// The helper's class.
inline constexpr CLSID CLSID_PtxNdHelper = {
    0x7585011C, 0x0545, 0x4F40, {0x86, 0xB2, 0x07, 0x63, 0x92, 0x45, 0xF8, 0xED}};
// The firewall's filtering provider, the cause the helper names and the repair it offers.
inline constexpr GUID kPtxFilteringProviderId = {
    0x8DFB7AB4, 0x65F2, 0x4889, {0xA5, 0x4B, 0xE4, 0xA9, 0x29, 0x17, 0x31, 0x58}};
inline constexpr GUID kPtxRootCauseId = {0x942C8C1E, 0xCF0F, 0x4563, {0x85, 0xD6, 0x77, 0x1F, 0x0C, 0xF4, 0xA5, 0x67}};
inline constexpr GUID kPtxRepairId = {0x963D5260, 0x7759, 0x4470, {0x81, 0x63, 0x31, 0x40, 0x27, 0xE3, 0x67, 0x19}};

class ATL_NO_VTABLE CPtxNdHelper : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                   public ATL::CComCoClass<CPtxNdHelper, &CLSID_PtxNdHelper>,
                                   public INetDiagHelper,
                                   public INetDiagHelperInfo {
 public:
  DECLARE_REGISTRY_RESOURCEID(103)

  BEGIN_COM_MAP(CPtxNdHelper)
  COM_INTERFACE_ENTRY(INetDiagHelper)
  COM_INTERFACE_ENTRY(INetDiagHelperInfo)
  END_COM_MAP()

  // ---- INetDiagHelper ------------------------------------------------------------
  // Takes the provider id from the "providerguid" attribute (another provider:
  // E_INVALIDARG) and appends every other named attribute to the description.
  STDMETHODIMP Initialize(ULONG celParams, HELPER_ATTRIBUTE* rgAttributes) override;
  STDMETHODIMP GetDiagnosticsInfo(DiagnosticsInfo** ppInfo) override;
  STDMETHODIMP GetKeyAttributes(ULONG*, HELPER_ATTRIBUTE**) override { return E_NOTIMPL; }
  // Confirmed, with a copy of the description, for the firewall's provider; else rejected.
  STDMETHODIMP LowHealth(LPCWSTR pwszInstanceDescription, LPWSTR* ppwszDescription, LONG* pDeferredTime,
                         DIAGNOSIS_STATUS* pStatus) override;
  STDMETHODIMP HighUtilization(LPCWSTR, LPWSTR*, LONG*, DIAGNOSIS_STATUS*) override { return E_NOTIMPL; }
  STDMETHODIMP GetLowerHypotheses(ULONG*, HYPOTHESIS**) override { return E_NOTIMPL; }
  STDMETHODIMP GetDownStreamHypotheses(ULONG*, HYPOTHESIS**) override { return E_NOTIMPL; }
  STDMETHODIMP GetHigherHypotheses(ULONG*, HYPOTHESIS**) override { return E_NOTIMPL; }
  STDMETHODIMP GetUpStreamHypotheses(ULONG*, HYPOTHESIS**) override { return E_NOTIMPL; }
  STDMETHODIMP Repair(RepairInfo* pInfo, LONG* pDeferredTime, REPAIR_STATUS* pStatus) override;
  STDMETHODIMP Validate(PROBLEM_TYPE problem, LONG* pDeferredTime, REPAIR_STATUS* pStatus) override;
  // Once the cause is confirmed: the one repair, opening the help page (written first).
  STDMETHODIMP GetRepairInfo(PROBLEM_TYPE problem, ULONG* pcelInfo, RepairInfo** ppInfo) override;
  STDMETHODIMP GetLifeTime(LIFE_TIME*) override { return E_NOTIMPL; }
  STDMETHODIMP SetLifeTime(LIFE_TIME) override { return E_NOTIMPL; }
  STDMETHODIMP GetCacheTime(FILETIME*) override { return E_NOTIMPL; }
  // Once the cause is confirmed: the attribute "rootcauseid".
  STDMETHODIMP GetAttributes(ULONG* pcelAttributes, HELPER_ATTRIBUTE** pprgAttributes) override;
  STDMETHODIMP Cancel() override { return S_OK; }
  STDMETHODIMP Cleanup() override { return S_OK; }

  // ---- INetDiagHelperInfo --------------------------------------------------------
  STDMETHODIMP GetAttributeInfo(ULONG*, HelperAttributeInfo**) override { return E_NOTIMPL; }

  GUID m_providerId{};
  GUID m_rootCauseId{};
  std::atomic<LONG> m_bInitialized{0};
  std::u16string m_description;

 private:
  std::mutex m_lock;  // guards the members above but m_bInitialized
};
