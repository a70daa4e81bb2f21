/*
 * Implements the bus client over a shim. Each request takes an index from a counter and stores a
 * pending entry holding a promise in m_pendingReplies. The shim is handed m_replyCallback, so the
 * bus's answer comes back through replyCallback, which settles the promise and runs any
 * completion. Subscriptions are kept by alias in m_subscriptions; each record owns the callback
 * whose address the bus holds as context, so a record must stay until its id is unsubscribed. The
 * two maps have separate locks. The destructor unsubscribes everything, then releases the reply
 * handler.
 */
#include "messagebus/client/message_bus_client.h"

#include "messagebus/binding/guarded_call.h"
#include "messagebus/binding/message_bus_lib.h"
#include "messagebus/binding/module_exception.h"
#include "messagebus/client/module_status.h"
#include "shared/logging/logging.h"

#include <cerrno>
#include <system_error>

namespace Tavin {
namespace {

constexpr char16_t kFile[] = u"MessageBusClient";

}  // namespace

// Any failure to build the client, whatever it throws, is logged and turned into a null pointer,
// so callers test the result instead of catching.
std::unique_ptr<MessageBus> MessageBusClient::getInstance() {
  constexpr char16_t kFunction[] = u"Tavin::MessageBusClient::getInstance";
  try {
    return std::make_unique<MessageBusClient>();
  } catch (const ModuleException& error) {
    ETW_LOG(4, kFile, kFunction, u"Failed to create message bus client. Caught ModuleException - what: %hs.",
            error.what());
  } catch (const std::bad_alloc&) {
    ETW_LOG(4, kFile, kFunction,
            u"Failed to create message bus client. Caught bad_alloc - Failed to alllocate resources.");
  } catch (const std::exception& error) {
    ETW_LOG(4, kFile, kFunction, u"Faield to create message bus client. Caught standard exception - what: %hs.",
            error.what());
  } catch (...) {
    ETW_LOG(4, kFile, kFunction, u"Failed to create message bus client. Caught unexpected exception.");
  }
  return nullptr;
}

MessageBusClient::MessageBusClient() : MessageBusClient(std::make_shared<MessageBusLib>(), nullptr) {}

MessageBusClient::MessageBusClient(std::shared_ptr<MessageBusShim> shim, std::shared_ptr<ProcessAPI> processApi)
    : m_shim(std::move(shim)), m_processApi(processApi ? std::move(processApi) : std::make_shared<ProcessAPI>()) {
  // Captures this, so the bus has to stop calling it before the client goes; the destructor
  // releases the reply handler for that reason.
  m_replyCallback = [this](std::uint64_t index, const std::shared_ptr<Message>& reply, DWORD status) {
    return replyCallback(index, reply, status);
  };
  const DWORD process = m_processApi->getCurrentProcessId();
  // Stays 0 when the lookup fails, and 0 turns session filtering off in sessionFiltered.
  DWORD session = 0;
  if (m_processApi->processIdToSessionId(process, &session)) {
    ETW_LOG(1, kFile, u"Tavin::MessageBusClient::MessageBusClient", u"Found session id %ld for process %ld",
            static_cast<LONG>(session), static_cast<LONG>(process));
    m_sessionId = session;
  } else {
    ETW_LOG(4, kFile, u"Tavin::MessageBusClient::MessageBusClient",
            u"Failed to get the session id for process %ld - defaulting to %ld", static_cast<LONG>(process), LONG{0});
  }
}

MessageBusClient::~MessageBusClient() {
  internal::guardedCall([this]() -> DWORD {
    // The map is swapped out under the lock and the bus calls run outside it; the records and
    // their callbacks live in the local map until every unsubscribe has returned.
    std::unordered_map<std::u16string, SubscriptionSet> subscriptions;
    {
      std::lock_guard guard(m_subscriptionLock);
      subscriptions.swap(m_subscriptions);
    }
    for (const auto& [alias, set] : subscriptions) unsubscribeAll(set);
    return m_shim->releaseReplyHandler();
  });
}

// ---- publishing ----------------------------------------------------------------------

DWORD MessageBusClient::publish(const std::shared_ptr<Message>& message) { return internalPublish(message, false); }

DWORD MessageBusClient::publishAlt(const std::shared_ptr<Message>& message) { return internalPublish(message, true); }

DWORD MessageBusClient::internalPublish(const std::shared_ptr<Message>& message, bool alternate) {
  if (!message) return MODULE_STATUS_INVALID_PARAMETER;
  MessageHeader& header = *message->header();
  const DWORD flags = header.flags();
  // A reply with neither the no-copy nor the copy-sent flag is published twice. Example: flags
  // holding only the reply flag give copyDue true; with copy-sent also set, copyDue is false.
  const bool copyDue = (flags & MessageHeader::kReplyFlag) != 0 &&
                       (flags & (MessageHeader::kNoCopyFlag | MessageHeader::kCopySentFlag)) == 0;
  // Set before the first publish, so publishing the same message again sends no second copy.
  if (copyDue) header.setFlags(flags | MessageHeader::kCopySentFlag);
  const DWORD status = m_shim->publish(message, alternate);
  if (status != MODULE_STATUS_SUCCESS) {
    ETW_LOG(4, kFile, u"Tavin::MessageBusClient::internalPublish", u"Failed to publish message. Error code %lu.",
            status);
    return status;
  }
  if (copyDue) {
    // The same message once more for the name's ordinary subscribers: no reply any more.
    header.setFlags(header.flags() & ~MessageHeader::kReplyFlag);
    header.setReplyIndex(0);
    const DWORD copy = m_shim->publish(message, alternate);
    // A failed copy is only logged; the call still answers success because the reply itself went
    // out.
    if (copy != MODULE_STATUS_SUCCESS)
      ETW_LOG(2, kFile, u"Tavin::MessageBusClient::internalPublish",
              u"Failed to publish non-reply copy of the message. Error code %lu.", copy);
  }
  return MODULE_STATUS_SUCCESS;
}

// ---- requests ------------------------------------------------------------------------

DWORD MessageBusClient::request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                                const std::uint64_t& timeout) {
  return internalRequest(message, &reply, timeout, false);
}

