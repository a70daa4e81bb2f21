#include <eventbroker/stand_in.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace eventbroker_stand_in {

class Broker {
 public:
  ~Broker() {
    for (auto& [id, handler] : handlers) handler->Release();
  }

  // Records the call; the failure set for it, else S_OK with result 0.
  HRESULT Record(Call call, DWORD* result) {
    std::lock_guard guard(lock);
    const auto failure = failures.find(call.name);
    calls.push_back(std::move(call));
    if (result != nullptr) *result = failure == failures.end() ? 0 : failure->second.second;
    return failure == failures.end() ? S_OK : failure->second.first;
  }

  mutable std::mutex lock;
  std::vector<Call> calls;                                        // guarded by lock
  std::map<std::string, std::pair<HRESULT, DWORD>> failures;      // guarded by lock
  std::map<std::u16string, IUnknown*> handlers;                   // guarded by lock; referenced
  std::atomic<int> creations{0};
};

namespace {

class BrokerObject final : public IEventBrokerRegistration, public IEventBrokerLookup {
 public:
  explicit BrokerObject(std::shared_ptr<Broker> broker) : broker_(std::move(broker)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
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
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE BeginRegistration(LPCWSTR source, DWORD* result) override {
    return broker_->Record({"BeginRegistration", Text(source), {}, 0}, result);
  }
  HRESULT STDMETHODCALLTYPE RegisterHandler(LPCWSTR eventId, LPCWSTR handlerClass, DWORD flags,
                                            DWORD* result) override {
    return broker_->Record({"RegisterHandler", Text(eventId), Text(handlerClass), flags}, result);
  }
  HRESULT STDMETHODCALLTYPE UnregisterHandler(LPCWSTR eventId, LPCWSTR handlerClass, DWORD* result) override {
    return broker_->Record({"UnregisterHandler", Text(eventId), Text(handlerClass), 0}, result);
  }
  HRESULT STDMETHODCALLTYPE CommitRegistration(DWORD* result) override {
    return broker_->Record({"CommitRegistration", {}, {}, 0}, result);
  }
  HRESULT STDMETHODCALLTYPE FindHandler(LPCWSTR source, LPCWSTR eventId, void*, DWORD flags, REFIID iid,
                                        void** handler, DWORD* detail) override {
    if (handler == nullptr) return E_POINTER;
    *handler = nullptr;
    const HRESULT failed = broker_->Record({"FindHandler", Text(eventId), Text(source), flags}, detail);
    if (FAILED(failed)) return failed;
    IUnknown* found = nullptr;
    {
      std::lock_guard guard(broker_->lock);
      const auto entry = broker_->handlers.find(Text(eventId));
      if (entry != broker_->handlers.end()) (found = entry->second)->AddRef();
    }
    if (found == nullptr) return S_FALSE;  // nobody handles the event: success without a handler
    const HRESULT hr = found->QueryInterface(iid, handler);
    found->Release();
    return hr;
  }

 private:
  static std::u16string Text(LPCWSTR text) { return text == nullptr ? std::u16string() : std::u16string(text); }

  std::shared_ptr<Broker> broker_;
  std::atomic<ULONG> references_{1};
};

class Factory final : public IClassFactory {
 public:
  explicit Factory(std::shared_ptr<Broker> broker) : broker_(std::move(broker)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return *result = nullptr, E_NOINTERFACE;
    *result = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** result) override {
    *result = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ++broker_->creations;
    auto* object = new BrokerObject(broker_);
    const HRESULT hr = object->QueryInterface(riid, result);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  std::shared_ptr<Broker> broker_;
};

}  // namespace

ScopedEventBroker::ScopedEventBroker() : broker_(std::make_shared<Broker>()) {
  factory_ = std::make_shared<Factory>(broker_);
  CoRegisterClassObject(CLSID_EventBroker, factory_.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}

ScopedEventBroker::~ScopedEventBroker() {
  if (cookie_ != 0) CoRevokeClassObject(cookie_);
}

void ScopedEventBroker::FailCall(const std::string& name, HRESULT hr, DWORD result) {
  std::lock_guard guard(broker_->lock);
  if (hr == S_OK && result == 0) {
    broker_->failures.erase(name);
  } else {
    broker_->failures[name] = {hr, result};
  }
}

void ScopedEventBroker::SetHandler(const std::u16string& eventId, IUnknown* handler) {
  IUnknown* previous = nullptr;
  {
    std::lock_guard guard(broker_->lock);
    const auto entry = broker_->handlers.find(eventId);
    if (entry != broker_->handlers.end()) {
      previous = entry->second;
      broker_->handlers.erase(entry);
    }
    if (handler != nullptr) {
      handler->AddRef();
      broker_->handlers[eventId] = handler;
    }
  }
  if (previous != nullptr) previous->Release();
}

std::vector<Call> ScopedEventBroker::Calls() const {
  std::lock_guard guard(broker_->lock);
  return broker_->calls;
}

int ScopedEventBroker::Creations() const { return broker_->creations; }

}  // namespace eventbroker_stand_in
