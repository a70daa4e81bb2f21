/*
 * BaseModule keeps what the host hands a module at initialisation and makes the module act as a
 * message bus in its own right. baseInitialize stores the name, text and parameters, then checks
 * and stores the module manager and the bus, and registers that bus in the module's registry.
 * Every publish, request and subscribe method then forwards to the stored bus, answering
 * MODULE_STATUS_INVALID_STATE while no bus is stored. directMessage works only when the stored bus
 * is a MessageBusClient, because it calls that type's deliverDirect.
 */
#include "module/framework/base_module.h"

#include "messagebus/client/message_bus_client.h"
#include "messagebus/client/module_status.h"
#include "shared/logging/logging.h"

namespace Tavin {
namespace {

constexpr char16_t kBaseModuleFile[] = u"BaseModule";

}  // namespace

// A null registry pointer is replaced by a new registry, so m_container is never empty after
// construction; baseInitialize and container() callers depend on that. The parameter map starts
// with 8 buckets.
BaseModule::BaseModule(std::shared_ptr<Fennrock::IOCContainer> container)
    : m_hostParameters(8), m_container(container ? std::move(container) : std::make_shared<Fennrock::IOCContainer>()) {
  // With a load factor of 1.0 and 8 buckets, up to 8 parameters fit before the map rehashes.
  m_hostParameters.max_load_factor(1.0f);
}

BaseModule::~BaseModule() = default;

// Name, text and parameters are stored before any check, so a failed call still leaves them
// changed. The manager is stored before the bus is checked, so a null bus leaves the manager set,
// the bus empty, and the forwarding methods answering MODULE_STATUS_INVALID_STATE.
DWORD BaseModule::baseInitialize(const std::u16string& moduleName, const std::u16string& moduleText,
                                 const HostParameters& parameters,
                                 std::shared_ptr<internal::ModuleManagerShim> moduleManager,
                                 std::shared_ptr<MessageBus> messageBus) {
  constexpr char16_t kFunction[] = u"Tavin::BaseModule::baseInitialize";
  m_moduleName = moduleName;
  m_moduleText = moduleText;
  // Skips the copy when a caller passes this module's own hostParameters() back in.
  if (&parameters != &m_hostParameters) m_hostParameters = parameters;
  if (!moduleManager) {
    ETW_LOG(4, kBaseModuleFile, kFunction, u"Invalid module manager object passed to base initialize.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  m_moduleManager = std::move(moduleManager);
  if (!messageBus) {
    ETW_LOG(4, kBaseModuleFile, kFunction, u"Invalid message bus object passed to base initialize.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  m_messageBus = std::move(messageBus);
  // Registering under kUnnamedRegistration replaces any earlier MessageBus registration, so after
  // a second initialisation resolve<MessageBus>() returns the newer bus.
  m_container->registerInstance<MessageBus>(Fennrock::kUnnamedRegistration, m_messageBus);
  return MODULE_STATUS_SUCCESS;
}

DWORD BaseModule::directMessage(const std::shared_ptr<Message>& message) {
  constexpr char16_t kFunction[] = u"Tavin::BaseModule::directMessage";
  // The cast yields null both when no bus is stored and when the stored bus is some other
  // MessageBus type; both cases answer MODULE_STATUS_INVALID_STATE.
  auto* client = dynamic_cast<MessageBusClient*>(m_messageBus.get());
  if (client == nullptr) {
    ETW_LOG(4, kBaseModuleFile, kFunction, u"Failed to process direct message. Invalid message bus client.");
    return MODULE_STATUS_INVALID_STATE;
  }
  const DWORD status = client->deliverDirect(message);
  if (status != MODULE_STATUS_SUCCESS) {
    // The status is logged both by name and by number, and the bus's own failure code is returned
    // unchanged.
    ETW_LOG(4, kBaseModuleFile, kFunction, u"Failed to process direct message. Module: %ls. Module Status: %ls(%lu)",
            m_moduleName.c_str(), ModuleStatusName(status), status);
    return status;
  }
  return MODULE_STATUS_SUCCESS;
}

// ---- the bus, forwarded ---------------------------------------------------------------
// Nothing calls these before a successful initialisation; if something does, the module
// answers that it is not ready rather than touching an empty bus.
#define PTX_FORWARD_TO_BUS(call)                                          \
  do {                                                                    \
    if (!m_messageBus) return MODULE_STATUS_INVALID_STATE;                \
    return m_messageBus->call;                                            \
  } while (false)

DWORD BaseModule::publish(const std::shared_ptr<Message>& message) { PTX_FORWARD_TO_BUS(publish(message)); }

DWORD BaseModule::publishAlt(const std::shared_ptr<Message>& message) { PTX_FORWARD_TO_BUS(publishAlt(message)); }

DWORD BaseModule::requestAsync(const std::shared_ptr<Message>& message, const CompletionCallback& callback,
                               const std::uint64_t& timeout) {
  PTX_FORWARD_TO_BUS(requestAsync(message, callback, timeout));
}

DWORD BaseModule::request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                          const std::uint64_t& timeout) {
  PTX_FORWARD_TO_BUS(request(message, reply, timeout));
}

DWORD BaseModule::requestAsyncAlt(const std::shared_ptr<Message>& message, const CompletionCallback& callback,
                                  const std::uint64_t& timeout) {
  PTX_FORWARD_TO_BUS(requestAsyncAlt(message, callback, timeout));
}

DWORD BaseModule::requestAlt(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                             const std::uint64_t& timeout) {
  PTX_FORWARD_TO_BUS(requestAlt(message, reply, timeout));
}

DWORD BaseModule::subscribe(const std::u16string& name, const std::u16string& alias, Subscriber callback) {
  PTX_FORWARD_TO_BUS(subscribe(name, alias, callback));
}

DWORD BaseModule::subscribeSimple(const std::u16string& name, Subscriber callback) {
  PTX_FORWARD_TO_BUS(subscribeSimple(name, callback));
}

DWORD BaseModule::subscribeSession(const std::u16string& name, const std::u16string& alias, Subscriber callback) {
  PTX_FORWARD_TO_BUS(subscribeSession(name, alias, callback));
}

DWORD BaseModule::subscribeSessionSimple(const std::u16string& name, Subscriber callback) {
  PTX_FORWARD_TO_BUS(subscribeSessionSimple(name, callback));
}

DWORD BaseModule::subscribeFilter(const std::u16string& pattern, const std::u16string& alias, Subscriber callback) {
  PTX_FORWARD_TO_BUS(subscribeFilter(pattern, alias, callback));
}

DWORD BaseModule::subscribeFilterSimple(const std::u16string& pattern, Subscriber callback) {
  PTX_FORWARD_TO_BUS(subscribeFilterSimple(pattern, callback));
}

DWORD BaseModule::subscribeFilterSession(const std::u16string& pattern, const std::u16string& alias,
                                         Subscriber callback) {
  PTX_FORWARD_TO_BUS(subscribeFilterSession(pattern, alias, callback));
}

DWORD BaseModule::subscribeFilterSessionSimple(const std::u16string& pattern, Subscriber callback) {
  PTX_FORWARD_TO_BUS(subscribeFilterSessionSimple(pattern, callback));
}

DWORD BaseModule::unsubscribe(const std::u16string& alias) { PTX_FORWARD_TO_BUS(unsubscribe(alias)); }

#undef PTX_FORWARD_TO_BUS

}  // namespace Tavin