DWORD MessageBusClient::requestAlt(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                                   const std::uint64_t& timeout) {
  return internalRequest(message, &reply, timeout, true);
}

DWORD MessageBusClient::requestAsync(const std::shared_ptr<Message>& message, const CompletionCallback& callback,
                                     const std::uint64_t& timeout) {
  return internalRequestWithCallback(message, callback, timeout, false);
}

DWORD MessageBusClient::requestAsyncAlt(const std::shared_ptr<Message>& message, const CompletionCallback& callback,
                                        const std::uint64_t& timeout) {
  return internalRequestWithCallback(message, callback, timeout, true);
}

DWORD MessageBusClient::internalRequest(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>* reply,
                                        const std::uint64_t& timeout, bool alternate) {
  return request(message, reply, std::nullopt, timeout, alternate);
}

DWORD MessageBusClient::internalRequestWithCallback(const std::shared_ptr<Message>& message,
                                                    CompletionCallback callback, const std::uint64_t& timeout,
                                                    bool alternate) {
  return request(message, nullptr, std::move(callback), timeout, alternate);
}

DWORD MessageBusClient::request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>* reply,
                                std::optional<CompletionCallback> callback, const std::uint64_t& timeout,
                                bool alternate) {
  constexpr char16_t kFunction[] = u"Tavin::MessageBusClient::internalRequest";
  std::uint64_t index = 0;
  std::future<std::shared_ptr<Message>> future;
  {
    std::lock_guard guard(m_replyLock);
    // Post-increment under the reply lock, so concurrent requests get distinct indexes.
    index = m_nextRequestIndex++;
    PendingReply pending;
    future = pending.promise.get_future();
    // With a callback, the future moves into the completion and the local future is left empty;
    // this path passes a null reply slot, so no reply object is ever built from that empty future.
    if (callback) {
      // Run on the reply's thread: the reply object reads the future, settled by then.
      auto settled = std::make_shared<std::future<std::shared_ptr<Message>>>(std::move(future));
      pending.completion = [settled, caller = std::move(*callback)] {
        // Built with timeout 0 because the promise is settled before the completion runs;
        // getStatus is called on it before the caller receives it.
        auto answer = std::make_shared<ReplyImpl>(std::move(*settled), 0);
        answer->getStatus();
        caller(answer);
      };
    }
    // A duplicate index, held by an earlier request that is still pending, fails here before
    // anything is sent.
    if (!m_pendingReplies.emplace(index, std::move(pending)).second) {
      ETW_LOG(4, kFile, kFunction, u"Unable to create reply promise. Returning.");
      return MODULE_STATUS_UNSUCCESSFUL;
    }
  }
  const DWORD status = m_shim->request(message, index, &m_replyCallback, timeout, alternate);
  if (status != MODULE_STATUS_SUCCESS) {
    std::lock_guard guard(m_replyLock);
    // The pending entry is dropped, so a later answer under this index finds nothing.
    m_pendingReplies.erase(index);
    ETW_LOG(4, kFile, kFunction, u"Failed to make request. Error code %lu.", status);
    return status;
  }
  // Only the blocking forms pass a reply slot, and it is filled only after the shim has accepted
  // the request.
  if (reply != nullptr) *reply = std::make_shared<ReplyImpl>(std::move(future), timeout);
  return MODULE_STATUS_SUCCESS;
}

