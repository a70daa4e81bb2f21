/*
 * Keeps the process-wide test-mode state and carries requests and responses between this process
 * and the harness. SetTestInterface registers the harness in the Global Interface Table and stores
 * the cookie and the opened presence event under a mutex. An atomic flag lets IsEnabled answer
 * without taking the lock. Any thread takes the harness back out of the table by its cookie
 * through GetTestInterface, which GetRequest and SetResponse use. SendResponse packs an id and
 * copies of the values into a VARIANT array before handing it to SetResponse, and FormatRequest
 * turns such arrays into log text.
 */
#include "shared/util/service_ut_helper.h"

#include "shared/base/global_table.h"
#include "shared/base/init_com.h"
#include "shared/base/variant_array.h"
#include "shared/logging/logging.h"
#include "shared/util/ptx_util.h"
#include "shared/util/test_automation_mode.h"
#include "shared/util/variant_to_string.h"

#include <atlbase.h>
#include <atlsafe.h>
#include <comdef.h>
#include <win32/base/no_destructor.h>
#include <win32/text/format.h>

#include <atomic>
#include <mutex>

namespace {

constexpr WCHAR kHelperFile[] = u"PTXServiceUTHelper.cpp";

struct TestMode {
  // Read without the lock: 1 once a harness is set, 0 after it is cleared.
  std::atomic<LONG> enabled{0};
  std::mutex lock;
  DWORD cookie = 0;          // the harness in the Global Interface Table; guarded by lock
  HANDLE presence = nullptr;  // the presence event, held while test mode lasts; guarded by lock
};

// Never destroyed, and no heap block: a library that links this code and is freed leaves
// nothing of it behind.
TestMode& State() {
  // Built on the first call; C++ makes the initialisation of a function-local static thread-safe.
  static plat::NoDestructor<TestMode> state;
  return *state;
}

// The element as text ("" when it has none).
std::u16string ElementText(const VARIANT& element) {
  try {
    // VariantToString throws _com_error for values it cannot convert; the log then shows an empty
    // parameter instead of failing.
    return VariantToString(element);
  } catch (const _com_error&) {
    return {};
  }
}

}  // namespace

HRESULT CPTXServiceUTHelper::SetTestInterface(IPTXServiceUT* harness) {
  TestMode& state = State();
  // The table is fetched before the lock is taken. Without a table, registering and revoking are
  // skipped, but the event and the flag are still handled.
  const ATL::CComPtr<IGlobalInterfaceTable> table = GetGlobalTable();
  std::lock_guard guard(state.lock);
  // Any earlier registration is revoked first, so the table holds at most one cookie from this
  // state.
  if (state.cookie != 0 && table != nullptr) table->RevokeInterfaceFromGlobal(state.cookie);
  state.cookie = 0;
  if (state.presence != nullptr) CloseHandle(state.presence);
  state.presence = nullptr;
  if (harness == nullptr) {
    state.enabled = 0;
    return S_OK;
  }
  if (table != nullptr) table->RegisterInterfaceInGlobal(harness, IID_IPTXServiceUT, &state.cookie);
  state.presence = OpenEventW(SYNCHRONIZE, FALSE, kTestAutomationEventName);
  // The flag is set last, after the cookie and the event, while the lock is still held.
  state.enabled = 1;
  return S_OK;
}

void CPTXServiceUTHelper::Initialize() {
  // Returns at once when test mode is already on, so a second call does not replace the harness.
  if (IsEnabled()) return;
  CInitCom com;
  // This handle only proves that the event exists: READ_CONTROL is enough, and the handle is
  // closed before returning.
  const HANDLE presence = OpenEventW(READ_CONTROL, FALSE, kTestAutomationEventName);
  if (presence == nullptr) return;
  ATL::CComPtr<IPTXServiceUT> harness;
  // The service is asked without force, so a stopped service leaves test mode off. The table keeps
  // its own reference, so harness can be released when the scope ends.
  if (SUCCEEDED(CPTXUtil::GetServiceTestInterface(&harness)) && harness != nullptr) {
    SetTestInterface(harness);
  }
  CloseHandle(presence);
}

BOOL CPTXServiceUTHelper::IsEnabled() { return State().enabled.load() > 0 ? TRUE : FALSE; }

