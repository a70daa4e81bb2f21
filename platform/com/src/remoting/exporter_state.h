// The exporter's state, shared by the exporter's calls and the serving of its connections.
#pragma once

#include "remoting/byte_budget.h"
#include "remoting/envelope.h"
#include "remoting/exported_objects.h"
#include "remoting/exporter.h"

#include <atomic>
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

 private:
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
