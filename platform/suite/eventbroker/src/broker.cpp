/*
 * Serves the broker COM object. Broker holds the shared test state under its lock: the recorded
 * calls, the failures set for calls, and the handlers set by the test. Each BrokerObject keeps its
 * own open registration (source_, changes_) under lock_. Calls are expected in the order
 * BeginRegistration, then Register/UnregisterHandler, then CommitRegistration, and only the commit
 * writes to the HKLM registry key of the source. FindHandler prefers a handler the test set and
 * otherwise creates the registered class.
 */
#include "broker.h"

#include <win32/registry/registry.h>

namespace eventbroker_stand_in {
namespace {

// Null and empty are treated alike.
std::u16string Text(LPCWSTR text) { return text == nullptr ? std::u16string() : std::u16string(text); }

std::u16string SourceKey(const std::u16string& source) { return std::u16string(kRegistrationsKey) + u"\\" + source; }

// The class registered for the source's event id; nothing when none is.
bool RegisteredClass(const std::u16string& source, const std::u16string& eventId, CLSID* clsid) {
  WCHAR text[64] = {};
  DWORD size = sizeof text;
  // Only REG_SZ values are accepted; size is in bytes. A value longer than 64 characters fails to
  // read and counts as unregistered.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, SourceKey(source).c_str(), eventId.c_str(), RRF_RT_REG_SZ, nullptr, text,
                   &size) != ERROR_SUCCESS)
    return false;
  return SUCCEEDED(CLSIDFromString(text, clsid));
}

}  // namespace

Broker::~Broker() {
  // Drops the references that SetHandler kept.
  for (auto& [id, handler] : handlers) handler->Release();
}

HRESULT Broker::Record(Call call, DWORD* result) {
  // The result is zeroed first, so callers see 0 unless a failure sets it.
  if (result != nullptr) *result = 0;
  if (!recording) return S_OK;
  std::lock_guard guard(lock);
  const auto failure = failures.find(call.name);
  // A call is recorded even when it then fails.
  calls.push_back(std::move(call));
  if (failure == failures.end()) return S_OK;
  if (result != nullptr) *result = failure->second.second;
  return failure->second.first;
}

STDMETHODIMP BrokerObject::QueryInterface(REFIID riid, void** result) {
  if (result == nullptr) return E_POINTER;
  // IUnknown is given out through the registration interface; each success adds a reference.
  if (riid == IID_IUnknown || riid == IID_IEventBrokerRegistration) {
    *result = static_cast<IEventBrokerRegistration*>(this);
  } else if (riid == IID_IEventBrokerLookup) {
    *result = static_cast<IEventBrokerLookup*>(this);
  } else {
    *result = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BrokerObject::BeginRegistration(LPCWSTR source, DWORD* result) {
  // Recording comes first, so a failure set for the call answers before any argument checks; a
  // repeated Begin drops pending changes.
  const HRESULT hr = broker_->Record({"BeginRegistration", Text(source), {}, 0}, result);
  if (hr != S_OK) return hr;
  if (Text(source).empty()) return E_INVALIDARG;
  std::lock_guard guard(lock_);
  source_ = Text(source);
  changes_.clear();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BrokerObject::RegisterHandler(LPCWSTR eventId, LPCWSTR handlerClass, DWORD flags,
                                                        DWORD* result) {
  const HRESULT hr = broker_->Record({"RegisterHandler", Text(eventId), Text(handlerClass), flags}, result);
  if (hr != S_OK) return hr;
  CLSID clsid;
  // The class has to parse as a CLSID, but it is stored as the text the caller wrote.
  if (Text(eventId).empty() || handlerClass == nullptr || FAILED(CLSIDFromString(handlerClass, &clsid)))
    return E_INVALIDARG;
  std::lock_guard guard(lock_);
  // Without an open registration this returns E_UNEXPECTED.
  if (source_.empty()) return E_UNEXPECTED;
  changes_.push_back({Text(eventId), Text(handlerClass)});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BrokerObject::UnregisterHandler(LPCWSTR eventId, LPCWSTR handlerClass, DWORD* result) {
  const HRESULT hr = broker_->Record({"UnregisterHandler", Text(eventId), Text(handlerClass), 0}, result);
  if (hr != S_OK) return hr;
  if (Text(eventId).empty()) return E_INVALIDARG;
  std::lock_guard guard(lock_);
  if (source_.empty()) return E_UNEXPECTED;
  // An empty handler class marks a removal for CommitRegistration.
  changes_.push_back({Text(eventId), {}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BrokerObject::CommitRegistration(DWORD* result) {
  std::lock_guard guard(lock_);
  // Taken out before recording, so even a failed commit closes the registration and drops its
  // changes.
  const std::u16string source = std::exchange(source_, {});
  const std::vector<Change> changes = std::exchange(changes_, {});
  DWORD answered = 0;
  // A local result so that the problem bits are checked even when the caller passes null.
  const HRESULT hr = broker_->Record({"CommitRegistration", {}, {}, 0}, &answered);
  if (result != nullptr) *result = answered;
  // For example, 0x20000 has no problem bit and the commit goes on, while 0x1 stops it and returns
  // hr, which may be S_OK.
  if (hr != S_OK || (answered & kSuiteResultProblemMask) != 0) return hr;
  if (source.empty()) return E_UNEXPECTED;
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, SourceKey(source).c_str(), 0, nullptr, 0,
                                   KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  for (const Change& change : changes) {
    if (change.handlerClass.empty()) {
      const LSTATUS removed = RegDeleteValueW(key, change.eventId.c_str());
      // Removing a value that does not exist is not an error.
      if (removed != ERROR_FILE_NOT_FOUND) status = removed;
    } else {
      status = RegSetValueExW(key, change.eventId.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(change.handlerClass.c_str()),
                              static_cast<DWORD>((change.handlerClass.size() + 1) * sizeof(char16_t)));
    }
    // Stops at the first failed write; earlier writes stay.
    if (status != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  // ERROR_SUCCESS maps to S_OK.
  return HRESULT_FROM_WIN32(status);
}

HRESULT STDMETHODCALLTYPE BrokerObject::FindHandler(LPCWSTR source, LPCWSTR eventId, void*, DWORD flags, REFIID iid,
                                                    void** handler, DWORD* detail) {
  if (handler == nullptr) return E_POINTER;
  *handler = nullptr;
  const HRESULT failed = broker_->Record({"FindHandler", Text(eventId), Text(source), flags}, detail);
  // Only a failing code stops the lookup; a success code set for FindHandler, such as S_FALSE, is
  // ignored.
  if (FAILED(failed)) return failed;
  IUnknown* found = nullptr;
  {
    std::lock_guard guard(broker_->lock);
    const auto entry = broker_->handlers.find(Text(eventId));
    // The reference is taken under the lock so the handler outlives the lock.
    if (entry != broker_->handlers.end()) (found = entry->second)->AddRef();
  }
  if (found != nullptr) {
    const HRESULT hr = found->QueryInterface(iid, handler);
    found->Release();
    return hr;
  }
  CLSID clsid;
  // S_FALSE with *handler left null when neither the test nor the registry names a handler.
  if (!RegisteredClass(Text(source), Text(eventId), &clsid)) return S_FALSE;  // nobody handles the event
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, handler);
}

}  // namespace eventbroker_stand_in
