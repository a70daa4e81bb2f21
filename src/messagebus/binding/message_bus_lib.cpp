/*
 * Binds the bus client to the bus library. The constructor loads the library, fetches its function
 * table and opens a handle, throwing ModuleException at the first failure. After that, every bus
 * call is forwarded to the shim unchanged.
 */
#include "messagebus/binding/message_bus_lib.h"

#include "messagebus/binding/guarded_call.h"
#include "messagebus/binding/message_bus_shim_impl.h"
#include "messagebus/binding/module_exception.h"
#include "messagebus/client/module_status.h"
#include "messagebus/paths/perf_timer.h"
#include "shared/logging/logging.h"

namespace Tavin {

MessageBusLib::MessageBusLib(std::shared_ptr<SharedLibrary> library, std::shared_ptr<MessageBusShim> shim)
    : m_library(std::move(library)), m_shim(std::move(shim)) {
  internal::PerfTimer timer(u"MessageBusLib::MessageBusLib");
  if (!m_library) m_library = std::make_shared<SharedLibrary>(MessageBusLibraryDescriptor());
  // Entry 0 of the library's function table is taken as CreateObject.
  const auto createObject = reinterpret_cast<CreateObjectFunction>((*m_library->functions())[0]);
  m_functions = createObject(kMessageBusObjectId);
  if (m_functions == nullptr) {
    ETW_LOG(4, u"MessageBusLib", u"Tavin::MessageBusLib::MessageBusLib",
            u"Failed to get message bus functions object. Throwing ModuleException.");
    throw ModuleException("Failed to get message bus functions object");
  }
  // If open fails, the constructor throws and the destructor does not run, so close is never
  // called for this handle.
  const DWORD status = m_functions->open(&m_handle);
  if (status != MODULE_STATUS_SUCCESS) {
    ETW_LOG(4, u"MessageBusLib", u"Tavin::MessageBusLib::MessageBusLib",
            u"Failed to get message bus handle. Error code: %ls(%lu). Throwing ModuleException.",
            ModuleStatusName(status), status);
    throw ModuleException("Failed to get message bus handle");
  }
  // Made only after open succeeds, because MessageBusShimImpl throws on a null handle.
  if (!m_shim) m_shim = std::make_shared<MessageBusShimImpl>(m_handle, m_functions);
}

MessageBusLib::~MessageBusLib() {
  // Releasing the shim first lets its destructor, when this holds the last reference, release the
  // reply handler while the handle is still open.
  m_shim.reset();
  // A close failure is only logged, and an exception from close is swallowed.
  internal::guardedCall([this]() -> DWORD {
    const DWORD status = m_functions->close(m_handle);
    if (status != MODULE_STATUS_SUCCESS)
      ETW_LOG(2, u"MessageBusLib", u"Tavin::MessageBusLib::~MessageBusLib",
              u"Failed to release message bus. Error code %ls(%lu).", ModuleStatusName(status), status);
    return status;
  });
  // The library is unloaded last, after the final call into its function table.
  m_library.reset();
}

DWORD MessageBusLib::publish(const std::shared_ptr<Message>& message, bool alternate) {
  return m_shim->publish(message, alternate);
}

DWORD MessageBusLib::request(const std::shared_ptr<Message>& message, std::uint64_t index, ReplyCallback* context,
                             std::uint64_t timeout, bool alternate) {
  return m_shim->request(message, index, context, timeout, alternate);
}

DWORD MessageBusLib::releaseReplyHandler() { return m_shim->releaseReplyHandler(); }

DWORD MessageBusLib::subscribe(const std::u16string& name, SubscriberCallback* context) {
  return m_shim->subscribe(name, context);
}

DWORD MessageBusLib::subscribeFilter(const std::u16string& pattern, SubscriberCallback* context) {
  return m_shim->subscribeFilter(pattern, context);
}

DWORD MessageBusLib::unsubscribe(DWORD subscription) { return m_shim->unsubscribe(subscription); }

}  // namespace Tavin
