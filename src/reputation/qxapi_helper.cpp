/*
 * Wraps the QXAPI COM service in a process-wide singleton. Init creates the API object once, takes
 * its application entry and registers it in the global interface table, keeping only the cookie,
 * and every query fetches the entry back from the table for the calling thread. Permission checks
 * ask the local database, then the signature check, then optionally the online database, stopping
 * once one gives a non-zero answer. Decisions are written to and deleted from the local database
 * through the program's details. Each step logs its result or error through ETW_LOG.
 */
#include "reputation/qxapi_helper.h"

#include "shared/base/global_table.h"
#include "shared/logging/logging.h"

#include <atlbase.h>
#include <comdef.h>
#include <objbase.h>
#include <qxapi/qxapi.h>

#include <iterator>
#include <utility>

namespace {

// The log name and the query source passed to every ETW_LOG call of the permission check.
constexpr char16_t kLogFile[] = u"QXAPIHelper";

constexpr char16_t kQuery[] = u"CQXAPIHelper::GetApplicationPermission";

// The decision record: its kind and source words, and the two decisions.
constexpr DWORD kDecisionKind = 0x10000;
constexpr DWORD kDecisionSource = 0x1000;
constexpr DWORD kDecisionAllow = 1;
// A submitted permission of 0 records kDecisionBlock, and any other value records kDecisionAllow.
constexpr DWORD kDecisionBlock = 2;

// A service error the database checks take for success, beside 0.
constexpr DWORD kServiceErrorAccepted = 6;

// The system's message for the HRESULT, obtained through _com_error.
std::u16string HResultText(HRESULT hr) { return _com_error(hr).ErrorMessage(); }

// One database: the local flag it is asked with, and the log lines of its check.
struct Database {
  // Passed as GetApplicationDetails' local flag.
  DWORD local;
  const char16_t* noDetails;
  const char16_t* result;
  const char16_t* error;
};
// The format strings take their arguments in the order AskDatabase passes them: noDetails takes
// the HRESULT, its text and the path; result takes the path and the flag names; error takes the
// HRESULT, its text, the service error and the path.
constexpr Database kLocalDatabase{1, u"[QXAPI] Failed to get QX AppDetails (local) object: 0x%x (%s), app: %s",
                                  u"[QXAPI] Local database check result for %s: %s",
                                  u"[QXAPI] Local database check returned error: 0x%x (%s), qxrrror: %d, app: %s"};
constexpr Database kOnlineDatabase{0, u"[QXAPI] Failed to get QX AppDetails (online) object: 0x%x (%s), app: %s",
                                   u"[QXAPI] Online database check returned result for %s: %s",
                                   u"[QXAPI] Online database check returned error: 0x%x (%s), qxerror: %d, app: %s"};

// The program's details from one database (`local` 1 or 0); an answer without an object
// is a failure, and a failure leaves no object.
HRESULT DetailsOf(IQXAppEntry& entry, LPCWSTR path, LPCWSTR text, DWORD local, IQXAppDetails** details) {
  DWORD serviceError = 0;
  // The service error of this call is not looked at.
  HRESULT hr = entry.GetApplicationDetails(path, text, local, details, &serviceError);
  // A success without an object becomes E_POINTER, so callers can rely on an object whenever the
  // result succeeds.
  if (SUCCEEDED(hr) && *details == nullptr) hr = E_POINTER;
  if (FAILED(hr) && *details != nullptr) {
    (*details)->Release();
    *details = nullptr;
  }
  return hr;
}

// The database's permission flags for the program, with its details for further checks
// (null when they could not be had). The flags are 0 when the call fails, whose out
// record is then undefined.
HRESULT AskDatabase(IQXAppEntry& entry, LPCWSTR path, LPCWSTR text, const Database& database,
                    CComPtr<IQXAppDetails>& details, DWORD& flags) {
  // `details` must be empty on entry, as CComPtr's address-of operator expects.
  HRESULT hr = DetailsOf(entry, path, text, database.local, &details);
  if (FAILED(hr)) {
    ETW_LOG(4, kLogFile, kQuery, database.noDetails, hr, HResultText(hr), path);
    return hr;
  }
  QXPermissionRecord record{};
  DWORD serviceError = 0;
  hr = details->GetPermission(&record, &serviceError);
  flags = SUCCEEDED(hr) ? record.flags : 0;
  // The result line is logged even on failure, and then shows "[0]".
  ETW_LOG(3, kLogFile, kQuery, database.result, path, CQXAPIHelper::PermissionToString(flags));
  // Service errors 0 and kServiceErrorAccepted are not logged, and the service error never changes
  // the returned HRESULT.
  if (FAILED(hr) || (serviceError != 0 && serviceError != kServiceErrorAccepted))
    ETW_LOG(4, kLogFile, kQuery, database.error, hr, HResultText(hr), serviceError, path);
  return hr;
}

// HVQX_APP_SIGNED in `answer` when the program's signature is recognised.
HRESULT SignatureAnswer(IQXAppDetails& details, LPCWSTR path, DWORD& answer) {
  BOOL recognized = FALSE;
  DWORD serviceError = 0;
  const HRESULT hr = details.HasRecognizedSignature(&recognized, &serviceError);
  if (FAILED(hr) || serviceError != 0) {
    ETW_LOG(4, kLogFile, kQuery, u"[QXAPI] Digital signature check returned error: 0x%x (%s), qxerror: %d, app: %s",
            hr, HResultText(hr), serviceError, path);
  }
  if (SUCCEEDED(hr) && recognized) {
    // `answer` is written only for a recognised signature; otherwise the caller's value stays.
    answer = HVQX_APP_SIGNED;
    ETW_LOG(3, kLogFile, kQuery, u"[QXAPI] %s has a recognized digital signature", path);
  } else {
    ETW_LOG(3, kLogFile, kQuery, u"[QXAPI] %s do not have a recognized digital signature", path);
  }
  return hr;
}

}  // namespace

