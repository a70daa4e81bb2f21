// The class channels of the machine root: a process that registers a class object for
// local-server use publishes it on the channel named after its class, and a client in
// another process asks there for the class object.
//
// Both ends speak one packet each, little-endian:
//   request  "PXCO" (4 bytes), version 1 (u32), the class and the interface asked for
//            (16 bytes each, GUID layout)
//   reply    "PXCO" (4 bytes), version 1 (u32), an HRESULT (i32), then the class object's
//            marshalled reference as that interface (what CoMarshalInterface wrote, for
//            one unmarshalling) when the HRESULT succeeded
//   receipt  one byte (any value) from the client once it has unmarshalled the reference;
//            the server releases the marshalled reference of a client that ends without
//            one (gave up waiting, could not unmarshal), so that it holds nothing alive
// The server checks that the request names its class; whatever else arrives is dropped. A
// client that connects must ask within 2 s (platform time); until then it holds no server.
// Each client process has a share of the servers (remoting/limits.h); a client that finds
// no server within those 2 s is answered RPC_S_SERVER_TOO_BUSY. A server waits a short
// while for the receipt and then leaves the wait to a watch without a thread of its own.
#pragma once

#include <com/unknown.h>
#include <win32/channels/local_channel.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plat::com {

// "com-class-<GUID>" (upper case, no braces).
std::string ClassChannelName(REFCLSID clsid);

// What a publisher answers a client: an HRESULT and, when it succeeded, the marshalled
// reference.
struct ClassAnswer {
  HRESULT result = E_UNEXPECTED;
  std::vector<std::uint8_t> reference;
};

// One class published on its channel until Withdraw or destruction.
class ClassPublication {
 public:
  // Answers a client that asks for the class object as the interface given.
  using Answerer = std::function<ClassAnswer(REFIID)>;

  ClassPublication() = default;
  ~ClassPublication() { Withdraw(); }
  ClassPublication(const ClassPublication&) = delete;
  ClassPublication& operator=(const ClassPublication&) = delete;

  // Listens on the class's channel for the peers `rule` allows. ERROR_ALREADY_EXISTS
  // when a running process publishes the class (a socket file of an ended one is taken
  // over), or the error of LocalServer::Start.
  DWORD Publish(REFCLSID clsid, PeerRule rule, Answerer answer);
  // Stops listening and waits for the clients being answered (from an answer's own
  // thread: stops once the answers have ended).
  void Withdraw() { Stop(Take()); }
  bool Published() const { return server_ != nullptr; }
  // The channel taken out of the publication, to be stopped by Stop once the caller has
  // let go of its locks (an answer being waited for may take them).
  std::unique_ptr<LocalServer> Take() { return std::move(server_); }
  static void Stop(std::unique_ptr<LocalServer> server);

 private:
  std::unique_ptr<LocalServer> server_;
};

// A client's request for the class object of `clsid` as `riid`.
std::vector<std::uint8_t> WriteClassRequest(REFCLSID clsid, REFIID riid);
// The interface a client's request asks for, when it is a whole request for `clsid`.
std::optional<IID> ReadClassRequest(std::span<const std::uint8_t> packet, REFCLSID clsid);
// A publisher's answer: its HRESULT, and when that succeeded the marshalled reference
// (a view into `packet`); nothing for a packet that is no answer.
std::optional<HRESULT> ReadClassReply(std::span<const std::uint8_t> packet, std::span<const std::uint8_t>& reference);

// Gives back the reference of marshalled bytes that nobody will unmarshal.
void ReleaseMarshalled(std::span<const std::uint8_t> reference);

// Asks the process that publishes `clsid` for its class object and unmarshals it as
// `riid`. S_FALSE when no process publishes the class (nothing stored);
// CO_E_WRONG_SERVER_IDENTITY, before anything is sent, when the process listening on the
// class's channel is not the class's registered server (class_publisher.h);
// E_ACCESSDENIED when the publisher refuses this process; the publisher's or
// CoUnmarshalInterface's error otherwise. Each exchange with the publisher waits at most 10 s (platform time),
// and never past `deadline` (platform nanoseconds).
HRESULT RequestClassObject(REFCLSID clsid, REFIID riid, void** object,
                           std::optional<std::uint64_t> deadline = std::nullopt);

}  // namespace plat::com
