// The broker's object, shared by the installed library and the in-process stand-in. The
// registrations committed by any process are kept in the registry of the machine root
// (HKLM kRegistrationsKey, one subkey per source, one text value per event id naming the
// handler class), so every process of the root finds them. A lookup answers the handler a
// test set for the event id (the id compared as written), else a new object of the class
// registered for the source and event id (CLSCTX_ALL), else S_FALSE without a handler.
#pragma once

#include <eventbroker/stand_in.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace eventbroker_stand_in {

inline constexpr char16_t kRegistrationsKey[] = u"SOFTWARE\\Halvex\\Vesc\\EventBroker\\Handlers";

class Broker {
 public:
  ~Broker();

  // Records the call (when recording); the failure set for it, else S_OK with result 0.
  HRESULT Record(Call call, DWORD* result);

  // Only the in-process stand-in records calls and takes handlers and failures from a test.
  bool recording = false;
  mutable std::mutex lock;
  std::vector<Call> calls;                                    // guarded by lock
  std::map<std::string, std::pair<HRESULT, DWORD>> failures;  // guarded by lock
  std::map<std::u16string, IUnknown*> handlers;               // guarded by lock; referenced
  std::atomic<int> creations{0};
};

class BrokerObject final : public IEventBrokerRegistration, public IEventBrokerLookup {
 public:
  explicit BrokerObject(std::shared_ptr<Broker> broker) : broker_(std::move(broker)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** result) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE BeginRegistration(LPCWSTR source, DWORD* result) override;
  HRESULT STDMETHODCALLTYPE RegisterHandler(LPCWSTR eventId, LPCWSTR handlerClass, DWORD flags,
                                            DWORD* result) override;
  HRESULT STDMETHODCALLTYPE UnregisterHandler(LPCWSTR eventId, LPCWSTR handlerClass, DWORD* result) override;
  // Writes the registration's changes; they are dropped when the commit fails (also by a
  // problem in its result).
  HRESULT STDMETHODCALLTYPE CommitRegistration(DWORD* result) override;
  HRESULT STDMETHODCALLTYPE FindHandler(LPCWSTR source, LPCWSTR eventId, void* reserved, DWORD flags, REFIID iid,
                                        void** handler, DWORD* detail) override;

 private:
  struct Change {
    std::u16string eventId;
    std::u16string handlerClass;  // empty: removed
  };

  std::shared_ptr<Broker> broker_;
  std::atomic<ULONG> references_{1};
  std::mutex lock_;
  std::u16string source_;        // guarded by lock_; the open registration's source
  std::vector<Change> changes_;  // guarded by lock_; the open registration's changes
};

}  // namespace eventbroker_stand_in
