// The interfaces the remoting tests call across processes, their tables, and the
// objects behind them (shared by the test program and its peer program).
#pragma once

#include <com/bstr.h>
#include <com/remoting/interface_table.h>
#include <com/unknown.h>
#include <com/uuidof.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

struct ITestSink : IUnknown {
  STDMETHOD(Notify)(LONG value) PURE;
};
DECLARE_INTERFACE_IID(ITestSink, "50585450-0032-0000-0001-000000000001")

struct ITestCalc : IUnknown {
  STDMETHOD(Add)(LONG a, LONG b, LONG* sum) PURE;
  STDMETHOD(Echo)(BSTR text, BSTR* echoed) PURE;
  // Keeps `sink` (null: lets it go).
  STDMETHOD(Advise)(ITestSink* sink) PURE;
  // Calls the sink's Notify(value) and answers what it answered.
  STDMETHOD(Fire)(LONG value) PURE;
  // Never answers while the process lives.
  STDMETHOD(Block)() PURE;
  STDMETHOD(Self)(ITestCalc** self) PURE;
  // Ends every other process's connection to the object.
  STDMETHOD(Disconnect)() PURE;
  // Calls that wait for each other: party 1 answers once party 2 came, party 2 once
  // party 3 came, party 3 at once; RPC_E_TIMEOUT when the other does not come in 5 s.
  STDMETHOD(Meet)(LONG party) PURE;
  // A text of `units` code units (a reply as long as asked for).
  STDMETHOD(Grow)(LONG units, BSTR* text) PURE;
};
DECLARE_INTERFACE_IID(ITestCalc, "50585450-0032-0000-0001-000000000002")

// A second interface of the same objects.
struct ITestCounter : IUnknown {
  // The calls the object has answered so far.
  STDMETHOD(Count)(LONG* calls) PURE;
};
DECLARE_INTERFACE_IID(ITestCounter, "50585450-0032-0000-0001-000000000003")

// An interface no table describes.
struct ITestUndescribed : IUnknown {
  STDMETHOD(Nothing)() PURE;
};
DECLARE_INTERFACE_IID(ITestUndescribed, "50585450-0032-0000-0001-000000000004")

namespace remotingtest {

// The class whose objects are calculators, published by the peer program ("publish").
inline constexpr CLSID CLSID_TestCalcClass = plat::com::GuidFromText("50585450-0032-0000-0002-000000000001");

// The tables of ITestSink, ITestCalc, ITestCounter, IKinds and IKindsSink, registered
// with the runtime.
void RegisterTestTables();

// Objects alive in this process.
extern std::atomic<int> gLiveObjects;

// A calculator whose count of live objects (and a callback when it goes) tells tests
// when its last reference went.
class Calc final : public ITestCalc, public ITestCounter, public ITestUndescribed {
 public:
  Calc();
  ~Calc();

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP Add(LONG a, LONG b, LONG* sum) override;
  STDMETHODIMP Echo(BSTR text, BSTR* echoed) override;
  STDMETHODIMP Advise(ITestSink* sink) override;
  STDMETHODIMP Fire(LONG value) override;
  STDMETHODIMP Block() override;
  STDMETHODIMP Self(ITestCalc** self) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP Meet(LONG party) override;
  STDMETHODIMP Grow(LONG units, BSTR* text) override;
  STDMETHODIMP Count(LONG* calls) override;
  STDMETHODIMP Nothing() override { return S_OK; }

  // Called when an object is destroyed.
  static void (*onDestroyed)();

 private:
  std::atomic<ULONG> references_{1};
  std::atomic<LONG> calls_{0};
  ITestSink* sink_ = nullptr;
  std::mutex meetLock_;
  std::condition_variable meetWake_;
  unsigned met_ = 0;  // the parties that came, a bit each
};

// A sink that records what it was told and on which thread.
class RecordingSink final : public ITestSink {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Notify(LONG value) override;

  std::atomic<LONG> last{0};
  std::atomic<DWORD> thread{0};
  // What Notify answers.
  HRESULT answer = S_OK;
  // When set, Notify(value) first calls back: reenter->Add(value, 1), whose sum it keeps
  // as `last`.
  ITestCalc* reenter = nullptr;

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace remotingtest
