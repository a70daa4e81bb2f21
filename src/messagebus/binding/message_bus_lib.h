// The default binding of the bus: the bus library "MessageBus.dll" loaded through its
// descriptor, its function table from "CreateObject" (2001000), a bus handle of its own
// opened, and a shim over both. Constructed so, or it throws ModuleException. It closes
// the handle after the shim has released the reply handler, and unloads the library last.
#pragma once

#include "messagebus/binding/message_bus_functions.h"
#include "messagebus/binding/message_bus_shim.h"
#include "messagebus/binding/shared_library.h"

namespace Tavin {

class MessageBusLib : public MessageBusShim {
 public:
  // The library made from the bus library's descriptor when empty, the shim over the
  // opened handle when empty (the handle is opened either way).
  explicit MessageBusLib(std::shared_ptr<SharedLibrary> library = nullptr, std::shared_ptr<MessageBusShim> shim = nullptr);
  ~MessageBusLib() override;

  DWORD publish(const std::shared_ptr<Message>& message, bool alternate) override;
  DWORD request(const std::shared_ptr<Message>& message, std::uint64_t index, ReplyCallback* context,
                std::uint64_t timeout, bool alternate) override;
  DWORD releaseReplyHandler() override;
  DWORD subscribe(const std::u16string& name, SubscriberCallback* context) override;
  DWORD subscribeFilter(const std::u16string& pattern, SubscriberCallback* context) override;
  DWORD unsubscribe(DWORD subscription) override;

 private:
  std::shared_ptr<SharedLibrary> m_library;
  std::shared_ptr<MessageBusShim> m_shim;
  MessageBusHandle m_handle = nullptr;
  const MessageBusFunctions* m_functions = nullptr;
};

}  // namespace Tavin
