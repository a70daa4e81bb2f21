/*
 * Serves the alert requests on the bus and shows the queued alerts one at a time to a user played
 * by a script file or by a person at a terminal. The bus callbacks (OnGetId, OnStatus, OnShow,
 * OnDelete) run under lock_ only briefly: they hand out ids, count or queue alerts, or withdraw
 * one. The worker thread started by Start runs Run, which takes the front of queue_, marks it in
 * shown_ and passes it to Present. Present waits in WaitUntil for the script's delay, the alert's
 * time-out, a withdrawal, a stop or an answer file, then publishes the outcome through Answer.
 * Every state change is published on the bus and appended to the record file under recordLock_.
 */
#include "manager.h"

#include "ask_text.h"

#include <alertmanager/alert_manager.h>
#include <win32/text/utf.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <limits>

namespace alertmanager {
namespace {

constexpr char16_t kPrefix[] = u"AlertManager.Alert.";
// std::size(kShowPrefix) - 1 is the prefix length without the terminator, so substr from it starts
// at the kind; kDeletePrefix is used the same way to reach the instance.
constexpr char16_t kShowPrefix[] = u"AlertManager.Alert.Show.";
constexpr char16_t kDeletePrefix[] = u"AlertManager.Alert.Delete.";
// Stands for "no deadline", and is also what After returns instead of wrapping around.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// A real-time wait never longer than this, so that the platform clock is looked at again.
constexpr auto kManagerLookAgain = std::chrono::milliseconds(10);

std::u16string DecimalOf(std::uint64_t value) { return plat::Utf8ToUtf16(std::to_string(value)); }

// Saturates rather than overflowing: with now = kNever - 5 and 10 ms, the result is kNever, not 4.
std::uint64_t After(std::uint64_t now, std::uint64_t milliseconds) {
  return milliseconds > kNever - now ? kNever : now + milliseconds;
}

// The first line of the answer file, which is then removed; false while there is none.
bool TakeAnswer(const std::filesystem::path& file, std::u16string& answer) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  // Closed before the removal so that this stream no longer holds the file while it is deleted.
  in.close();
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  // Trailing CR and blanks are already cut, so "ok \r" becomes "ok"; leading blanks stay.
  answer = plat::Utf8ToUtf16(line);
  return true;
}

}  // namespace

// The table is kept by reference, so it has to outlive the manager.
Manager::Manager(const msgbus::FunctionTable& table, msgbus::BusHandle handle, std::filesystem::path root)
    : table_(table), handle_(handle), root_(std::move(root)) {}

// Stop can run again here after an explicit Stop: the subscription list is then empty and the
// thread is no longer joinable.
Manager::~Manager() { Stop(); }

bool Manager::Start() {
  const std::array<std::pair<msgbus::DeliverTrampoline, const char16_t*>, 2> names{
      {{&Manager::OnGetId, u"AlertManager.Alert.GetId"}, {&Manager::OnStatus, u"AlertManager.Queue.GetStatus"}}};
  const std::array<std::pair<msgbus::DeliverTrampoline, const char16_t*>, 2> patterns{
      {{&Manager::OnShow, u"AlertManager\\.Alert\\.Show\\..+"},
       {&Manager::OnDelete, u"AlertManager\\.Alert\\.Delete\\..+"}}};
  // A refused subscription comes back as 0 and stays in the list; Stop skips those and
  // unsubscribes only the ones that were made.
  for (const auto& [deliver, name] : names) subscriptions_.push_back(table_.subscribe(handle_, this, deliver, name));
  for (const auto& [deliver, pattern] : patterns)
    subscriptions_.push_back(table_.subscribeFilter(handle_, this, deliver, pattern));
  // On a refusal no thread starts, and the subscriptions already made stay until Stop or the
  // destructor.
  if (std::count(subscriptions_.begin(), subscriptions_.end(), 0u) != 0) return false;
  // Alerts queued before the thread runs are not lost, because Run checks the queue before it
  // waits.
  worker_ = std::thread([this] { Run(); });
  return true;
}

