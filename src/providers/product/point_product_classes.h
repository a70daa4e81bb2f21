// The classes of PtxPP, through which the suite learns about the firewall as one of its
// point products (CPtxpHvApplicationInfoImpl), and the two action classes the suite's log
// and recent-events views create for every product, to which the firewall gives no
// behaviour. Each class registers itself through the module's script 102 with its own
// class id and description.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <hvsdk/application_info.h>
#include <hvsdk/co_helper.h>

namespace providers {

inline constexpr GUID CLSID_PtxpHvApplicationInfoImpl = plat::com::GuidFromText("447CAE10-7647-45F9-9AD8-68243ED5A2DA");
inline constexpr GUID CLSID_PtxpHvRecentEventActionImpl =
    plat::com::GuidFromText("BD7EC3D0-8A8F-4AB8-9070-07997206D505");
inline constexpr GUID CLSID_PtxpHvLogActionImpl = plat::com::GuidFromText("820B1F90-F6DF-4F3A-9658-2A2E12F7B57C");

// Runs script 102 for one class: its class id and description, the module's AppID.
HRESULT UpdatePointProductClassRegistry(REFCLSID clsid, LPCWSTR description, BOOL doRegister);

#define DECLARE_POINT_PRODUCT_REGISTRY(description)                                 \
  static HRESULT WINAPI UpdateRegistry(BOOL doRegister) {                           \
    return UpdatePointProductClassRegistry(GetObjectCLSID(), description, doRegister); \
  }

// The suite's result codes: 0x06000000 with a code in the low bits.
inline constexpr LONG kSuiteResultBase = 0x06000000;
inline constexpr LONG kInstallationCheckFailed = 0x06000002;
inline constexpr LONG kReservedResult = 0x06000032;

class ATL_NO_VTABLE CPtxpHvApplicationInfoImpl
    : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
      public ATL::CComCoClass<CPtxpHvApplicationInfoImpl, &CLSID_PtxpHvApplicationInfoImpl>,
      public CCoHelper,
      public IHvApplicationInfo,
      public IHvApplicationInfo4 {
 public:
  DECLARE_POINT_PRODUCT_REGISTRY(u"PtxpHvApplicationInfoProviderImpl Class")

  BEGIN_COM_MAP(CPtxpHvApplicationInfoImpl)
  COM_INTERFACE_ENTRY(IHvApplicationInfo)
  COM_INTERFACE_ENTRY(IHvApplicationInfo4)
  END_COM_MAP()

  // ---- IHvApplicationInfo: S_OK with the suite's result, E_POINTER for a null out
  // pointer, E_OUTOFMEMORY when an answer cannot be allocated.
  STDMETHODIMP GetAppCode(LPWSTR* appCode, LONG* result) override;
  STDMETHODIMP GetProductName(LPWSTR* productName, LONG* result) override;
  STDMETHODIMP GetIcon(LPWSTR* icon, LONG* result) override;
  STDMETHODIMP GetUninstallCommand(LPWSTR* command, LONG* result) override;
  STDMETHODIMP GetClassId(GUID* clsid, LONG* result) override;
  // Result 0 when the product file version text lists every file, else 0x06000002.
  STDMETHODIMP CheckInstallation(LONG* result) override;
  // The substituted update-check address (the address built from the version
  // information when the substitution fails; the result then carries its error) and the
  // product file version text.
  STDMETHODIMP GetUpdateCheckInfo(ULONG flags, LPWSTR* url, LPWSTR* versionText, LONG* result) override;
  // Three records: short version, build, install date.
  STDMETHODIMP GetProductInfo(ULONG* count, tagHVPRODUCT_INFO** info, LONG* result) override;
  STDMETHODIMP GetInstrumentationInfo(LPWSTR* line, LPWSTR* more, LONG* result) override;
  // E_NOTIMPL with result 0x06000032.
  STDMETHODIMP Reserved(ULONG first, LPCWSTR second, LONG* result) override;

  // ---- IHvApplicationInfo4 ---------------------------------------------------------
  // Stops the alert program's pre-scan, then the firewall service; see stand_down.h.
  STDMETHODIMP PrepareReduceRestartUpdatesInstall() override;
};

class ATL_NO_VTABLE CPtxpHvRecentEventActionImpl
    : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
      public ATL::CComCoClass<CPtxpHvRecentEventActionImpl, &CLSID_PtxpHvRecentEventActionImpl>,
      public CCoHelper,
      public IHvRecentEventAction {
 public:
  DECLARE_POINT_PRODUCT_REGISTRY(u"PtxpHvRecentEventActionProviderImpl Class")

  BEGIN_COM_MAP(CPtxpHvRecentEventActionImpl)
  COM_INTERFACE_ENTRY(IHvRecentEventAction)
  END_COM_MAP()

  // Does nothing.
  STDMETHODIMP PerformAction(HWND, ULONG, LPCWSTR) override { return S_OK; }
};

class ATL_NO_VTABLE CPtxpHvLogActionImpl
    : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
      public ATL::CComCoClass<CPtxpHvLogActionImpl, &CLSID_PtxpHvLogActionImpl>,
      public CCoHelper,
      public IHvLogAction {
 public:
  DECLARE_POINT_PRODUCT_REGISTRY(u"PtxpHvLogActionProviderImpl Class")

  BEGIN_COM_MAP(CPtxpHvLogActionImpl)
  COM_INTERFACE_ENTRY(IHvLogAction)
  END_COM_MAP()

  // Not implemented.
  STDMETHODIMP PerformAction(HWND, ULONG, LPCWSTR) override { return E_NOTIMPL; }
};

}  // namespace providers
