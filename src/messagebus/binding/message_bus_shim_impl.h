// The shim over a bus handle and the bus's function table: the client's calls become
// table calls, and the bus's C callbacks (the trampolines) become calls of the client's
// callbacks, under the exception guard. It owns neither the handle nor the table (the
// settings module's host hands both to it).
#pragma once

#include "messagebus/binding/message_bus_functions.h"
#include "messagebus/binding/message_bus_shim.h"

namespace Tavin {

class MessageBusShimImpl : public MessageBusShim {
 public:
  // Throws ModuleException for a null handle or table.
  MessageBusShimImpl(MessageBusHandle handle, const MessageBusFunctions* functions);
  // Releases the reply handler.
  ~MessageBusShimImpl() override;

  DWORD publish(const std::shared_ptr<Message>& message, bool alternate) override;
  DWORD request(const std::shared_ptr<Message>& message, std::uint64_t index, ReplyCallback* context,
                std::uint64_t timeout, bool alternate) override;
  DWORD releaseReplyHandler() override;
  DWORD subscribe(const std::u16string& name, SubscriberCallback* context) override;
  DWORD subscribeFilter(const std::u16string& pattern, SubscriberCallback* context) override;
  DWORD unsubscribe(DWORD subscription) override;

  static DWORD deliverTrampoline(void* context, const MessageHeader* header, LPCWSTR name, LPCWSTR source,
                                 LPCWSTR payload);
  static DWORD replyTrampoline(void* context, ULONGLONG index, const MessageHeader* header, LPCWSTR name,
                               LPCWSTR source, LPCWSTR payload, DWORD status);

 private:
  MessageBusHandle m_handle;
  const MessageBusFunctions* m_functions;
};

}  // namespace Tavin