void Manager::Stop() {
  // Unsubscribing first stops new requests from arriving while the thread is being ended.
  for (const DWORD subscription : subscriptions_)
    if (subscription != 0) table_.unsubscribe(handle_, subscription);
  subscriptions_.clear();
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// ---- Requests ---------------------------------------------------------------------------
DWORD Manager::OnGetId(void* context, const void* header, LPCWSTR, LPCWSTR, LPCWSTR) {
  auto* self = static_cast<Manager*>(context);
  std::uint64_t id = 0;
  {
    std::lock_guard guard(self->lock_);
    // Ids start at 1 and are taken under lock_, so concurrent requests get distinct ids.
    id = self->nextId_++;
  }
  return self->Reply(header, u"AlertManager.Alert.Id", DecimalOf(id));
}

DWORD Manager::OnStatus(void* context, const void* header, LPCWSTR, LPCWSTR, LPCWSTR) {
  auto* self = static_cast<Manager*>(context);
  std::size_t count = 0;
  {
    std::lock_guard guard(self->lock_);
    // The alert on screen counts too: two queued plus one shown replies "3".
    count = self->queue_.size() + (self->shown_ ? 1 : 0);
  }
  return self->Reply(header, u"AlertManager.Queue.Status", DecimalOf(count));
}

DWORD Manager::OnShow(void* context, const void* header, LPCWSTR name, LPCWSTR, LPCWSTR payload) {
  static_cast<Manager*>(context)->Show(header, name, payload);
  return msgbus::kSuccess;
}

DWORD Manager::OnDelete(void* context, const void* header, LPCWSTR name, LPCWSTR, LPCWSTR) {
  // The filter pattern requires at least one character after the prefix, so the instance here is
  // never empty.
  static_cast<Manager*>(context)->Delete(header, std::u16string(name).substr(std::size(kDeletePrefix) - 1));
  return msgbus::kSuccess;
}

void Manager::Show(const void* header, const std::u16string& name, const std::u16string& payload) {
  // "AlertManager.Alert.Show." + kind + "." + instance.
  const std::u16string rest = name.substr(std::size(kShowPrefix) - 1);
  // rfind lets a kind contain dots: "A.B.7" gives kind "A.B" and instance "7"; with no dot at all,
  // the whole rest is the kind and the instance is empty.
  const std::size_t dot = rest.rfind(u'.');
  const std::u16string kind = dot == std::u16string::npos ? rest : rest.substr(0, dot);
  const std::u16string instance = dot == std::u16string::npos ? std::u16string() : rest.substr(dot + 1);
  // Recorded before parsing, so the record file also keeps contexts that fail to parse.
  Record(instance, "context", payload);
  std::optional<ShownAlert> alert = ReadShownAlert(payload);
  if (!alert) {
    Reply(header, kPrefix + kind + u".Failed." + instance, u"");
    PublishState(kind, instance, u"Failed");
    return;
  }
  alert->kind = kind;
  alert->instance = instance;
  // A suppressed alert is never queued; the script is read again in Present, so its choice is
  // taken at both points.
  if (ReadUserChoice(root_ / kScriptFile, kind).action == UserAction::kSuppress) {
    Reply(header, kPrefix + kind + u".Suppressed.", u"");
    PublishState(kind, instance, u"Suppressed");
    return;
  }
  Reply(header, kPrefix + kind + u".Queued.", u"");
  PublishState(kind, instance, u"Queued");
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(*alert));
  }
  changed_.notify_all();
}

void Manager::Delete(const void* header, const std::u16string& instance) {
  bool found = false;
  {
    std::lock_guard guard(lock_);
    // Only the first queued alert with this instance is removed.
    const auto queued = std::find_if(queue_.begin(), queue_.end(),
                                     [&](const ShownAlert& alert) { return alert.instance == instance; });
    if (queued != queue_.end()) {
      queue_.erase(queued);
      found = true;
    } else if (shown_ == instance && !withdrawn_) {
      withdrawn_ = true;
      found = true;
    }
  }
  // Wakes the worker so a withdrawn alert ends its wait without sitting out the 10 ms poll.
  changed_.notify_all();
  if (found) Record(instance, "state", u"Deleted");
  Reply(header, std::u16string(kPrefix) + (found ? u".Deleted." : u".NotFound.") + instance, u"");
}

DWORD Manager::Reply(const void* header, const std::u16string& name, const std::u16string& payload) {
  std::array<unsigned char, msgbus::kHeaderSize> reply{};
  // The reply header is built from the request's header; Publish uses a zeroed header instead, so
  // its messages answer no request.
  msgbus::MakeReplyHeader(header, reply.data());
  return table_.publish(handle_, reply.data(), name.c_str(), u"AlertManager", payload.c_str());
}

void Manager::Publish(const BusText& message) {
  const std::array<unsigned char, msgbus::kHeaderSize> header{};
  table_.publish(handle_, header.data(), message.name.c_str(), u"AlertManager", message.payload.c_str());
}

void Manager::PublishState(const std::u16string& kind, const std::u16string& instance, const char16_t* state) {
  Record(instance, "state", state);
  // For example, kind "Backup", state "Shown" and instance "7" give
  // "AlertManager.Alert.Backup.Shown.7".
  Publish({kPrefix + kind + u"." + state + u"." + instance, u""});
}

void Manager::Record(const std::u16string& instance, const char* what, const std::u16string& text) {
  // A separate mutex from lock_, so file writes from callbacks and the worker do not serialize
  // with the queue.
  std::lock_guard guard(recordLock_);
  const std::filesystem::path file = root_ / kRecordFile;
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream out(file, std::ios::app);
  // One tab-separated line per entry: instance, what, text.
  out << plat::Utf16ToUtf8(instance) << '\t' << what << '\t' << plat::Utf16ToUtf8(text) << '\n';
}

