// The exporter's state, shared by the exporter's calls and the serving of its connections.
#pragma once

#include "remoting/byte_budget.h"
#include "remoting/envelope.h"
#include "remoting/exported_objects.h"
#include "remoting/exporter.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace plat::com::remoting {

class MessageLink;
struct ServedConnection;

// The peers served by default: the same user, and the superuser.
bool DefaultPeerRule(const PeerCredentials& peer);

struct Exporter::State {
  State();

  // Serves one connection (on the thread the listener gave it) until it ends, then gives
  // back the references it held.
  void Serve(LocalConnection& connection);

  ObjectTable objects;
  // What the connections hold together (limits.h).
  ByteBudget budget{0};
  // Threads that took over reading from a call of their connection (limits.h).
  std::atomic<std::size_t> readers{0};
  std::mutex lock;
  PeerRule rule = &DefaultPeerRule;
  std::unique_ptr<LocalServer> server;
  std::string name;
  pid_t owner = 0;
  DWORD startError = ERROR_SUCCESS;  // of the last start that failed

  // The connections served, and the shares of their processes (under sharesLock); bytes
  // given back are told through roomGiven.
  std::mutex sharesLock;
  std::vector<std::weak_ptr<ServedConnection>> served;
  std::map<pid_t, std::weak_ptr<ByteBudget>> shares;
  std::condition_variable roomGiven;
  std::uint64_t given = 0;  // bytes given back so many times

 private:
  // The bytes of the connections of the peer process `peer`, while one of them lives.
  std::shared_ptr<ByteBudget> ShareOf(pid_t peer);
  // A connection whose frame found no room in its process's share or in the whole
  // (`refusing`): when the whole ran short, the connection that holds the most is dropped
  // (false when that is this one); then it waits for bytes to come back, within the frame
  // patience (false when none did).
  bool MakeRoom(const ServedConnection& connection, const ByteBudget& refusing);
  // Platform deadline for the connection's next message: the idle limit while it holds
  // nothing and runs no call, else none.
  std::optional<std::uint64_t> IdleDeadline(ServedConnection& connection);

  // Reads the connection's messages while this thread has the reader's part: until the
  // connection ends, or a call this thread runs is rescued.
  void ReadOn(const std::shared_ptr<ServedConnection>& connection);
  // The connection's call that runs long, or waits for a reply, lets another thread read on.
  void Rescue(const std::weak_ptr<ServedConnection>& connection);
  // One more packet reference for a proxy of the connection that marshals it on; the
  // reply carries the packet's secret.
  void AddPacketRef(ServedConnection& connection, const MessageHeader& request);
  void End(ServedConnection& connection);
  // A call read from the connection: run in its object's apartment (the request copied
  // within the connection's bytes), or refused at once.
  void Dispatch(const std::shared_ptr<ServedConnection>& connection, std::shared_ptr<ExportedObject> object,
                const MessageHeader& header, std::span<const std::uint8_t> payload);
  void Answer(ServedConnection& connection, ExportedObject& object, const MessageHeader& header,
              std::span<const std::uint8_t> payload);
  void RunCall(ServedConnection& connection, ExportedObject& object, const MessageHeader& header,
               std::span<const std::uint8_t> payload);
  bool TakeReader(ServedConnection& connection);
  void GiveReader(ServedConnection& connection);
};

}  // namespace plat::com::remoting
