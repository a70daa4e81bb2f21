// Tavin::BaseModule: what every module implementation shares: the host's identity and
// parameters, the module manager, the bus (the module publishes, requests and subscribes
// through itself: each bus operation goes to the bus given at initialisation) and the
// module's service registry.
#pragma once

#include "module/framework/ioc_container.h"
#include "module/framework/module.h"

namespace Tavin {

class BaseModule : public Module, public MessageBus {
 public:
  // An empty registry pointer gets a new empty registry.
  explicit BaseModule(std::shared_ptr<Fennrock::IOCContainer> container);
  ~BaseModule() override;

  DWORD initialize() override { return 0; }
  DWORD start() override { return 0; }
  DWORD stop() override { return 0; }
  DWORD uninitialize() override { return 0; }
  DWORD baseInitialize(const std::u16string& moduleName, const std::u16string& moduleText,
                       const HostParameters& parameters, std::shared_ptr<internal::ModuleManagerShim> moduleManager,
                       std::shared_ptr<MessageBus> messageBus) override;

  // Each forwards to the bus given at initialisation; MODULE_STATUS_INVALID_STATE before.
  DWORD publish(const std::shared_ptr<Message>& message) override;
  DWORD publishAlt(const std::shared_ptr<Message>& message) override;
  DWORD requestAsync(const std::shared_ptr<Message>& message, const CompletionCallback& callback,
                     const std::uint64_t& timeout) override;
  DWORD request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                const std::uint64_t& timeout) override;
  DWORD requestAsyncAlt(const std::shared_ptr<Message>& message, const CompletionCallback& callback,
                        const std::uint64_t& timeout) override;
  DWORD requestAlt(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                   const std::uint64_t& timeout) override;
  DWORD subscribe(const std::u16string& name, const std::u16string& alias, Subscriber callback) override;
  DWORD subscribeSimple(const std::u16string& name, Subscriber callback) override;
  DWORD subscribeSession(const std::u16string& name, const std::u16string& alias, Subscriber callback) override;
  DWORD subscribeSessionSimple(const std::u16string& name, Subscriber callback) override;
  DWORD subscribeFilter(const std::u16string& pattern, const std::u16string& alias, Subscriber callback) override;
  DWORD subscribeFilterSimple(const std::u16string& pattern, Subscriber callback) override;
  DWORD subscribeFilterSession(const std::u16string& pattern, const std::u16string& alias,
                               Subscriber callback) override;
  DWORD subscribeFilterSessionSimple(const std::u16string& pattern, Subscriber callback) override;
  DWORD unsubscribe(const std::u16string& alias) override;

  // Delivers `message` to the module's own subscriptions as if it came from the bus.
  DWORD directMessage(const std::shared_ptr<Message>& message);
  const std::u16string& moduleName() const { return m_moduleName; }

  // What initialisation stored, for the module and its tests.
  const std::u16string& moduleText() const { return m_moduleText; }
  const HostParameters& hostParameters() const { return m_hostParameters; }
  const std::shared_ptr<internal::ModuleManagerShim>& moduleManager() const { return m_moduleManager; }
  const std::shared_ptr<MessageBus>& messageBus() const { return m_messageBus; }
  const std::shared_ptr<Fennrock::IOCContainer>& container() const { return m_container; }

 private:
  std::u16string m_moduleName;
  std::u16string m_moduleText;
  HostParameters m_hostParameters;
  std::shared_ptr<internal::ModuleManagerShim> m_moduleManager;
  std::shared_ptr<MessageBus> m_messageBus;
  std::shared_ptr<Fennrock::IOCContainer> m_container;
};

}  // namespace Tavin