// ---- Showing ----------------------------------------------------------------------------
void Manager::Run() {
  for (;;) {
    ShownAlert alert;
    {
      std::unique_lock lock(lock_);
      // stop_ is tested first, so a stop wins over alerts still queued.
      changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      alert = std::move(queue_.front());
      queue_.pop_front();
      // shown_ is set in the same locked step as the pop, so a Delete arriving in between finds
      // the alert either queued or shown.
      shown_ = alert.instance;
      withdrawn_ = false;
    }
    // The user's time runs from the moment the alert is on screen.
    const std::uint64_t shownAt = GetTickCount64();
    // The time is read before Shown is published, so the deadlines count from this point.
    PublishState(alert.kind, alert.instance, u"Shown");
    Present(alert, shownAt);
    std::lock_guard guard(lock_);
    shown_.reset();
  }
}

void Manager::Present(const ShownAlert& alert, std::uint64_t now) {
  const UserChoice choice = ReadUserChoice(root_ / kScriptFile, alert.kind);
  const bool asking = choice.action == UserAction::kAsk;
  if (asking) Ask(alert);
  // For example, now = 1000 ms and a 30 s time-out give 31000.
  const std::uint64_t timeoutAt = alert.timeoutSeconds ? After(now, *alert.timeoutSeconds * 1000) : kNever;
  // There is no scripted deadline for kNone or for asking; otherwise a delay of 0 answers at the
  // first look.
  const std::uint64_t answerAt =
      choice.action == UserAction::kNone || asking ? kNever : After(now, choice.delayMs);
  std::u16string asked;
  const WaitEnd end = WaitUntil(std::min(timeoutAt, answerAt), asking, asked);
  if (asking) {
    std::error_code ignored;
    // The ask file is removed however the wait ended.
    std::filesystem::remove(root_ / kAskFile, ignored);
  }
  switch (end) {
    case WaitEnd::kWithdrawn:
    case WaitEnd::kStopped:
      return;
    case WaitEnd::kAnswered:
      // "dismiss" and "fail" are reserved words; any other answer is taken as a button id.
      if (asked == u"dismiss")
        Answer(alert, UserAction::kDismiss, {});
      else if (asked == u"fail")
        Answer(alert, UserAction::kFail, {});
      else
        Answer(alert, UserAction::kButton, asked);
      return;
    case WaitEnd::kTime:
      // The scripted answer wins a tie: with a 5000 ms delay and a 30 s time-out it answers first.
      // When asking, answerAt is kNever, so reaching the deadline always means the time-out.
      if (answerAt <= timeoutAt) {
        Answer(alert, choice.action, choice.button);
        return;
      }
      Record(alert.instance, "answer", u"timeout");
      for (const BusText& message : alert.timeoutActions) Publish(message);
      PublishState(alert.kind, alert.instance, u"Dismissed");
      return;
  }
}

Manager::WaitEnd Manager::WaitUntil(std::uint64_t deadline, bool asking, std::u16string& asked) {
  std::unique_lock lock(lock_);
  for (;;) {
    // The order sets precedence: stop, then withdrawal, then an answer, then the clock, so an
    // answer found at the deadline still counts.
    if (stop_) return WaitEnd::kStopped;
    if (withdrawn_) return WaitEnd::kWithdrawn;
    if (asking && TakeAnswer(root_ / kAnswerFile, asked)) return WaitEnd::kAnswered;
    if (GetTickCount64() >= deadline) return WaitEnd::kTime;
    // Polls every 10 ms because neither the answer file nor the clock signals changed_.
    changed_.wait_for(lock, kManagerLookAgain);
  }
}

void Manager::Answer(const ShownAlert& alert, UserAction action, const std::u16string& button) {
  const AlertButtonEntry* pressed = nullptr;
  // The first matching button wins; for kDefaultButton that is the first one marked default.
  for (const AlertButtonEntry& entry : alert.buttons) {
    if ((action == UserAction::kButton && entry.id == button) ||
        (action == UserAction::kDefaultButton && entry.isDefault)) {
      pressed = &entry;
      break;
    }
  }
  // kFail, kNone, kSuppress and an unmatched button id all fall through to Failed below.
  if (action == UserAction::kDismiss) {
    Record(alert.instance, "answer", u"dismiss");
    for (const BusText& message : alert.dismissalActions) Publish(message);
    PublishState(alert.kind, alert.instance, u"Dismissed");
  } else if (pressed != nullptr) {
    Record(alert.instance, "answer", pressed->id);
    Publish(pressed->message);
    PublishState(alert.kind, alert.instance, u"Dismissed");
  } else {
    // Asked to fail, or a button the alert does not have.
    PublishState(alert.kind, alert.instance, u"Failed");
  }
}

// What a person at a terminal is shown (AskText), for scripts/alerts.sh.
void Manager::Ask(const ShownAlert& alert) {
  const std::filesystem::path file = root_ / kAskFile;
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  // Removed before the new ask file appears, so an answer left from an earlier alert is not taken
  // for this one.
  std::filesystem::remove(root_ / kAnswerFile, ignored);  // an answer meant for an earlier alert
  // Written aside and renamed into place, so whoever watches for the file reads it whole.
  std::filesystem::path written = file;
  written += ".part";
  std::ofstream(written, std::ios::trunc) << AskText(alert);
  // A failed rename is ignored.
  std::filesystem::rename(written, file, ignored);
}

}  // namespace alertmanager
