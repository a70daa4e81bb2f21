#include "uishim/config/api_helper.h"

#include "shared/logging/logging.h"
#include "uishim/config/shim_process.h"

#include <atlbase.h>
#include <comdef.h>
#include <surrogate/surrogate.h>

#include <array>
#include <mutex>
#include <new>

namespace uishim {
namespace {

constexpr WCHAR kHelperLog[] = u"APIHelper";
constexpr WCHAR kCreate[] = u"CAPIHelper::CreateApiConfigObject";
constexpr WCHAR kRelease[] = u"CAPIHelper::ReleaseGIT";

// A collection's items are fetched this many at a time, and at most this many in all.
constexpr std::size_t kFetchChunk = 256;
constexpr std::size_t kMostCollectionItems = 65536;

// The surrogate's cookie in the Global Interface Table (0: none), and the lock around
// fetching, making and registering it: two threads that find none make one. The lock is
// held across the surrogate's activation, which may dispatch calls on the same thread;
// one of them releasing the last facade revokes the registration under it again.
std::recursive_mutex surrogateLock;
DWORD surrogateCookie = 0;  // guarded by surrogateLock

IGlobalInterfaceTable* Git() {
  IGlobalInterfaceTable* git = nullptr;  // the module keeps the reference
  if (ATL::_pAtlModule == nullptr || FAILED(ATL::_pAtlModule->GetGITPtr(&git))) return nullptr;
  return git;
}

// Revokes the surrogate's registration; under surrogateLock.
void RevokeSurrogateLocked() {
  if (surrogateCookie == 0) return;
  IGlobalInterfaceTable* git = Git();
  if (git != nullptr && SUCCEEDED(git->RevokeInterfaceFromGlobal(surrogateCookie))) surrogateCookie = 0;
}

// The registered surrogate, else a new one registered; a failure's HRESULT otherwise.
HRESULT SurrogateOfProcess(ATL::CComPtr<IHvSurrogate>& surrogate) {
  std::lock_guard guard(surrogateLock);
  IGlobalInterfaceTable* git = Git();
  if (surrogateCookie != 0 && git != nullptr) {
    const HRESULT hr =
        git->GetInterfaceFromGlobal(surrogateCookie, IID_IHvSurrogate, reinterpret_cast<void**>(&surrogate));
    if (FAILED(hr)) {
      ETW_LOG(4, kHelperLog, kCreate, u"Failed to copy IHvSurrogate from GIT with error 0x%x", hr);
      ETW_LOG(1, kHelperLog, kRelease, u"Release GIT");
      RevokeSurrogateLocked();
    }
  }
  if (surrogate != nullptr) return S_OK;

  ATL::CComPtr<IHvSurrogateHelper> helper;
  HRESULT hr = helper.CoCreateInstance(CLSID_CoHvSurrogateHelper, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) {
    ETW_LOG(4, kHelperLog, kCreate, u"Failed to create instance of CLSID_CoHvSurrogateHelper with error 0x%x", hr);
    return hr;
  }
  ATL::CComPtr<IUnknown> object;
  hr = helper->GetSurrogate(GetCurrentProcessId(), &object);
  if (FAILED(hr)) {
    ETW_LOG(4, kHelperLog, kCreate, u"Surrogate Helper failed to load surrogate with error 0x%x", hr);
    return hr;
  }
  hr = object != nullptr ? object.QueryInterface(&surrogate) : E_NOINTERFACE;
  if (FAILED(hr)) {
    ETW_LOG(4, kHelperLog, kCreate, u"Failed to query IHvSurrogate from the surrogate with error 0x%x", hr);
    RevokeSurrogateLocked();
    return hr;
  }
  if (git != nullptr) {
    RevokeSurrogateLocked();
    DWORD cookie = 0;
    if (SUCCEEDED(git->RegisterInterfaceInGlobal(surrogate, IID_IHvSurrogate, &cookie))) surrogateCookie = cookie;
  }
  ETW_LOG(3, kHelperLog, kCreate, u"Successfully created surrogate");
  return S_OK;
}

// The configuration root for this process: through the surrogate in a guest process,
// else directly; the OEM facade's class (in this process) when the API's is not
// registered.
HRESULT CreateConfigurationRoot(ATL::CComPtr<IHvFW>& api) {
  HRESULT hr = S_OK;
  if (IsGuestProcess()) {
    ATL::CComPtr<IHvSurrogate> surrogate;
    hr = SurrogateOfProcess(surrogate);
    if (SUCCEEDED(hr)) {
      hr = surrogate->CreateInstance(CLSID_HvPersonalFirewallConfig, IID_IHvFW, reinterpret_cast<void**>(&api));
      if (SUCCEEDED(hr)) {
        ETW_LOG(3, kHelperLog, kCreate, u"Successfully created API using surrogate");
      } else {
        ETW_LOG(4, kHelperLog, kCreate, u"Surrogate failed to create instance of HvPersonalFirewallConfig with error 0x%x",
                hr);
      }
    }
  } else {
    hr = api.CoCreateInstance(CLSID_HvPersonalFirewallConfig, nullptr, CLSCTX_ALL);
  }
  if (hr == REGDB_E_CLASSNOTREG) {
    ETW_LOG(3, kHelperLog, kCreate, u"PTX9 API not registered. Try to use CLSID of PTX8 again.");
    api.Release();
    hr = api.CoCreateInstance(CLSID_HvPersonalFirewallConfigOEM, nullptr, CLSCTX_ALL);
  }
  if (SUCCEEDED(hr) && api == nullptr) hr = E_NOINTERFACE;
  return hr;
}

void LogNoApi(HRESULT hr) {
  ETW_LOG(4, kHelperLog, kCreate, u"Unable to create object of Halvex Personal Firewall API: 0x%x [%s]", hr,
          _com_error(hr).ErrorMessage());
}

// Tells the API's shared settings copy to save with argument 0 (its result is not
// looked at); a failing GetConfig(100) ends the request.
HRESULT SetSaveArgument(IHvFW* api) {
  ATL::CComVariant security;
  LONG result = 0;
  const HRESULT hr = api->GetConfig(HVFWCONFIG_SECURITY_SETTINGS, &security, &result);
  if (FAILED(hr)) {
    LogNoApi(hr);
    return hr;
  }
  ATL::CComPtr<IHvConfig> config;
  if (!HvApiCallFailed(hr, result) && security.vt == VT_DISPATCH && security.pdispVal != nullptr &&
      SUCCEEDED(security.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&config)))) {
    ATL::CComVariant zero(0u, VT_UI4);
    LONG ignored = 0;
    config->SetValue(HVFW_SECURITY_SETTING_NOTIFY_COOKIE, zero, &ignored);
  }
  return S_OK;
}

}  // namespace