HRESULT CPTXServiceUTHelper::GetTestInterface(IPTXServiceUT** harness) {
  if (harness == nullptr) return E_POINTER;
  *harness = nullptr;
  HRESULT hr = S_OK;
  // hr receives the reason GetGlobalTable gave no table, and that reason is returned.
  const ATL::CComPtr<IGlobalInterfaceTable> table = GetGlobalTable(&hr);
  if (table == nullptr) return hr;
  TestMode& state = State();
  DWORD cookie = 0;
  {
    std::lock_guard guard(state.lock);
    // Only the copy of the cookie is taken under the lock; the table lookup runs outside it.
    cookie = state.cookie;
  }
  return table->GetInterfaceFromGlobal(cookie, IID_IPTXServiceUT, reinterpret_cast<void**>(harness));
}

HRESULT CPTXServiceUTHelper::GetRequest(VARIANT* request) {
  // CInitCom keeps COM initialised across both the lookup and the call.
  CInitCom com;
  ATL::CComPtr<IPTXServiceUT> harness;
  HRESULT hr = GetTestInterface(&harness);
  if (SUCCEEDED(hr)) hr = harness->GetRequest(request);
  if (SUCCEEDED(hr)) {
    // Success is logged at level 3 with the formatted request, and failure at level 1 with the
    // system's message for hr.
    ETW_LOG(3, kHelperFile, u"CPTXServiceUTHelper::GetRequest", u"[UT] New request received: %s",
            FormatRequest(request).c_str());
  } else {
    ETW_LOG(1, kHelperFile, u"CPTXServiceUTHelper::GetRequest", u"[UT] No new request, hr = 0x%x (%s)", hr,
            _com_error(hr).ErrorMessage());
  }
  return hr;
}

HRESULT CPTXServiceUTHelper::SetResponse(VARIANT* response) {
  CInitCom com;
  ATL::CComPtr<IPTXServiceUT> harness;
  HRESULT hr = GetTestInterface(&harness);
  if (SUCCEEDED(hr)) hr = harness->SetResponse(response);
  // Logged whether or not the call succeeded.
  ETW_LOG(3, kHelperFile, u"CPTXServiceUTHelper::SetResponse", u"[UT] Response (%s) sent, hr = 0x%x (%s)",
          FormatRequest(response).c_str(), hr, _com_error(hr).ErrorMessage());
  return hr;
}

HRESULT CPTXServiceUTHelper::SendResponse(INT id, std::initializer_list<const VARIANT*> values) {
  // Checked first, so nothing is built outside test mode.
  if (!IsEnabled()) return E_FAIL;
  ATL::CComSafeArray<VARIANT> elements;
  // One slot for the id plus one per value: two values give three elements.
  HRESULT hr = elements.Create(static_cast<ULONG>(values.size() + 1));
  if (FAILED(hr)) return hr;
  VARIANT idElement;
  VariantInit(&idElement);
  idElement.vt = VT_INT;
  idElement.intVal = id;
  // CComSafeArray's SetAt stores a copy of the VARIANT.
  hr = elements.SetAt(0, idElement);
  LONG index = 1;
  for (const VARIANT* value : values) {
    // The loop stops at the first failed copy or store; the array is then freed by CComSafeArray's
    // destructor.
    if (FAILED(hr)) break;
    ATL::CComVariant copy;
    // VariantCopyInd follows by-reference values, so the array holds the data itself. A null
    // pointer stores an empty VARIANT.
    if (value != nullptr) hr = VariantCopyInd(&copy, value);
    if (SUCCEEDED(hr)) hr = elements.SetAt(index++, copy);
  }
  if (FAILED(hr)) return hr;
  ATL::CComVariant response;
  response.vt = VT_ARRAY | VT_VARIANT;
  // Detach hands the array to response, whose destructor frees it after SetResponse.
  response.parray = elements.Detach();
  return SetResponse(&response);
}

std::u16string CPTXServiceUTHelper::FormatRequest(const VARIANT* request) {
  if (request == nullptr) return {};
  const std::vector<ATL::CComVariant> elements = VariantArrayElements(*request);
  std::u16string text;
  for (std::size_t index = 0; index < elements.size(); ++index) {
    if (index == 0) {
      ATL::CComVariant number;
      // Element 0 is coerced to VT_I4. If the coercion fails, number is not VT_I4 and the id
      // prints as 0; a VT_BSTR "12" prints as id=12.
      VariantChangeType(&number, &elements[0], 0, VT_I4);
      text += plat::FormatW(u"id=%d", number.vt == VT_I4 ? number.lVal : 0);
    } else {
      // Parameters are numbered by their array index. Example: elements 7 and "a" give id=7, param
      // 1="a".
      text += plat::FormatW(u", param %d=\"%s\"", static_cast<int>(index), ElementText(elements[index]).c_str());
    }
  }
  return text;
}
