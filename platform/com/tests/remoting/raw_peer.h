// A client that speaks to an exporter by hand, message by message, as a slow or greedy
// peer would: it sends what it likes and reads only when asked to.
#pragma once

#include "remoting_test_interfaces.h"

#include "remoting/envelope.h"
#include "remoting/object_reference.h"

#include <win32/channels/local_channel.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace remotingtest {

// The reference a packet file written by MarshalToFile holds.
std::optional<plat::com::remoting::ObjectReference> ReferenceInFile(const std::filesystem::path& file);

// The request bytes a proxy writes for the call of `slot` (set by `call` through an
// ITestCalc proxy that sends nothing).
struct CapturedCall {
  std::uint32_t slot = 0;
  std::vector<std::uint8_t> request;
};
CapturedCall Capture(const std::function<void(ITestCalc*)>& call);

class RawPeer {
 public:
  using MessageHeader = plat::com::remoting::MessageHeader;
  using MessageKind = plat::com::remoting::MessageKind;

  // Connects to the exporter of `reference` (nothing sent yet).
  explicit RawPeer(const plat::com::remoting::ObjectReference& reference);
  bool Connected() const { return connection_.has_value(); }

  // Sends one message (its frame made here); the call id it was given.
  std::uint32_t Send(MessageHeader header, std::span<const std::uint8_t> payload = {});
  // Raw bytes, as they are.
  bool SendBytes(std::span<const std::uint8_t> bytes);
  // Greets, and reads the answer.
  bool Hello();
  // Claims a reference to the object (the packet's own when `fromPacket`).
  void Claim(bool fromPacket);
  // A call of the object, as captured; its call id.
  std::uint32_t Call(const CapturedCall& call);

  // The next message within ptxtest::kPatience: its header, its payload in *payload.
  std::optional<MessageHeader> Next(std::vector<std::uint8_t>* payload = nullptr);
  // Whether the exporter ends the connection within ptxtest::kPatience (what comes
  // meanwhile is read and thrown away).
  bool Ended();
  void Close() { connection_.reset(); }

 private:
  plat::com::remoting::ObjectReference reference_;
  std::optional<plat::LocalConnection> connection_;
  std::uint32_t nextCallId_ = 1;
  std::vector<std::uint8_t> received_;
};

}  // namespace remotingtest