DWORD MessageBusClient::replyCallback(std::uint64_t index, const std::shared_ptr<Message>& reply, DWORD status) {
  PendingReply pending;
  {
    std::lock_guard guard(m_replyLock);
    const auto found = m_pendingReplies.find(index);
    // An index that is unknown, already answered, or dropped after a failed send gives NOT_FOUND.
    if (found == m_pendingReplies.end()) {
      ETW_LOG(2, kFile, u"Tavin::MessageBusClient::replyCallback", u"Reply index not found. Returning");
      return MODULE_STATUS_NOT_FOUND;
    }
    // The entry is moved out and erased under the lock, then settled outside it, so the completion
    // runs without the reply lock held.
    pending = std::move(found->second);
    m_pendingReplies.erase(found);
  }
  // A timeout becomes ECANCELED, success becomes the reply message, and any other status becomes
  // ENODATA, each delivered through the future as a value or a system_error.
  if (status == MODULE_STATUS_TIMEOUT)
    pending.promise.set_exception(
        std::make_exception_ptr(std::system_error(std::error_code(ECANCELED, std::generic_category()))));
  else if (status == MODULE_STATUS_SUCCESS)
    pending.promise.set_value(reply);
  else
    pending.promise.set_exception(
        std::make_exception_ptr(std::system_error(std::error_code(ENODATA, std::generic_category()))));
  // The completion runs only after the promise is settled, inside the guarded call.
  if (pending.completion)
    internal::guardedCall([&]() -> DWORD {
      pending.completion();
      return MODULE_STATUS_SUCCESS;
    });
  return MODULE_STATUS_SUCCESS;
}

// ---- subscriptions -------------------------------------------------------------------

DWORD MessageBusClient::subscribe(const std::u16string& name, const std::u16string& alias, Subscriber callback) {
  return subscribeName(name, alias, std::move(callback));
}

DWORD MessageBusClient::subscribeSimple(const std::u16string& name, Subscriber callback) {
  return subscribe(name, name, std::move(callback));
}

DWORD MessageBusClient::subscribeSession(const std::u16string& name, const std::u16string& alias,
                                         Subscriber callback) {
  // Only the callback is wrapped; the bus subscription is the same as the one subscribe makes.
  return subscribeName(name, alias, sessionFiltered(std::move(callback)));
}

DWORD MessageBusClient::subscribeSessionSimple(const std::u16string& name, Subscriber callback) {
  return subscribeSession(name, name, std::move(callback));
}

DWORD MessageBusClient::subscribeFilter(const std::u16string& pattern, const std::u16string& alias,
                                        Subscriber callback) {
  return subscribePattern(pattern, alias, std::move(callback));
}

DWORD MessageBusClient::subscribeFilterSimple(const std::u16string& pattern, Subscriber callback) {
  return subscribeFilter(pattern, pattern, std::move(callback));
}

DWORD MessageBusClient::subscribeFilterSession(const std::u16string& pattern, const std::u16string& alias,
                                               Subscriber callback) {
  return subscribePattern(pattern, alias, sessionFiltered(std::move(callback)));
}

DWORD MessageBusClient::subscribeFilterSessionSimple(const std::u16string& pattern, Subscriber callback) {
  return subscribeFilterSession(pattern, pattern, std::move(callback));
}

bool MessageBusClient::addSubscription(const std::u16string& alias, const std::u16string& name, bool isPattern,
                                       Subscriber callback, const std::function<DWORD(SubscriberCallback*)>& onBus) {
  std::lock_guard guard(m_subscriptionLock);
  auto& records = m_subscriptions[alias];
  // The record goes in before the bus call so its callback exists as the context; the subscription
  // lock stays held across the bus call.
  records.push_back({0, std::make_shared<SubscriberCallback>(std::move(callback)), name, isPattern});
  // The callback's address is the bus's context: it never moves while subscribed.
  const DWORD id = onBus(records.back().callback.get());
  // Id 0 means failure: the record is removed, and the alias too if no record is left, so a failed
  // subscribe leaves the map as it was.
  if (id != 0) {
    records.back().id = id;
    return true;
  }
  records.pop_back();
  if (records.empty()) m_subscriptions.erase(alias);
  return false;
}

