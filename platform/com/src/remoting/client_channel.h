// This process's connection to another process's object exporter: requests from any
// number of threads on one connection, each reply matched to its request by call id.
// When the connection drops, every request waiting for a reply fails at once.
#pragma once

#include "remoting/envelope.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace plat::com::remoting {

class ClientChannel {
 public:
  // The connection to the exporter `name`: the open one, or a new one (connected and
  // greeted). HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) when nobody serves us there.
  static HRESULT Open(const std::string& name, std::shared_ptr<ClientChannel>& channel);

  ~ClientChannel();
  ClientChannel(const ClientChannel&) = delete;
  ClientChannel& operator=(const ClientChannel&) = delete;

  const std::string& Name() const;
  // Sends a request and waits for its reply: the reply's status (its payload in *reply),
  // RPC_S_SERVER_UNAVAILABLE (as an HRESULT) when the connection is gone, kOverLimits
  // (limits.h) when the request or its reply is longer than a frame may be. *sent (when
  // given) is cleared when the request surely did not reach the peer.
  HRESULT Request(MessageHeader header, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>* reply,
                  bool* sent = nullptr);
  // Sends a message that has no reply; false when the connection is gone.
  bool Notify(const MessageHeader& header, std::span<const std::uint8_t> payload = {});
  // Keeps `channel` open while this process lives (or until it drops): the exporter holds
  // the packet references it made for this process (add marshal reference) only while the
  // connection lasts, and the packets may be unmarshalled elsewhere after the last proxy
  // here went.
  static void KeepOpen(const std::shared_ptr<ClientChannel>& channel);

  struct State;

 private:
  explicit ClientChannel(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace plat::com::remoting
