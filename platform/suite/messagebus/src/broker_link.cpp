#include "broker_link.h"

#include "broker_record.h"
#include "drop_note.h"

#include <win32/modules/module.h>
#include <windows.h>

namespace msgbus {
namespace {

using namespace std::chrono_literals;

// How long a call waits for the broker's answer before the broker counts as gone.
constexpr auto kAnswerPatience = 30s;
// How long the reader waits for room in the handle's callback queues for one frame: as
// long as the broker waits for a client that does not read.
constexpr auto kRoomPatience = FramedConnection::kSendPatience;
// Pauses between attempts to connect again.
constexpr auto kFirstRetryPause = 20ms;
constexpr auto kLongestRetryPause = 1s;

DWORD OwnSession() {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return session;
}

}  // namespace

std::filesystem::path BrokerProgram() {
  const std::filesystem::path library = plat::HostFileOfModule(plat::ModuleFromAddress(
      reinterpret_cast<const void*>(&BrokerProgram)));
  return library.parent_path() / "MessageBusBroker.exe";
}

BrokerLink::BrokerLink(const std::filesystem::path& program, std::weak_ptr<Downstream> handle)
    : program_(program), handle_(std::move(handle)), session_(OwnSession()) {}

BrokerLink::~BrokerLink() { Close(); }

std::shared_ptr<BrokerLink> BrokerLink::Connect(const std::filesystem::path& program,
                                                std::weak_ptr<Downstream> handle) {
  auto link = std::make_shared<BrokerLink>(program, std::move(handle));
  auto connection = link->Open(std::chrono::steady_clock::now() + kStartPatience);
  if (!connection) return nullptr;
  {
    std::lock_guard guard(link->lock_);
    link->connection_ = connection;
    link->connected_ = true;
  }
  link->reader_ = std::thread([raw = link.get(), connection] { raw->Run(connection); });
  return link;
}

std::shared_ptr<FramedConnection> BrokerLink::Open(RealTime deadline) {
  while (std::chrono::steady_clock::now() < deadline) {
    const auto closing = [this] {
      std::lock_guard guard(lock_);
      return closing_;
    };
    auto socket = ConnectOrStartBroker(program_, deadline, closing);
    if (!socket) return nullptr;
    auto connection = std::make_shared<FramedConnection>(std::move(*socket));
    {
      // Shut by Close while the broker has not answered yet.
      std::lock_guard guard(lock_);
      if (closing_) return nullptr;
      opening_ = connection;
    }
    Frame hello;
    hello.kind = FrameKind::kHello;
    hello.protocol = kProtocol;
    hello.session = session_;
    hello.processId = GetCurrentProcessId();
    // A broker that ends just now closes instead of welcoming: another is found or started.
    if (!connection->Send(hello)) continue;
    const auto welcome = connection->Receive(deadline);
    {
      std::lock_guard guard(lock_);
      opening_.reset();
    }
    if (welcome && welcome->kind == FrameKind::kWelcome && welcome->handle != 0) {
      number_ = welcome->handle;
      connection->StartWriter();  // a burst of publishes goes out in few sends
      return connection;
    }
    connection->Shutdown();
    if (welcome && welcome->kind == FrameKind::kWelcome) return nullptr;  // busy: tried again later, if at all
  }
  return nullptr;
}

std::shared_ptr<FramedConnection> BrokerLink::Current() {
  std::lock_guard guard(lock_);
  return connected_ ? connection_ : nullptr;
}

DWORD BrokerLink::Publish(BusMessage message, bool alternate) {
  const auto connection = Current();
  if (!connection) return kUnsuccessful;
  Frame frame;
  frame.kind = FrameKind::kPublish;
  frame.alternate = alternate;
  frame.message = std::move(message);
  return connection->Send(frame) ? kSuccess : kUnsuccessful;
}

DWORD BrokerLink::Ask(Frame frame) {
  std::unique_lock lock(lock_);
  if (!connected_) return kUnsuccessful;
  const auto connection = connection_;
  frame.sequence = nextSequence_++;
  answers_[frame.sequence];
  lock.unlock();
  const bool sent = connection->Send(frame);
  lock.lock();
  // The answer, or the end of the connection that carries the question.
  const auto answered = [&] { return answers_[frame.sequence].has_value() || connection_ != connection; };
  if (sent) changed_.wait_for(lock, kAnswerPatience, answered);
  const auto answer = answers_.extract(frame.sequence);
  if (answer.mapped()) return *answer.mapped();
  if (connection_ == connection) connection->Shutdown();  // silent: taken for gone
  return kUnsuccessful;
}

DWORD BrokerLink::Request(std::uint64_t index, BusMessage message, bool alternate) {
  Frame frame;
  frame.kind = FrameKind::kRequest;
  frame.alternate = alternate;
  frame.index = index;
  frame.message = std::move(message);
  return Ask(std::move(frame));
}

bool BrokerLink::Subscribe(std::uint32_t subscription, std::u16string_view text, bool pattern) {
  Frame frame;
  frame.kind = FrameKind::kSubscribe;
  frame.subscription = subscription;
  frame.pattern = pattern;
  frame.text = std::u16string(text);
  return Ask(std::move(frame)) == kSuccess;
}

void BrokerLink::Unsubscribe(std::uint32_t subscription) {
  Frame frame;
  frame.kind = FrameKind::kUnsubscribe;
  frame.subscription = subscription;
  if (const auto connection = Current()) connection->Send(frame);
}

void BrokerLink::Cancel(std::uint64_t index) {
  Frame frame;
  frame.kind = FrameKind::kCancel;
  frame.index = index;
  if (const auto connection = Current()) connection->Send(frame);
}

void BrokerLink::Close() {
  {
    std::lock_guard guard(lock_);
    closing_ = true;
    connected_ = false;
    if (connection_) connection_->Shutdown();
    if (opening_) opening_->Shutdown();
  }
  changed_.notify_all();
  if (reader_.joinable()) reader_.join();
}

void BrokerLink::Run(std::shared_ptr<FramedConnection> connection) {
  for (;;) {
    Read(*connection);
    {
      std::lock_guard guard(lock_);
      connected_ = false;
      connection_.reset();
      restoring_.clear();
      if (closing_) return;
    }
    changed_.notify_all();  // calls waiting for an answer fail
    if (const auto handle = handle_.lock()) handle->Disconnected();
    if (!Reconnect()) return;
    std::lock_guard guard(lock_);
    connection = connection_;
  }
}

// Reads what the broker sends until the connection ends.
void BrokerLink::Read(FramedConnection& connection) {
  while (auto frame = connection.Receive()) {
    switch (frame->kind) {
      case FrameKind::kAck: {
        bool nowConnected = false;
        {
          std::lock_guard guard(lock_);
          if (restoring_.erase(frame->sequence) != 0) {
            nowConnected = restoring_.empty() && !connected_ && !closing_;
            if (nowConnected) connected_ = true;
          } else if (const auto waiting = answers_.find(frame->sequence); waiting != answers_.end()) {
            waiting->second = frame->status;
          }
        }
        changed_.notify_all();
        if (nowConnected)
          if (const auto handle = handle_.lock()) handle->Reconnected();
        break;
      }
      // While the handle's callbacks are behind, this reader waits and the broker's sends
      // wait with it (not while one of them is in a bus call: the answer it waits for
      // comes through here; what comes beyond twice the queue's bound meanwhile is dropped
      // and the reading goes on); a handle that takes nothing within its patience has
      // lost a message: the link starts anew, as when the broker shuts off a client that
      // does not read.
      case FrameKind::kDeliver:
      case FrameKind::kReply:
        if (const auto handle = handle_.lock()) {
          const bool delivery = frame->kind == FrameKind::kDeliver;
          const auto message = std::make_shared<const BusMessage>(std::move(frame->message));
          const RealTime deadline = std::chrono::steady_clock::now() + kRoomPatience;
          const auto taken = delivery ? handle->Deliver(frame->subscriptions, message, deadline)
                                      : handle->Reply(frame->index, message, deadline);
          if (taken == Downstream::Taken::kQueued) break;
          if (taken == Downstream::Taken::kOverflow) {
            NoteDropped(number_, delivery ? "delivery" : "reply", *message, *handle, taken, "dropped for this handle");
            break;
          }
          NoteDropped(number_, delivery ? "delivery" : "reply", *message, *handle, taken,
                      "lost; the connection to the broker is shut and made anew");
          connection.Shutdown();
          return;
        }
        break;
      default:
        return;  // not what a broker sends
    }
  }
}

// Connects anew, pausing longer after each failure, until it is connected (true) or the
// link closes (false). Connected means: the subscriptions are made anew, as the
// reader finds once the broker has answered each of them.
bool BrokerLink::Reconnect() {
  auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetryPause);
  for (;;) {
    {
      std::unique_lock lock(lock_);
      if (changed_.wait_for(lock, pause, [this] { return closing_; })) return false;
    }
    pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestRetryPause));
    auto connection = Open(std::chrono::steady_clock::now() + kStartPatience);
    if (!connection) continue;
    const auto handle = handle_.lock();
    if (!handle) return false;
    std::vector<Frame> subscriptions;
    {
      std::lock_guard guard(lock_);
      if (closing_) {
        connection->Shutdown();
        return false;
      }
      connection_ = connection;
      for (const auto& record : handle->Subscriptions()) {
        Frame frame;
        frame.kind = FrameKind::kSubscribe;
        frame.sequence = nextSequence_++;
        frame.subscription = record.id;
        frame.pattern = record.pattern;
        frame.text = record.text;
        restoring_.insert(frame.sequence);
        subscriptions.push_back(std::move(frame));
      }
      connected_ = restoring_.empty();
    }
    bool sent = true;
    for (const Frame& frame : subscriptions) sent = sent && connection->Send(frame);
    if (!sent) {
      // Read finds the connection shut and Run begins anew.
      return true;
    }
    if (subscriptions.empty()) handle->Reconnected();
    return true;
  }
}

}  // namespace msgbus
