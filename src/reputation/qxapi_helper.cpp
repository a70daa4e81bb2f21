#include "reputation/qxapi_helper.h"

#include "shared/logging.h"

#include <atlbase.h>
#include <comdef.h>
#include <objbase.h>
#include <qxapi/qxapi.h>

#include <iterator>
#include <utility>

namespace {

constexpr char16_t kLogFile[] = u"QXAPIHelper";

std::u16string HResultText(HRESULT hr) { return _com_error(hr).ErrorMessage(); }

CComPtr<IGlobalInterfaceTable> InterfaceTable() {
  CComPtr<IGlobalInterfaceTable> table;
  CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                   reinterpret_cast<void**>(&table));
  return table;
}

}  // namespace

CQXAPIHelper& CQXAPIHelper::GetInstance() {
  static CQXAPIHelper instance;
  return instance;
}

CQXAPIHelper::~CQXAPIHelper() {
  // At process exit COM may be gone: only a table that can still be had is told.
  if (m_cookie != 0) {
    if (auto table = InterfaceTable()) table->RevokeInterfaceFromGlobal(m_cookie);
  }
}

HRESULT CQXAPIHelper::Init() {
  CQXAPIHelper& self = GetInstance();
  if (self.m_cookie != 0) return S_OK;
  CComPtr<IQXAPI> api;
  HRESULT hr = CoCreateInstance(CLSID_QXAPI, nullptr, CLSCTX_ALL, IID_IQXAPI, reinterpret_cast<void**>(&api));
  if (FAILED(hr) || api == nullptr) {
    if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
    ETW_LOG(4, kLogFile, u"CQXAPIHelper::Init", u"Failed to create QXAPI object 0x%x (%s)", hr, HResultText(hr));
    return hr;
  }
  CComPtr<IQXAppEntry> entry;
  DWORD serviceError = 0;
  hr = api->GetAppEntry(&entry, &serviceError);
  if (FAILED(hr) || entry == nullptr) {
    if (SUCCEEDED(hr)) hr = E_POINTER;
    ETW_LOG(4, kLogFile, u"CQXAPIHelper::Init", u"Failed to get QX AppEntry object 0x%x (%s)", hr, HResultText(hr));
    return hr;
  }
  auto table = InterfaceTable();
  if (table == nullptr) return E_UNEXPECTED;
  DWORD cookie = 0;
  hr = table->RegisterInterfaceInGlobal(entry, IID_IQXAppEntry, &cookie);
  if (FAILED(hr)) return hr;
  self.m_cookie = cookie;
  return S_OK;
}

HRESULT CQXAPIHelper::Release(BOOL revoke) {
  CQXAPIHelper& self = GetInstance();
  const DWORD cookie = std::exchange(self.m_cookie, 0);
  if (!revoke || cookie == 0) return S_OK;
  auto table = InterfaceTable();
  return table != nullptr ? table->RevokeInterfaceFromGlobal(cookie) : E_UNEXPECTED;
}

HRESULT CQXAPIHelper::EmptyMemoryCache() {
  HRESULT hr = Init();
  if (FAILED(hr)) return hr;
  CComPtr<IQXAppEntry> entry;
  auto table = InterfaceTable();
  hr = table != nullptr ? table->GetInterfaceFromGlobal(GetInstance().m_cookie, IID_IQXAppEntry,
                                                        reinterpret_cast<void**>(&entry))
                        : E_UNEXPECTED;
  if (FAILED(hr)) {
    ETW_LOG(4, kLogFile, u"CQXAPIHelper::EmptyMemoryCache", u"[QXAPI] Failed to get QX application entry interface: 0x%x",
            hr);
    return hr;
  }
  CComQIPtr<IQXAppEntryUtil> util(entry);
  if (util == nullptr) {
    hr = E_NOINTERFACE;
    ETW_LOG(4, kLogFile, u"CQXAPIHelper::EmptyMemoryCache",
            u"[QXAPI] Failed to get QX application entry util interface: 0x%x", hr);
    return hr;
  }
  hr = util->EmptyCache();
  if (SUCCEEDED(hr)) {
    ETW_LOG(3, kLogFile, u"CQXAPIHelper::EmptyMemoryCache", u"[QXAPI] QX memory cache was emptied successfully");
  } else {
    ETW_LOG(4, kLogFile, u"CQXAPIHelper::EmptyMemoryCache", u"[QXAPI] Failed to empry QX memory cache: 0x%x", hr);
  }
  return hr;
}

std::u16string CQXAPIHelper::PermissionToString(DWORD permission) {
  static constexpr std::pair<DWORD, const char16_t*> kNames[] = {
      {HVQX_APP_DENY, u"[HVQX_APP_DENY]"},         {HVQX_APP_ALLOW, u"[HVQX_APP_ALLOW]"},
      {HVQX_APP_QUESTION, u"[HVQX_APP_QUESTION]"}, {HVQX_APP_EXPLOIT, u"[HVQX_APP_EXPLOIT]"},
      {HVQX_APP_HALVEX, u"[HVQX_APP_HALVEX]"},     {HVQX_APP_SIGNED, u"[HVQX_APP_SIGNED]"},
  };
  if (permission == 0) return u"[0]";
  std::u16string text;
  for (const auto& [bit, name] : kNames) {
    if ((permission & bit) != 0) text += name;
  }
  return text;
}