CQXAPIHelper& CQXAPIHelper::GetInstance() {
  // A function-local static, initialised once even when the first calls are concurrent.
  static CQXAPIHelper instance;
  return instance;
}

CQXAPIHelper::~CQXAPIHelper() {
  // At process exit COM may be gone: only a table that can still be had is told.
  if (const DWORD cookie = m_cookie.load(); cookie != 0) {
    if (auto table = GetGlobalTable()) table->RevokeInterfaceFromGlobal(cookie);
  }
}

HRESULT CQXAPIHelper::Init() {
  CQXAPIHelper& self = GetInstance();
  // Unlocked fast path: the cookie is stored only after registration succeeds, so a non-zero value
  // means the entry is ready.
  if (self.m_cookie.load() != 0) return S_OK;
  std::lock_guard guard(self.m_initLock);
  if (self.m_cookie.load() != 0) return S_OK;  // another thread made it meanwhile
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
  auto table = GetGlobalTable();
  if (table == nullptr) return E_UNEXPECTED;
  DWORD cookie = 0;
  // On any failure up to here, nothing is registered and the cookie stays 0, so the next call
  // tries again.
  hr = table->RegisterInterfaceInGlobal(entry, IID_IQXAppEntry, &cookie);
  if (FAILED(hr)) return hr;
  self.m_cookie.store(cookie);
  return S_OK;
}

HRESULT CQXAPIHelper::Release(BOOL revoke) {
  CQXAPIHelper& self = GetInstance();
  std::lock_guard guard(self.m_initLock);
  // Cleared under the init lock, so it cannot interleave with an Init in progress; with revoke
  // FALSE, the cookie is dropped but the table keeps its registration.
  const DWORD cookie = self.m_cookie.exchange(0);
  if (!revoke || cookie == 0) return S_OK;
  auto table = GetGlobalTable();
  return table != nullptr ? table->RevokeInterfaceFromGlobal(cookie) : E_UNEXPECTED;
}

HRESULT CQXAPIHelper::FetchEntry(IQXAppEntry** entry) {
  auto table = GetGlobalTable();
  if (table == nullptr) return E_UNEXPECTED;
  // The cookie is read without calling Init, so callers run Init first; the table returns a
  // pointer usable on the calling thread.
  return table->GetInterfaceFromGlobal(GetInstance().m_cookie.load(), IID_IQXAppEntry, reinterpret_cast<void**>(entry));
}

// The local details of a program for a change of its recorded decision.
HRESULT CQXAPIHelper::LocalDetails(LPCWSTR path, LPCWSTR function, IQXAppDetails** details) {
  HRESULT hr = Init();
  if (FAILED(hr)) return hr;
  CComPtr<IQXAppEntry> entry;
  hr = FetchEntry(&entry);
  // Asks the local database (flag 1) with an empty text.
  if (SUCCEEDED(hr)) hr = DetailsOf(*entry, path, u"", 1, details);
  if (FAILED(hr))
    ETW_LOG(4, kLogFile, function, u"[QXAPI] Failed to get QX application details interface: 0x%x", hr);
  return hr;
}