HRESULT CAPIHelper::CreateApiConfigObject(ULONG categoryId, VARIANT* out, LONG* hrHv) {
  if (out == nullptr || hrHv == nullptr) return E_POINTER;
  *hrHv = HVERROR_FAILED;  // until the API answers: no caller's earlier code stays in it
  ETW_LOG(1, kHelperLog, kCreate, u"Start getting config of Category ID %d from Halvex Personal Firewall API...",
          categoryId);
  ETW_LOG(1, kHelperLog, kCreate, u"Is process running in guest account: %s", IsGuestProcess() ? u"yes" : u"no");
  try {
    ATL::CComPtr<IHvFW> api;  // released on every path
    HRESULT hr = CreateConfigurationRoot(api);
    if (FAILED(hr)) {
      LogNoApi(hr);
      return hr;
    }
    hr = SetSaveArgument(api);
    if (FAILED(hr)) return hr;
    ATL::CComVariant value;
    hr = api->GetConfig(static_cast<LONG>(categoryId), &value, hrHv);
    if (!HvApiCallFailed(hr, *hrHv)) {
      value.Detach(out);
      ETW_LOG(1, kHelperLog, kCreate, u"Finished getting config of Category ID %d from Halvex Personal Firewall API.",
              categoryId);
    } else if (*hrHv == HVERROR_SERVICE_NOT_RUNNING) {
      ETW_LOG(4, kHelperLog, kCreate, u"Unable to Get config of Category ID %d: Firewall service is not started yet",
              categoryId);
    } else {
      ETW_LOG(4, kHelperLog, kCreate,
              u"Unable to Get config of Category ID %d from Halvex Personal Firewall API: 0x%x [HVERROR: %d] [%s]",
              categoryId, hr, *hrHv, _com_error(hr).ErrorMessage());
    }
    return hr;
  } catch (const _com_error& error) {
    ETW_LOG(4, kHelperLog, kCreate,
            u"COM error in getting config of Category ID %d from Halvex Personal Firewall API: 0x%x [%s]", categoryId,
            error.Error(), error.ErrorMessage());
    return error.Error();
  }
}

