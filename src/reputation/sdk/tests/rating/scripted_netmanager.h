// A network manager that answers as a test scripts it, attached to one handle through the
// manager's function table. Requests are completed on the manager's own thread, as the real
// manager does, unless a script says otherwise.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "reputation/sdk/transport/sq_netmanager.h"
#include "reputation/sdk/tests/packet/rpl_test_util.h"

namespace sdktest {

// One field of an answer's rating group.
struct AnswerField {
  std::uint32_t tag;
  Bytes value;
};

// The rating of address 1 (tag 10) or address 2 (tag 11): reputation and time-to-live.
AnswerField Rated(std::uint32_t tag, std::int16_t reputation, std::uint16_t timeToLive);

enum class Reply {
  kAnswer,          // completed on the manager's thread with 0 and the fields
  kFail,            // completed on the manager's thread with `result`
  kRefuse,          // refused before queueing: no completion, the packet stays the caller's
  kCompleteInCall,  // completed with `result` inside the send, which reports it so
  kHold,            // answered with the fields once the test releases it
};

struct Script {
  Reply reply = Reply::kAnswer;
  std::vector<AnswerField> fields;
  std::int32_t result = SQ_TIMEOUT;
};

// A request answered on the manager's thread with `fields`.
inline Script AnswerScript(std::vector<AnswerField> fields) { return {Reply::kAnswer, std::move(fields), 0}; }

// What a send was given.
struct SentRequest {
  std::uint16_t kind;
  std::uint32_t sequence;
  std::uint32_t attemptTimeout;
  std::int32_t attempts;
  std::uint32_t totalTimeout;
  Bytes bytes;
};

class ScriptedManager {
 public:
  // Attaches to the handle and starts the manager's thread.
  explicit ScriptedManager(sq_handle* handle);
  // Stops the manager unless the handle's destruction already did.
  ~ScriptedManager();
  ScriptedManager(const ScriptedManager&) = delete;
  ScriptedManager& operator=(const ScriptedManager&) = delete;

  // The reply to the next request; without one, `defaultScript`.
  void Push(Script script);
  void SetDefault(Script script);
  // Completes every held request with its fields.
  void ReleaseHeld();

  std::vector<SentRequest> Sent();
  // Requests accepted and not completed yet.
  int Unfinished();
  // Waits (at most ten seconds) until every accepted request was completed.
  bool WaitUntilFinished();

 private:
  struct Pending {
    sq_net_completion completion;
    std::uint16_t kind;
    std::uint32_t sequence;
    void* userData;
    RPL_Packet* request;
    Script script;
  };

  static int Send(sq_handle* handle, std::uint16_t kind, std::uint32_t sequence, RPL_Packet* packet,
                  sq_net_completion completion, std::uint32_t attemptTimeout, std::int32_t attempts,
                  std::uint32_t totalTimeout, void* userData);
  static int Stop(sq_handle* handle);
  static ScriptedManager* Of(sq_handle* handle);

  int Accept(std::uint16_t kind, std::uint32_t sequence, RPL_Packet* packet, sq_net_completion completion,
             std::uint32_t attemptTimeout, std::int32_t attempts, std::uint32_t totalTimeout, void* userData);
  void Complete(Pending& pending, std::int32_t result);
  void Run();
  void Shutdown();

  sq_handle* handle_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Script> scripts_;
  Script defaultScript_;
  std::deque<Pending> ready_;
  std::vector<Pending> held_;
  std::vector<SentRequest> sent_;
  int unfinished_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sdktest
