/*
 * Test objects for the remoting tests. Calc serves the calculator, counter and undescribed
 * interfaces from one reference count, and counts every call except Count in calls_. gLiveObjects
 * and onDestroyed let a test see when each Calc is deleted. Calc keeps one reference to the sink
 * given to Advise and calls it from Fire. A RecordingSink stores the last value and the calling
 * thread, and can call back into a calculator before it answers.
 */
#include "remoting_test_interfaces.h"

#include <com/remoting/marshal.h>
#include <win32/kernel/sync.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace remotingtest {

// Raised by each Calc constructor and lowered by its destructor, so it reads zero once every Calc
// is gone.
std::atomic<int> gLiveObjects{0};
void (*Calc::onDestroyed)() = nullptr;

Calc::Calc() { ++gLiveObjects; }

// Drops the reference that Advise took on the sink.
Calc::~Calc() {
  if (sink_ != nullptr) sink_->Release();
  --gLiveObjects;
  // Runs after the count is lowered, so the hook already sees the final number.
  if (onDestroyed != nullptr) onDestroyed();
}

STDMETHODIMP Calc::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_ITestCalc)
    *object = static_cast<ITestCalc*>(this);
  else if (iid == IID_ITestCounter)
    *object = static_cast<ITestCounter*>(this);
  else if (iid == IID_ITestUndescribed)
    *object = static_cast<ITestUndescribed*>(this);
  else
    *object = nullptr;
  // An unknown IID leaves *object null and takes no reference.
  if (*object == nullptr) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) Calc::Release() {
  // Only the local copy is used after delete, because the object may be gone by then.
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP Calc::Add(LONG a, LONG b, LONG* sum) {
  ++calls_;
  *sum = a + b;
  return S_OK;
}

STDMETHODIMP Calc::Echo(BSTR text, BSTR* echoed) {
  ++calls_;
  *echoed = text == nullptr ? nullptr : SysAllocStringLen(text, SysStringLen(text));
  return S_OK;
}

STDMETHODIMP Calc::Advise(ITestSink* sink) {
  ++calls_;
  // The new sink is AddRef'd before the old one is released. Advising the same sink twice
  // therefore never drops its count to zero in between.
  if (sink != nullptr) sink->AddRef();
  if (sink_ != nullptr) sink_->Release();
  sink_ = sink;
  return S_OK;
}

STDMETHODIMP Calc::Fire(LONG value) {
  ++calls_;
  // Without an advised sink the call fails with E_UNEXPECTED. Otherwise the sink's own result is
  // passed back.
  return sink_ != nullptr ? sink_->Notify(value) : E_UNEXPECTED;
}

STDMETHODIMP Calc::Block() {
  ++calls_;
  // Never returns. Tests use it to keep a call busy.
  for (;;) ::pause();
}

STDMETHODIMP Calc::Self(ITestCalc** self) {
  ++calls_;
  AddRef();
  *self = this;
  return S_OK;
}

STDMETHODIMP Calc::Disconnect() {
  ++calls_;
  // Cuts the object's remote connections from inside one of its own calls.
  return CoDisconnectObject(static_cast<ITestCalc*>(this), 0);
}

// Three callers meet in order. Each sets bit 1<<party and wakes all waiters. Party 1 waits for bit
// 4 (party 2), party 2 waits for bit 8 (party 3), and party 3 returns at once. Bits are never
// cleared here.
STDMETHODIMP Calc::Meet(LONG party) {
  ++calls_;
  if (party < 1 || party > 3) return E_INVALIDARG;
  std::unique_lock guard(meetLock_);
  met_ |= 1u << party;
  meetWake_.notify_all();
  if (party == 3) return S_OK;
  const unsigned awaited = 1u << (party + 1);
  // If the awaited party has not arrived within 5 seconds, RPC_E_TIMEOUT is returned.
  return meetWake_.wait_for(guard, std::chrono::seconds(5), [&] { return (met_ & awaited) != 0; }) ? S_OK
                                                                                                     : RPC_E_TIMEOUT;
}

STDMETHODIMP Calc::Grow(LONG units, BSTR* text) {
  ++calls_;
  // A negative size is refused. Zero gives an empty string.
  if (units < 0) return E_INVALIDARG;
  *text = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (*text == nullptr) return E_OUTOFMEMORY;
  std::fill_n(*text, units, u'x');
  return S_OK;
}

// Reads the counter without raising it, so asking does not change the answer.
STDMETHODIMP Calc::Count(LONG* calls) {
  *calls = calls_.load();
  return S_OK;
}

STDMETHODIMP RecordingSink::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = iid == IID_IUnknown || iid == IID_ITestSink ? static_cast<ITestSink*>(this) : nullptr;
  if (*object == nullptr) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) RecordingSink::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP RecordingSink::Notify(LONG value) {
  if (reenter != nullptr) {
    // The reentrant Add replaces value with value+1, so Fire(4) records 5. A failure of that call
    // is returned in place of answer.
    const HRESULT hr = reenter->Add(value, 1, &value);
    if (FAILED(hr)) return hr;
  }
  last = value;
  // Records which thread delivered the notification.
  thread = GetCurrentThreadId();
  return answer;
}

}  // namespace remotingtest
