// The bus as the firewall's components use it: publish, request (with a reply object or
// a completion callback), subscribe by name or by pattern (optionally only to messages
// of the own session), unsubscribe. Every operation answers a module status.
#pragma once

#include "messagebus/client/message.h"
#include "messagebus/client/reply.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Tavin {

using CompletionCallback = std::function<void(std::shared_ptr<Reply>)>;
using Subscriber = std::function<DWORD(std::shared_ptr<Message>)>;

// Every call answers a module status; MessageBusClient implements this interface, and its
// getInstance hands the client out as this type.
class MessageBus {
 public:
  virtual ~MessageBus() = default;
  virtual DWORD publish(const std::shared_ptr<Message>& message) = 0;
  virtual DWORD publishAlt(const std::shared_ptr<Message>& message) = 0;
  // The callback receives the Reply once the bus answers or the request ends; the return value
  // only tells whether the request was sent.
  virtual DWORD requestAsync(const std::shared_ptr<Message>& message, const CompletionCallback& callback,
                             const std::uint64_t& timeout) = 0;
  // On success, reply is set to an object built from the pending answer and the timeout; on
  // failure it is left untouched.
  virtual DWORD request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                        const std::uint64_t& timeout) = 0;
  // The Alt forms differ from the plain ones only in the flag passed down to the shim.
  virtual DWORD requestAsyncAlt(const std::shared_ptr<Message>& message, const CompletionCallback& callback,
                                const std::uint64_t& timeout) = 0;
  virtual DWORD requestAlt(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                           const std::uint64_t& timeout) = 0;
  // Several subscriptions may share one alias, and unsubscribe with that alias removes them all.
  virtual DWORD subscribe(const std::u16string& name, const std::u16string& alias, Subscriber callback) = 0;
  // Simple forms use the name or pattern itself as the alias.
  virtual DWORD subscribeSimple(const std::u16string& name, Subscriber callback) = 0;
  // Session forms skip messages stamped with a nonzero session that differs from the client's own.
  virtual DWORD subscribeSession(const std::u16string& name, const std::u16string& alias, Subscriber callback) = 0;
  virtual DWORD subscribeSessionSimple(const std::u16string& name, Subscriber callback) = 0;
  // The pattern is checked first, and a bad one gives INVALID_PARAMETER.
  virtual DWORD subscribeFilter(const std::u16string& pattern, const std::u16string& alias, Subscriber callback) = 0;
  virtual DWORD subscribeFilterSimple(const std::u16string& pattern, Subscriber callback) = 0;
  virtual DWORD subscribeFilterSession(const std::u16string& pattern, const std::u16string& alias,
                                       Subscriber callback) = 0;
  virtual DWORD subscribeFilterSessionSimple(const std::u16string& pattern, Subscriber callback) = 0;
  // An unknown alias still answers success.
  virtual DWORD unsubscribe(const std::u16string& alias) = 0;
};

}  // namespace Tavin
