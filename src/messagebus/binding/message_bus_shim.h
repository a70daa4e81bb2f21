// The narrow interface between the bus client and a binding of the outside bus library.
#pragma once

#include "messagebus/client/message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Tavin {

// What the client gives as a request's context: its reply callback (request index, reply
// message or empty, bus status), whose address the bus hands back with the reply.
using ReplyCallback = std::function<DWORD(std::uint64_t, const std::shared_ptr<Message>&, DWORD)>;
// What the client gives as a subscription's context: the subscriber callback.
using SubscriberCallback = std::function<DWORD(std::shared_ptr<Message>)>;

class MessageBusShim {
 public:
  virtual ~MessageBusShim() = default;
  virtual DWORD publish(const std::shared_ptr<Message>& message, bool alternate) = 0;
  virtual DWORD request(const std::shared_ptr<Message>& message, std::uint64_t index, ReplyCallback* context,
                        std::uint64_t timeout, bool alternate) = 0;
  virtual DWORD releaseReplyHandler() = 0;
  // A subscription id; 0 on failure.
  virtual DWORD subscribe(const std::u16string& name, SubscriberCallback* context) = 0;
  virtual DWORD subscribeFilter(const std::u16string& pattern, SubscriberCallback* context) = 0;
  virtual DWORD unsubscribe(DWORD subscription) = 0;
};

}  // namespace Tavin