HRESULT CAPIHelper::GetConfigInterface(ULONG categoryId, IHvConfig** config, LONG* hrHv) {
  if (config == nullptr) return E_POINTER;
  *config = nullptr;
  ATL::CComVariant value;
  const HRESULT hr = CreateApiConfigObject(categoryId, &value, hrHv);
  if (FAILED(hr)) return hr;
  if (value.vt != VT_DISPATCH || value.pdispVal == nullptr) return E_FAIL;
  return value.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(config));
}

HRESULT CAPIHelper::GetConfigCollection(ULONG id, ConfigList& list, IHvFWConfigCollection** collection, LONG* hrHv,
                                        IHvConfig* parent) {
  ATL::CComVariant value;
  HRESULT hr = parent == nullptr ? CreateApiConfigObject(id, &value, hrHv)
                                 : parent->GetValue(static_cast<LONG>(id), &value, hrHv);
  if (FAILED(hr)) return hr;
  if (value.vt != VT_DISPATCH || value.pdispVal == nullptr) return E_FAIL;
  ATL::CComPtr<IHvFWConfigCollection> items;
  hr = value.pdispVal->QueryInterface(IID_IHvFWConfigCollection, reinterpret_cast<void**>(&items));
  if (FAILED(hr)) return hr;
  if (collection != nullptr) {
    hr = items.QueryInterface(collection);
    if (FAILED(hr)) return hr;
  }
  ATL::CComPtr<IUnknown> enumerator;
  hr = items->get__NewEnum(&enumerator);
  if (FAILED(hr)) return hr;
  if (enumerator == nullptr) return E_FAIL;
  ATL::CComPtr<IEnumVARIANT> variants;
  hr = enumerator.QueryInterface(&variants);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  hr = items->Count(&count);
  if (FAILED(hr)) return hr;
  if (count <= 0) return S_OK;
  // The count comes from another process: it sizes nothing. The items are fetched in
  // chunks until the enumerator has none left, and a list longer than any the product
  // keeps is refused.
  std::array<VARIANT, kFetchChunk> fetched;
  for (VARIANT& v : fetched) VariantInit(&v);
  // Every fetched value is cleared however the loop ends.
  struct Clear {
    std::array<VARIANT, kFetchChunk>& values;
    ~Clear() {
      for (VARIANT& v : values) VariantClear(&v);
    }
  } clear{fetched};
  std::size_t taken = 0;
  try {
    for (;;) {
      for (VARIANT& v : fetched) VariantClear(&v);
      ULONG got = 0;
      hr = variants->Next(static_cast<ULONG>(fetched.size()), fetched.data(), &got);
      if (FAILED(hr)) return hr;
      if (got == 0) return S_OK;
      taken += got;
      if (got > fetched.size() || taken > kMostCollectionItems) return E_UNEXPECTED;
      for (ULONG k = 0; k < got; ++k) {
        const VARIANT& item = fetched[k];
        ATL::CComPtr<IHvConfig> config;
        hr = (item.vt == VT_DISPATCH || item.vt == VT_UNKNOWN) && item.punkVal != nullptr
                 ? item.punkVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&config))
                 : E_NOINTERFACE;
        if (FAILED(hr)) return hr;
        list.push_back(config);
      }
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

void CAPIHelper::ReleaseGIT() {
  ETW_LOG(1, kHelperLog, kRelease, u"Release GIT");
  std::lock_guard guard(surrogateLock);
  RevokeSurrogateLocked();
}

}  // namespace uishim
