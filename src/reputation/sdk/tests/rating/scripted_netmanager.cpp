/*
 * Answers a handle's network sends from test scripts. The constructor registers the manager under
 * its handle, starts its thread and attaches the static Send/Stop table. Send finds the manager by
 * handle, and Accept takes the next pushed script, or the default, and records the request. The
 * request is then refused, completed inside the call, held, or queued for Run. Run completes
 * queued requests on the manager's thread until stopping, then fails whatever is left. All queues
 * and counters share lock_ and changed_, and unfinished_ counts each accepted request until its
 * completion returns.
 */
#include "reputation/sdk/tests/rating/scripted_netmanager.h"

#include <chrono>
#include <map>

namespace sdktest {
namespace {

// The static callbacks get only the handle, so this map leads them to the instance; its mutex
// guards it against managers created and destroyed on other threads.
struct Registry {
  std::mutex lock;
  std::map<sq_handle*, ScriptedManager*> managers;
};

// A function-local static, built on first use and shared by every manager in the process.
Registry& Managers() {
  static Registry registry;
  return registry;
}

// The answer to a request: its header group with the sequence, then the rating group.
RPL_Packet* BuildAnswer(std::uint32_t sequence, const std::vector<AnswerField>& fields) {
  RPL_Packet* packet = nullptr;
  if (RPL_PacketInit(&packet) != 1) return nullptr;
  bool ok = RPL_PacketSetLengthFlag(packet, 1) == 1 && RPL_PacketGroupOpen(packet, 6) == 1 &&
            RPL_PacketAddU32Field(packet, 1, sequence) == 1 && RPL_PacketGroupOpen(packet, 9) == 1;
  // Each field is added raw with its byte count. Once ok is false, the && skips every later field.
  for (const AnswerField& field : fields)
    ok = ok && RPL_PacketAddRawField(packet, field.tag, field.value.data(),
                                     static_cast<std::int32_t>(field.value.size())) == 1;
  if (ok && RPL_PacketFinish(packet) == 1) return packet;
  // Any failed step destroys the partial packet and returns nullptr, which Complete delivers as
  // SQ_ERROR.
  RPL_PacketDestroy(&packet);
  return nullptr;
}

}  // namespace

// Packs reputation and time-to-live big-endian, two bytes each. The reputation goes through
// uint16_t first, so a negative value keeps its two's-complement bits: -3 gives FF FD, and a
// time-to-live of 300 gives 01 2C.
AnswerField Rated(std::uint32_t tag, std::int16_t reputation, std::uint16_t timeToLive) {
  const auto r = static_cast<std::uint16_t>(reputation);
  return {tag, {static_cast<unsigned char>(r >> 8), static_cast<unsigned char>(r),
                static_cast<unsigned char>(timeToLive >> 8), static_cast<unsigned char>(timeToLive)}};
}

ScriptedManager::ScriptedManager(sq_handle* handle) : handle_(handle) {
  // Static, so the table's address stays valid after the constructor returns.
  static const sq_netmanager_ops ops = {Send, Stop};
  {
    auto& registry = Managers();
    std::lock_guard guard(registry.lock);
    // Registered before the thread starts and before attach, so a send arriving as soon as attach
    // returns finds the manager. A second manager for the same handle replaces the first in the
    // map.
    registry.managers[handle] = this;
  }
  thread_ = std::thread([this] { Run(); });
  sq_netmanager_attach(handle, &ops);
}

ScriptedManager::~ScriptedManager() {
  // Shutdown runs first, so the thread has completed every request before the manager leaves the
  // registry. Later sends find no manager and are refused.
  Shutdown();
  auto& registry = Managers();
  std::lock_guard guard(registry.lock);
  registry.managers.erase(handle_);
}

ScriptedManager* ScriptedManager::Of(sq_handle* handle) {
  auto& registry = Managers();
  std::lock_guard guard(registry.lock);
  const auto found = registry.managers.find(handle);
  return found != registry.managers.end() ? found->second : nullptr;
}

void ScriptedManager::Push(Script script) {
  std::lock_guard guard(lock_);
  scripts_.push_back(std::move(script));
}

void ScriptedManager::SetDefault(Script script) {
  std::lock_guard guard(lock_);
  defaultScript_ = std::move(script);
}

void ScriptedManager::ReleaseHeld() {
  std::lock_guard guard(lock_);
  // Held requests move to ready in their order, and the notify wakes Run, which answers them with
  // SQ_OK and their fields.
  for (Pending& pending : held_) ready_.push_back(std::move(pending));
  held_.clear();
  changed_.notify_all();
}

std::vector<SentRequest> ScriptedManager::Sent() {
  std::lock_guard guard(lock_);
  // Returns a copy, so callers read it without holding the lock.
  return sent_;
}

int ScriptedManager::Unfinished() {
  std::lock_guard guard(lock_);
  return unfinished_;
}

bool ScriptedManager::WaitUntilFinished() {
  std::unique_lock guard(lock_);
  // Returns false if ten seconds pass with requests still unfinished.
  return changed_.wait_for(guard, std::chrono::seconds(10), [this] { return unfinished_ == 0; });
}

int ScriptedManager::Send(sq_handle* handle, std::uint16_t kind, std::uint32_t sequence, RPL_Packet* packet,
                          sq_net_completion completion, std::uint32_t attemptTimeout, std::int32_t attempts,
                          std::uint32_t totalTimeout, void* userData) {
  ScriptedManager* manager = Of(handle);
  // A handle without a registered manager, such as one whose manager was destroyed, gets a
  // refusal.
  if (manager == nullptr) return SQ_NETSEND_REFUSED;
  return manager->Accept(kind, sequence, packet, completion, attemptTimeout, attempts, totalTimeout, userData);
}

int ScriptedManager::Stop(sq_handle* handle) {
  // An unknown handle is ignored, and 0 is returned either way.
  if (ScriptedManager* manager = Of(handle)) manager->Shutdown();
  return 0;
}

int ScriptedManager::Accept(std::uint16_t kind, std::uint32_t sequence, RPL_Packet* packet,
                            sq_net_completion completion, std::uint32_t attemptTimeout, std::int32_t attempts,
                            std::uint32_t totalTimeout, void* userData) {
  std::unique_lock guard(lock_);
  // Once stopping, every send is refused and not recorded in Sent.
  if (stopping_) return SQ_NETSEND_REFUSED;
  // A pushed script is used once, in the order pushed; only when none is left does the default
  // apply.
  Script script = defaultScript_;
  if (!scripts_.empty()) {
    script = std::move(scripts_.front());
    scripts_.pop_front();
  }
  // Recorded before the refusal check, so refused requests still appear in Sent.
  sent_.push_back({kind, sequence, attemptTimeout, attempts, totalTimeout, WholeBytes(packet)});
  if (script.reply == Reply::kRefuse) return SQ_NETSEND_REFUSED;
  // Counted while the lock is held, so WaitUntilFinished cannot see zero before this request's
  // completion has run.
  ++unfinished_;
  Pending pending{completion, kind, sequence, userData, packet, std::move(script)};
  switch (pending.script.reply) {
    case Reply::kCompleteInCall:
      // Unlocked first because Complete takes lock_ itself and std::mutex is not recursive. The
      // completion then runs on the sender's thread before SQ_NETSEND_COMPLETED is returned.
      guard.unlock();
      Complete(pending, pending.script.result);
      return SQ_NETSEND_COMPLETED;
    case Reply::kHold:
      // No notify: Run never sees a held request until ReleaseHeld or shutdown moves it to ready.
      held_.push_back(std::move(pending));
      return SQ_NETSEND_QUEUED;
    // Covers kAnswer and kFail; both are completed later by Run.
    default:
      ready_.push_back(std::move(pending));
      changed_.notify_all();
      return SQ_NETSEND_QUEUED;
  }
}

void ScriptedManager::Complete(Pending& pending, std::int32_t result) {
  // An answer is built only for SQ_OK; any other result is delivered with a null answer.
  RPL_Packet* answer = result == SQ_OK ? BuildAnswer(pending.sequence, pending.script.fields) : nullptr;
  // An answer that cannot be built is a failure.
  const std::int32_t delivered = result == SQ_OK && answer == nullptr ? SQ_ERROR : result;
  pending.completion(handle_, pending.kind, pending.sequence, pending.userData, delivered, pending.request, answer);
  std::lock_guard guard(lock_);
  // Decremented only after the completion returns, so Unfinished reaching zero means all
  // completion code has finished.
  --unfinished_;
  changed_.notify_all();
}

void ScriptedManager::Run() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stopping_ || !ready_.empty(); });
    // Empty here only when stopping_ is set. Requests already ready when stopping starts are still
    // answered normally before the loop ends.
    if (ready_.empty()) break;
    Pending pending = std::move(ready_.front());
    ready_.pop_front();
    guard.unlock();
    // kAnswer and released kHold requests get SQ_OK and their fields; kFail gets its script's
    // result.
    Complete(pending, pending.script.reply == Reply::kFail ? pending.script.result : SQ_OK);
    guard.lock();
  }
  // A stopping manager completes what it still holds.
  for (Pending& pending : held_) ready_.push_back(std::move(pending));
  held_.clear();
  while (!ready_.empty()) {
    Pending pending = std::move(ready_.front());
    ready_.pop_front();
    guard.unlock();
    // Leftover requests get SQ_ERROR with no answer packet.
    Complete(pending, SQ_ERROR);
    guard.lock();
  }
}

void ScriptedManager::Shutdown() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    changed_.notify_all();
  }
  // The join is skipped when Shutdown runs on the manager's own thread, such as a completion
  // calling Stop, where a self-join would fail. The joinable check makes the destructor's Shutdown
  // after Stop do nothing.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace sdktest