DWORD MessageBusClient::subscribeName(const std::u16string& name, const std::u16string& alias, Subscriber callback) {
  const bool made = addSubscription(alias, name, false, std::move(callback),
                                    [&](SubscriberCallback* context) { return m_shim->subscribe(name, context); });
  if (made) return MODULE_STATUS_SUCCESS;
  ETW_LOG(4, kFile, u"Tavin::MessageBusClient::subscribe", u"Failed to subscribe. Alias: %ls Message name: %ls",
          alias.c_str(), name.c_str());
  return MODULE_STATUS_UNSUCCESSFUL;
}

DWORD MessageBusClient::subscribePattern(const std::u16string& pattern, const std::u16string& alias,
                                         Subscriber callback) {
  std::string error;
  // A pattern that fails IsNamePattern never reaches the bus; its error text is logged.
  if (!IsNamePattern(pattern, error)) {
    ETW_LOG(4, kFile, u"Tavin::MessageBusClient::subscribeFilter",
            u"subscribeFilter failed. Regex error with regex \"%ls\" [caught: %hs]", pattern.c_str(), error.c_str());
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  const bool made = addSubscription(alias, pattern, true, std::move(callback), [&](SubscriberCallback* context) {
    return m_shim->subscribeFilter(pattern, context);
  });
  if (made) return MODULE_STATUS_SUCCESS;
  ETW_LOG(4, kFile, u"Tavin::MessageBusClient::subscribeFilter",
          u"Failed to subscribeFilter. Alias: %ls Message nameRegex: %ls", alias.c_str(), pattern.c_str());
  return MODULE_STATUS_UNSUCCESSFUL;
}

Subscriber MessageBusClient::sessionFiltered(Subscriber callback) {
  // Own session 0 means unknown, so every message passes through unfiltered.
  if (m_sessionId == 0) return callback;
  return [this, callback = std::move(callback)](std::shared_ptr<Message> message) -> DWORD {
    const auto session = message->header()->sessionId();
    // Example: with own session 2, a message of session 3 is dropped with success, while one of
    // session 0 or with no session is delivered.
    if (session && *session != 0 && *session != m_sessionId) return MODULE_STATUS_SUCCESS;
    return callback(std::move(message));
  };
}

DWORD MessageBusClient::deliverDirect(const std::shared_ptr<Message>& message) {
  // A null message is accepted and ignored.
  if (!message) return MODULE_STATUS_SUCCESS;
  std::lock_guard guard(m_subscriptionLock);
  // Within each alias, exact-name records run before pattern records; the callbacks run with the
  // subscription lock held, and their statuses are ignored.
  for (const auto& [alias, set] : m_subscriptions) {
    for (const BusSubscription& subscription : set)
      if (!subscription.isPattern && subscription.name == message->name()) (*subscription.callback)(message);
    for (const BusSubscription& subscription : set)
      if (subscription.isPattern && NamePatternMatches(subscription.name, message->name()))
        (*subscription.callback)(message);
  }
  return MODULE_STATUS_SUCCESS;
}

void MessageBusClient::unsubscribeAll(const SubscriptionSet& set) {
  // The statuses returned by the shim's unsubscribe are ignored.
  for (const BusSubscription& subscription : set) m_shim->unsubscribe(subscription.id);
}

DWORD MessageBusClient::unsubscribe(const std::u16string& alias) {
  std::optional<SubscriptionSet> set;
  {
    std::lock_guard guard(m_subscriptionLock);
    // extract takes the alias's whole record set out under the lock, so the bus calls that follow
    // run without it.
    if (auto found = m_subscriptions.extract(alias)) set = std::move(found.mapped());
  }
  if (!set) {
    // An unknown alias is logged and still answers success.
    ETW_LOG(2, kFile, u"Tavin::MessageBusClient::unsubscribe", u"Subscription not found. Alias: %ls.", alias.c_str());
    return MODULE_STATUS_SUCCESS;
  }
  // The callbacks live until the bus has let them go.
  unsubscribeAll(*set);
  return MODULE_STATUS_SUCCESS;
}

}  // namespace Tavin