HRESULT CQXAPIHelper::GetApplicationPermission(LPCWSTR path, DWORD* permission, BOOL local, BOOL online,
                                               LPCWSTR text) {
  // *permission is zeroed right after this check, so every failure before the end leaves it 0.
  if (permission == nullptr) return E_POINTER;
  *permission = 0;
  ETW_LOG(1, kLogFile, kQuery, u"[QXAPI] Checking QX permission [%s %s] for %s", local ? u"local" : u"",
          online ? u"online" : u"", path);
  HRESULT hr = Init();
  if (FAILED(hr)) return hr;
  CComPtr<IQXAppEntry> entry;
  hr = FetchEntry(&entry);
  if (FAILED(hr)) {
    ETW_LOG(4, kLogFile, kQuery, u"[QXAPI] Failed to get QX AppEntry object from GIT: 0x%x (%s)", hr,
            HResultText(hr));
    return hr;
  }
  // A null text is sent as an empty string.
  const LPCWSTR sent = text != nullptr ? text : u"";
  DWORD answer = 0;
  {
    CComPtr<IQXAppDetails> details;
    DWORD flags = 0;
    hr = AskDatabase(*entry, path, sent, kLocalDatabase, details, flags);
    if (details != nullptr) {
      // Local flags are kept when the local answer was asked for, or when they carry a deny or
      // exploit bit anyway; e.g. local FALSE with flags HVQX_APP_ALLOW leaves 0 and goes on to the
      // signature check.
      if (local || (flags & (HVQX_APP_DENY | HVQX_APP_EXPLOIT)) != 0) answer = flags;
      if (answer == 0) hr = SignatureAnswer(*details, path, answer);
    }
  }
  // The online database is asked only when neither local step gave a non-zero answer; its flags
  // become the answer directly, and its HRESULT replaces the earlier one.
  if (answer == 0 && online) {
    CComPtr<IQXAppDetails> details;
    hr = AskDatabase(*entry, path, sent, kOnlineDatabase, details, answer);
  }
  *permission = answer;
  // The HRESULT is that of the last step run, e.g. the local query's when its HVQX_APP_DENY flags
  // end the check there.
  return hr;
}

HRESULT CQXAPIHelper::GetApplicationPermission(LPCWSTR path, DWORD* permission) {
  // Local database and signature only, with no online query and no text.
  return GetApplicationPermission(path, permission, TRUE, FALSE, nullptr);
}

HRESULT CQXAPIHelper::SubmitPermission(LPCWSTR path, DWORD permission, DWORD address, USHORT port) {
  CComPtr<IQXAppDetails> details;
  // LocalDetails runs Init, fetches the entry and asks the local database for the program's
  // details.
  HRESULT hr = LocalDetails(path, u"CQXAPIHelper::SubmitPermission", &details);
  if (FAILED(hr)) return hr;
  const QXDecisionRecord decision{kDecisionKind, kDecisionSource, permission == 0 ? kDecisionBlock : kDecisionAllow};
  DWORD serviceError = 0;
  // A per-address decision needs both address and port non-zero; otherwise the decision applies to
  // the program as a whole.
  if (address != 0 && port != 0) return details->SetPermissionForAddress(&decision, address, port, &serviceError);
  return details->SetPermission(&decision, &serviceError);
}

HRESULT CQXAPIHelper::RemovePermission(LPCWSTR path) {
  CComPtr<IQXAppDetails> details;
  HRESULT hr = LocalDetails(path, u"CQXAPIHelper::RemovePermission", &details);
  if (SUCCEEDED(hr)) {
    DWORD serviceError = 0;
    hr = details->DeletePermission(kDecisionKind, 0, &serviceError);
  }
  // hr fails here when Init, the entry, the details or the deletion failed, and each of these is
  // logged as a failed deletion.
  if (SUCCEEDED(hr)) {
    ETW_LOG(1, kLogFile, u"CQXAPIHelper::RemovePermission", u"[QXAPI] Deleted QX permission successfully for %s", path);
  } else {
    ETW_LOG(4, kLogFile, u"CQXAPIHelper::RemovePermission", u"[QXAPI] Failed to delete QX local permission for %s: 0x%x",
            path, hr);
  }
  return hr;
}

HRESULT CQXAPIHelper::EmptyMemoryCache() {
  HRESULT hr = Init();
  if (FAILED(hr)) return hr;
  CComPtr<IQXAppEntry> entry;
  hr = FetchEntry(&entry);
  if (FAILED(hr)) {
    ETW_LOG(4, kLogFile, u"CQXAPIHelper::EmptyMemoryCache", u"[QXAPI] Failed to get QX application entry interface: 0x%x",
            hr);
    return hr;
  }
  // Queries the entry for IQXAppEntryUtil; the pointer is null when the object does not support
  // it.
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
  // Zero gets its own text instead of an empty string.
  if (permission == 0) return u"[0]";
  std::u16string text;
  // The names of the set bits are joined in table order, e.g. HVQX_APP_DENY | HVQX_APP_SIGNED
  // gives "[HVQX_APP_DENY][HVQX_APP_SIGNED]"; bits outside the table add nothing, so a value with
  // only such bits gives an empty string.
  for (const auto& [bit, name] : kNames) {
    if ((permission & bit) != 0) text += name;
  }
  return text;
}
