// The alert program's alert server as the engine library's handler meets it, played by
// the test: a class object of CLSID_QarnAlter registered in the test's process (as a
// local server, which the session moniker finds before it would start a program), whose
// one object records each call and answers what the test set. One double serves a test
// (a second registration of the class would not be found while the first lives). A gate can hold the
// application alert open until the test lets it answer.
#pragma once

#include "idl/ptx_alert.h"

#include <gtest/gtest.h>
#include <ptxtest/patience.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace engine_test {

class AlertServerDouble final : public IQarnAlter, public IQarnAlter2, public IQarnAlter3, public IClassFactory {
 public:
  struct ApplicationCall {
    USHORT promptType = 0;
    ULONG dateTime = 0;
    BYTE hash[16] = {};
    std::u16string name;
    std::u16string path;
    ULONG permission = 0;
  };

  AlertServerDouble() {
    EXPECT_EQ(CoRegisterClassObject(CLSID_QarnAlter, static_cast<IClassFactory*>(this), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
  }
  ~AlertServerDouble() {
    OpenGate();
    if (cookie_ != 0) CoRevokeClassObject(cookie_);
  }
  AlertServerDouble(const AlertServerDouble&) = delete;
  AlertServerDouble& operator=(const AlertServerDouble&) = delete;

  // ---- what the test sets ----
  std::atomic<HRESULT> answerHr{S_OK};  // every Show method's HRESULT
  std::atomic<ULONG> permission{HVFW_APPLICATION_PERMISSION_ALLOWSERVERACCESS};
  std::atomic<ULONG> networkAnswer{0};
  std::atomic<ULONG> accessLevel{0};
  std::atomic<ULONG> hipsAction{0};
  std::atomic<bool> withoutNotices{false};  // the object answers neither IQarnAlter2 nor IQarnAlter3
  // From now on the application alert waits until OpenGate (bounded by kPatience). The
  // gate may be closed and opened again any number of times.
  void CloseGate() {
    std::lock_guard guard(gateLock_);
    gated_ = true;
  }
  void OpenGate() {
    {
      std::lock_guard guard(gateLock_);
      gated_ = false;
      ++openings_;
    }
    gateOpened_.notify_all();
  }

  // ---- what the test sees ----
  std::atomic<int> creations{0};
  std::atomic<int> waiting{0};  // application alerts held at the gate
  std::vector<ApplicationCall> ApplicationCalls() {
    std::lock_guard guard(lock_);
    return application_;
  }
  std::vector<std::string> Calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  // Forgets the calls so far and answers as at the start.
  void Reset() {
    std::lock_guard guard(lock_);
    calls_.clear();
    application_.clear();
    answerHr = S_OK;
    withoutNotices = false;
  }

  // IUnknown: one object serves every interface; it lives on the test's stack.
  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQarnAlter) {
      *result = static_cast<IQarnAlter*>(this);
    } else if (riid == IID_IQarnAlter2 && !withoutNotices) {
      *result = static_cast<IQarnAlter2*>(this);
    } else if (riid == IID_IQarnAlter3 && !withoutNotices) {
      *result = static_cast<IQarnAlter3*>(this);
    } else if (riid == IID_IClassFactory) {
      *result = static_cast<IClassFactory*>(this);
    } else {
      return *result = nullptr, E_NOINTERFACE;
    }
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // IClassFactory
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** result) override {
    if (outer != nullptr) return *result = nullptr, CLASS_E_NOAGGREGATION;
    ++creations;
    return static_cast<IQarnAlter*>(this)->QueryInterface(riid, result);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  // IDispatch: not used by the handler.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IQarnAlter
  STDMETHODIMP ShowMessageBox(BSTR, BSTR, LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP ShowApplicationAlert(USHORT promptType, HVFW_ALERT_APPLICATION* application,
                                    ULONG* answer) override {
    ApplicationCall call;
    call.promptType = promptType;
    call.dateTime = application->dwDateTime;
    std::copy(std::begin(application->Hash), std::end(application->Hash), call.hash);
    call.name = application->pwszName != nullptr ? application->pwszName : u"";
    call.path = application->pwszPath != nullptr ? application->pwszPath : u"";
    call.permission = application->fwApplicationPermission;
    Record("ShowApplicationAlert");
    {
      std::lock_guard guard(lock_);
      application_.push_back(call);
    }
    {
      std::unique_lock guard(gateLock_);
      if (gated_) {
        const unsigned long opening = openings_;
        ++waiting;
        gateOpened_.wait_for(guard, ptxtest::kPatience, [&] { return openings_ != opening; });
        --waiting;
      }
    }
    if (FAILED(answerHr)) return answerHr;
    *answer = permission;
    return answerHr;
  }
  STDMETHODIMP ShowNetworkAlert(ULONG flags, HVFW_NETWORK*, ULONG* answer) override {
    Record("ShowNetworkAlert " + std::to_string(flags));
    if (FAILED(answerHr)) return answerHr;
    *answer = networkAnswer;
    return answerHr;
  }
  STDMETHODIMP Reserved() override { return E_NOTIMPL; }

  // IQarnAlter2
  STDMETHODIMP ShowSolviqueEvent(HVFW_SOLVIQUE*, ULONG* level) override {
    Record("ShowSolviqueEvent " + std::to_string(*level));
    if (FAILED(answerHr)) return answerHr;
    *level = accessLevel;
    return answerHr;
  }

  // IQarnAlter3
  STDMETHODIMP ShowHipsEvent(VARIANT*, ULONG* action) override {
    Record("ShowHipsEvent " + std::to_string(*action));
    if (FAILED(answerHr)) return answerHr;
    *action = hipsAction;
    return answerHr;
  }

 private:
  void Record(std::string call) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
  }

  DWORD cookie_ = 0;
  std::mutex lock_;
  std::vector<ApplicationCall> application_;
  std::vector<std::string> calls_;
  std::mutex gateLock_;
  std::condition_variable gateOpened_;
  bool gated_ = false;
  unsigned long openings_ = 0;  // an alert waits for the next opening, not for the gate to be open
};

// The raiser's action objects: each records what the handler hands it.
class ActionDouble final : public IHvFWNetworkApplicationEventAction, public IHvFWNewNetworkEventAction {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (riid == IID_IUnknown || riid == IID_IHvFWNetworkApplicationEventAction) {
      *result = static_cast<IHvFWNetworkApplicationEventAction*>(this);
    } else if (riid == IID_IHvFWNewNetworkEventAction) {
      *result = static_cast<IHvFWNewNetworkEventAction*>(this);
    } else {
      return *result = nullptr, E_NOINTERFACE;
    }
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SetApplicationPermission(ULONG permission, LONG* result) override {
    if (result != nullptr) *result = 0;
    std::lock_guard guard(lock_);
    values_.push_back(static_cast<LONG>(permission));
    return S_OK;
  }
  STDMETHODIMP SetTrusted(LONG trusted, LONG* result) override {
    if (result != nullptr) *result = 0;
    std::lock_guard guard(lock_);
    values_.push_back(trusted);
    return S_OK;
  }
  std::vector<LONG> Values() {
    std::lock_guard guard(lock_);
    return values_;
  }

 private:
  std::mutex lock_;
  std::vector<LONG> values_;
};

}  // namespace engine_test
