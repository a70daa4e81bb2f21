/*
 * Installs a recording broker for this process's tests. The constructor makes one Broker with
 * recording set and registers a class factory for CLSID_EventBroker, so each object that factory
 * makes shares that Broker. The setters write failures and handlers into it under its lock, and
 * the getters read the recorded calls and the creation count back.
 */
#include "broker.h"

#include <suite_stand_in/class_factory.h>

namespace eventbroker_stand_in {
namespace {

using Factory = suite_stand_in::ClassFactory<Broker, BrokerObject>;

std::shared_ptr<Broker> RecordingBroker() {
  auto broker = std::make_shared<Broker>();
  broker->recording = true;
  return broker;
}

}  // namespace

ScopedEventBroker::ScopedEventBroker() : broker_(RecordingBroker()) {
  factory_ = std::make_shared<Factory>(broker_);
  CoRegisterClassObject(CLSID_EventBroker, factory_.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}

ScopedEventBroker::~ScopedEventBroker() {
  if (cookie_ != 0) CoRevokeClassObject(cookie_);
}

void ScopedEventBroker::FailCall(const std::string& name, HRESULT hr, DWORD result) {
  std::lock_guard guard(broker_->lock);
  // S_OK with result 0 is the answer given when no failure is set, so storing it would change
  // nothing; the entry is erased instead.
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
  // Released only after the guard's scope ends, so the old handler's Release never runs while the
  // broker's lock is held.
  if (previous != nullptr) previous->Release();
}

std::vector<Call> ScopedEventBroker::Calls() const {
  std::lock_guard guard(broker_->lock);
  return broker_->calls;
}

int ScopedEventBroker::Creations() const { return broker_->creations; }

}  // namespace eventbroker_stand_in
