/*
 * A test peer that talks to the broker in raw frames over a FramedConnection, with no thread:
 * every frame is read inside a call, so whatever arrives while Subscribe waits for its ack,
 * deliveries included, is dropped, and Next likewise drops acks and replies. Greeted connects,
 * sends a hello with only the protocol set, and keeps the connection only when a welcome with a
 * nonzero handle comes back.
 */
#include <ptxtest/raw_bus_peer.h>

#include "broker_record.h"
#include "framed_connection.h"


namespace ptxtest {
namespace {

using msgbus::Frame;
using msgbus::FrameKind;

// How long Greeted and Subscribe wait for the broker's answer.
constexpr auto kAnswerPatience = std::chrono::seconds(20);

msgbus::RealTime After(std::chrono::steady_clock::duration patience) {
  return std::chrono::steady_clock::now() + patience;
}

}  // namespace

RawBusPeer::RawBusPeer(std::shared_ptr<msgbus::FramedConnection> connection) : connection_(std::move(connection)) {}

RawBusPeer::~RawBusPeer() {
  if (connection_) connection_->Shutdown();
}

std::unique_ptr<RawBusPeer> RawBusPeer::Greeted() {
  auto socket = msgbus::ConnectToBroker();
  if (!socket) return nullptr;
  auto connection = std::make_shared<msgbus::FramedConnection>(std::move(*socket));
  Frame hello;
  hello.kind = FrameKind::kHello;
  hello.protocol = msgbus::kProtocol;
  if (!connection->Send(hello)) return nullptr;
  const auto welcome = connection->Receive(After(kAnswerPatience));
  // A zero handle means the broker had no place for the client.
  if (!welcome || welcome->kind != FrameKind::kWelcome || welcome->handle == 0) return nullptr;
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<RawBusPeer>(new RawBusPeer(std::move(connection)));
}

bool RawBusPeer::Subscribe(std::uint32_t id, const std::u16string& text, bool pattern) {
  Frame frame;
  frame.kind = FrameKind::kSubscribe;
  // Pre-incremented, so the first subscription uses sequence 1 and each ack can be matched to its
  // frame.
  frame.sequence = ++sequence_;
  frame.subscription = id;
  frame.pattern = pattern;
  frame.text = text;
  if (!connection_->Send(frame)) return false;
  const auto deadline = After(kAnswerPatience);
  while (auto answer = connection_->Receive(deadline))
    if (answer->kind == FrameKind::kAck && answer->sequence == frame.sequence) return answer->status == msgbus::kSuccess;
  // Reached when the deadline passes or the connection fails before the matching ack.
  return false;
}

bool RawBusPeer::Publish(const std::u16string& name, const std::u16string& payload, const Header& header) {
  Frame frame;
  frame.kind = FrameKind::kPublish;
  frame.message.header = header;
  frame.message.name = name;
  frame.message.source = u"Peer";
  frame.message.payload = payload;
  // Publishes get no ack, so success means only that the frame was sent.
  return connection_->Send(frame);
}

std::optional<RawBusPeer::Delivered> RawBusPeer::Next(std::chrono::milliseconds patience) {
  // One deadline covers all frames read, not each frame.
  const auto deadline = After(patience);
  while (auto frame = connection_->Receive(deadline))
    if (frame->kind == FrameKind::kDeliver)
      return Delivered{frame->message.header, std::move(frame->message.name), std::move(frame->message.payload)};
  return std::nullopt;
}

RawBusPeer::Header RawBusPeer::NewHeader() {
  Header header{};
  header[0] = 1;
  header[msgbus::kVersionOffset] = 2;
  header[msgbus::kExtensionOffset] = 11;
  header[msgbus::kExtensionOffset + 2] = 8;
  return header;
}

}  // namespace ptxtest
