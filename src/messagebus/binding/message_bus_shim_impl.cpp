/*
 * Turns client calls into calls on the bus library's function table, and turns the bus's C
 * callbacks back into client callbacks. Requests and subscriptions pass the client's callback
 * pointer to the bus as an opaque context, together with a static trampoline. The bus hands the
 * context back, and the trampoline rebuilds a Message and calls the callback inside guardedCall.
 * The caller must keep each callback alive for as long as the bus may still call it.
 */
#include "messagebus/binding/message_bus_shim_impl.h"

#include "messagebus/binding/guarded_call.h"
#include "messagebus/binding/module_exception.h"
#include "messagebus/client/module_status.h"
#include "shared/logging/logging.h"

namespace Tavin {
namespace {

// The message of a delivery or reply: its texts, then the bus's header. Empty when it
// cannot be made.
std::shared_ptr<Message> Received(const MessageHeader* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload) {
  auto message = createMessage(name, source, payload);
  if (message) message->copyHeader(header);
  return message;
}

}  // namespace

MessageBusShimImpl::MessageBusShimImpl(MessageBusHandle handle, const MessageBusFunctions* functions)
    : m_handle(handle), m_functions(functions) {
  // Both checks run before any call can dereference the handle or the table.
  if (m_handle == nullptr) {
    ETW_LOG(4, u"MessageBusShimImpl", u"Tavin::MessageBusShimImpl::MessageBusShimImpl",
            u"Invalid message bus handle. Throwing ModuleException.");
    throw ModuleException("Invalid message bus handle");
  }
  if (m_functions == nullptr) {
    ETW_LOG(4, u"MessageBusShimImpl", u"Tavin::MessageBusShimImpl::MessageBusShimImpl",
            u"Invalid message bus functions object. Throwing ModuleException.");
    throw ModuleException("Invalid message bus functions object");
  }
}

// Unregisters the reply trampoline on destruction, ignoring its status.
MessageBusShimImpl::~MessageBusShimImpl() { m_functions->releaseReplyHandler(m_handle, &replyTrampoline); }

DWORD MessageBusShimImpl::publish(const std::shared_ptr<Message>& message, bool alternate) {
  // An empty message is refused before its texts are read.
  if (!message) return MODULE_STATUS_INVALID_PARAMETER;
  // alternate selects publishAlt instead of publish, with the same arguments. The text pointers
  // come from message, which outlives the call.
  const auto entry = alternate ? m_functions->publishAlt : m_functions->publish;
  return entry(m_handle, message->header(), message->name().c_str(), message->source().c_str(),
               message->payload().c_str());
}

DWORD MessageBusShimImpl::request(const std::shared_ptr<Message>& message, std::uint64_t index,
                                  ReplyCallback* context, std::uint64_t timeout, bool alternate) {
  if (!message) return MODULE_STATUS_INVALID_PARAMETER;
  const auto entry = alternate ? m_functions->requestAlt : m_functions->request;
  // context goes to the bus unchanged and comes back as replyTrampoline's first argument.
  return entry(m_handle, index, context, &replyTrampoline, message->header(), message->name().c_str(),
               message->source().c_str(), message->payload().c_str(), timeout);
}

DWORD MessageBusShimImpl::releaseReplyHandler() { return m_functions->releaseReplyHandler(m_handle, &replyTrampoline); }

DWORD MessageBusShimImpl::subscribe(const std::u16string& name, SubscriberCallback* context) {
  // The same deliverTrampoline serves every subscription, and context tells them apart.
  return m_functions->subscribe(m_handle, context, &deliverTrampoline, name.c_str());
}

DWORD MessageBusShimImpl::subscribeFilter(const std::u16string& pattern, SubscriberCallback* context) {
  return m_functions->subscribeFilter(m_handle, context, &deliverTrampoline, pattern.c_str());
}

DWORD MessageBusShimImpl::unsubscribe(DWORD subscription) { return m_functions->unsubscribe(m_handle, subscription); }

DWORD MessageBusShimImpl::deliverTrampoline(void* context, const MessageHeader* header, LPCWSTR name, LPCWSTR source,
                                            LPCWSTR payload) {
  return internal::guardedCall([&]() -> DWORD {
    auto message = Received(header, name, source, payload);
    // A message that cannot be made (memory exhausted) is not delivered.
    if (!message) return MODULE_STATUS_NO_MEMORY;
    // context is the SubscriberCallback given to subscribe or subscribeFilter. Any exception
    // becomes 0x8000000F.
    return (*static_cast<SubscriberCallback*>(context))(std::move(message));
  });
}

DWORD MessageBusShimImpl::replyTrampoline(void* context, ULONGLONG index, const MessageHeader* header, LPCWSTR name,
                                          LPCWSTR source, LPCWSTR payload, DWORD status) {
  return internal::guardedCall([&]() -> DWORD {
    std::shared_ptr<Message> message;
    // A failed reply carries no message, so the callback gets an empty pointer along with the bus
    // status.
    if (status == MODULE_STATUS_SUCCESS) message = Received(header, name, source, payload);
    // The message is built before this check, so a null context costs one discarded Message.
    if (context == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
    return (*static_cast<ReplyCallback*>(context))(index, message, status);
  });
}

}  // namespace Tavin
