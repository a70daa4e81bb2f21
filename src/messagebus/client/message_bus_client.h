// The firewall components' client of the suite's message bus. It owns no transport: every
// bus call goes through its shim. It adds the reply bookkeeping (request index, promise,
// time-out), the subscriptions under the caller's aliases, the filter of deliveries by
// session, the non-reply copy of a reply, and a teardown that no exception escapes.
//
// Deliveries and replies come on the bus's threads; callbacks run without a lock of the
// client held. The subscription table and the pending replies each have their mutex,
// never held together; the bus's unsubscribe is called after the subscriptions were
// taken out of the table, so a callback that subscribes or unsubscribes meanwhile does
// not wait for an unsubscribe that waits for it.
#pragma once

#include "messagebus/binding/message_bus_shim.h"
#include "messagebus/client/message_bus.h"
#include "messagebus/client/name_pattern.h"
#include "messagebus/paths/process_api.h"

#include <future>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Tavin {

class MessageBusClient : public MessageBus {
 public:
  // A new client with its own bus handle; empty (the failure logged) when it cannot be made.
  static std::unique_ptr<MessageBus> getInstance();

  // Binds the bus library (MessageBusLib); throws ModuleException when it cannot.
  MessageBusClient();
  // The shim as given; a default process API when empty.
  MessageBusClient(std::shared_ptr<MessageBusShim> shim, std::shared_ptr<ProcessAPI> processApi);
  ~MessageBusClient() override;
  MessageBusClient(const MessageBusClient&) = delete;
  MessageBusClient& operator=(const MessageBusClient&) = delete;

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

  // Where replies come in (through the shim's reply trampoline).
  DWORD replyCallback(std::uint64_t index, const std::shared_ptr<Message>& reply, DWORD status);

  // Delivers `message` to this client's own subscriptions on the calling thread, as if
  // the bus had: alias by alias, the subscriptions whose name equals the message's name,
  // then those whose pattern matches it. The callables' results are ignored; an exception
  // of one passes to the caller. Runs under the subscription lock. Returns 0.
  DWORD deliverDirect(const std::shared_ptr<Message>& message);

  // The session this process runs in (0 when it could not be found).
  DWORD sessionId() const { return m_sessionId; }

 private:
  // One bus subscription under an alias (by name or by pattern: the bus tells them apart).
  struct BusSubscription {
    DWORD id = 0;
    std::shared_ptr<SubscriberCallback> callback;
    std::u16string name;     // the message name, or the pattern
    bool isPattern = false;
  };
  using SubscriptionSet = std::vector<BusSubscription>;
  struct PendingReply {
    std::promise<std::shared_ptr<Message>> promise;
    std::function<void()> completion;
  };

  DWORD internalPublish(const std::shared_ptr<Message>& message, bool alternate);
  // The reply-object form (`reply` set on success) or, with a callback, the callback form.
  DWORD internalRequest(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>* reply,
                        const std::uint64_t& timeout, bool alternate);
  DWORD internalRequestWithCallback(const std::shared_ptr<Message>& message, CompletionCallback callback,
                                    const std::uint64_t& timeout, bool alternate);
  DWORD request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>* reply,
                std::optional<CompletionCallback> callback, const std::uint64_t& timeout, bool alternate);
  // Adds `callback` under `alias` and subscribes it through `onBus` with the mutex held; a
  // subscription the bus refuses (id 0) leaves nothing behind.
  bool addSubscription(const std::u16string& alias, const std::u16string& name, bool isPattern, Subscriber callback,
                       const std::function<DWORD(SubscriberCallback*)>& onBus);
  DWORD subscribeName(const std::u16string& name, const std::u16string& alias, Subscriber callback);
  DWORD subscribePattern(const std::u16string& pattern, const std::u16string& alias, Subscriber callback);
  Subscriber sessionFiltered(Subscriber callback);
  void unsubscribeAll(const SubscriptionSet& set);

  std::shared_ptr<MessageBusShim> m_shim;
  std::shared_ptr<ProcessAPI> m_processApi;
  std::mutex m_subscriptionLock;
  std::unordered_map<std::u16string, SubscriptionSet> m_subscriptions;
  std::uint64_t m_nextRequestIndex = 0;
  ReplyCallback m_replyCallback;
  std::mutex m_replyLock;
  std::unordered_map<std::uint64_t, PendingReply> m_pendingReplies;
  DWORD m_sessionId = 0;
};

}  // namespace Tavin
