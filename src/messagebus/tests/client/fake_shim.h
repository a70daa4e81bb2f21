// A shim for the client's tests: it records the client's calls, answers them as told, and
// lets a test deliver messages and replies as the bus would.
#pragma once

#include "messagebus/binding/message_bus_shim.h"
#include "messagebus/paths/process_api.h"

#include <map>
#include <vector>

namespace bustest {

class FakeShim : public Tavin::MessageBusShim {
 public:
  struct Published {
    DWORD flags = 0;
    std::uint64_t replyIndex = 0;
    bool alternate = false;
  };
  struct Requested {
    std::uint64_t index = 0;
    Tavin::ReplyCallback* context = nullptr;
    std::uint64_t timeout = 0;
    bool alternate = false;
  };

  DWORD publish(const std::shared_ptr<Tavin::Message>& message, bool alternate) override {
    published.push_back({message->header()->flags(), message->header()->replyIndex(), alternate});
    if (publishResults.empty()) return 0;
    const DWORD result = publishResults.front();
    publishResults.erase(publishResults.begin());
    return result;
  }
  DWORD request(const std::shared_ptr<Tavin::Message>&, std::uint64_t index, Tavin::ReplyCallback* context,
                std::uint64_t timeout, bool alternate) override {
    requests.push_back({index, context, timeout, alternate});
    return requestResult;
  }
  DWORD releaseReplyHandler() override {
    ++releases;
    return 0;
  }
  DWORD subscribe(const std::u16string& name, Tavin::SubscriberCallback* context) override {
    return Add(name, context);
  }
  DWORD subscribeFilter(const std::u16string& pattern, Tavin::SubscriberCallback* context) override {
    ++filterCalls;
    return Add(pattern, context);
  }
  DWORD unsubscribe(DWORD subscription) override {
    unsubscribed.push_back(subscription);
    subscriptions.erase(subscription);
    return 0;
  }

  // A reply as the bus hands it back.
  DWORD Reply(const Requested& request, const std::shared_ptr<Tavin::Message>& message, DWORD status) {
    return (*request.context)(request.index, message, status);
  }
  // A delivery to the subscription `id`.
  DWORD Deliver(DWORD id, std::shared_ptr<Tavin::Message> message) {
    return (*subscriptions.at(id).second)(std::move(message));
  }

  std::vector<Published> published;
  std::vector<DWORD> publishResults;
  std::vector<Requested> requests;
  DWORD requestResult = 0;
  std::map<DWORD, std::pair<std::u16string, Tavin::SubscriberCallback*>> subscriptions;
  bool failSubscribe = false;
  int filterCalls = 0;
  std::vector<DWORD> unsubscribed;
  int releases = 0;

 private:
  DWORD Add(const std::u16string& text, Tavin::SubscriberCallback* context) {
    if (failSubscribe) return 0;
    subscriptions[nextId_] = {text, context};
    return nextId_++;
  }
  DWORD nextId_ = 1;
};

// A process in the session a test says (or none: the session cannot be had).
class SessionProcess : public Tavin::ProcessAPI {
 public:
  explicit SessionProcess(std::optional<DWORD> session) : session_(session) {}
  DWORD getCurrentProcessId() override { return 4242; }
  BOOL processIdToSessionId(DWORD process, DWORD* session) override {
    if (!session_ || process != 4242) return FALSE;
    *session = *session_;
    return TRUE;
  }

 private:
  std::optional<DWORD> session_;
};

}  // namespace bustest
