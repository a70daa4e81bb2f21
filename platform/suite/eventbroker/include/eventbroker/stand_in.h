// A stand-in for the suite's event broker, served in the test's own process: while a
// ScopedEventBroker lives, creating the broker's class gives its object. It records every
// registration call in order, can fail any of them (HRESULT and suite result code), and
// answers FindHandler with the handler the test set for an event id (the id compared as
// written), asked for the interface the caller names.
#pragma once

#include <eventbroker/event_broker.h>

#include <memory>
#include <string>
#include <vector>

namespace eventbroker_stand_in {

// One call: "BeginRegistration" (text: the source), "RegisterHandler" and
// "UnregisterHandler" (text: the event id, handler: the class text), "CommitRegistration",
// "FindHandler" (text: the event id, handler: the source).
struct Call {
  std::string name;
  std::u16string text;
  std::u16string handler;
  DWORD flags = 0;
  bool operator==(const Call&) const = default;
};

class Broker;

class ScopedEventBroker {
 public:
  // Registers the class in the process.
  ScopedEventBroker();
  ~ScopedEventBroker();
  ScopedEventBroker(const ScopedEventBroker&) = delete;
  ScopedEventBroker& operator=(const ScopedEventBroker&) = delete;

  // The named call answers `hr` and the suite result code from now on.
  void FailCall(const std::string& name, HRESULT hr, DWORD result = 0);
  // The handler of the event id (null: none); the broker keeps a reference.
  void SetHandler(const std::u16string& eventId, IUnknown* handler);
  std::vector<Call> Calls() const;
  // Broker objects made.
  int Creations() const;

 private:
  std::shared_ptr<Broker> broker_;
  std::shared_ptr<IClassFactory> factory_;
  DWORD cookie_ = 0;
};

}  // namespace eventbroker_stand_in
