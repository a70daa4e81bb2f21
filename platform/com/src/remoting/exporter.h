// This process's object exporter: the objects it has handed to other processes, served
// on the process's own local channel ("com-<pid>-<start>", started on first use).
//
// Each exported object has one id per identity (its IUnknown) and is held while
// references to it exist: those of marshalled packets not yet unmarshalled (or held in a
// table until CoReleaseMarshalData) and those of each connection (claimed when a peer
// unmarshals, given back by its proxies' last release, or all at once when the
// connection ends, as when the peer's process ends). Calls run in the apartment of the
// thread that exported the object.
#pragma once

#include "remoting/exported_objects.h"

#include <com/remoting/interface_table.h>
#include <win32/channels/local_channel.h>

#include <cstdint>
#include <string>

namespace plat::com::remoting {

class Exporter {
 public:
  static Exporter& Instance();

  // The exporter's channel name, starting it on first use; empty when it cannot start.
  std::string Name();
  // The name when the exporter runs, else empty.
  std::string NameIfStarted();
  void SetPeerRule(PeerRule rule);
  // Stops serving: the connections end (their references are given back) and the next
  // use starts the exporter again.
  void Stop();

  // Exports `object` (its identity) with the interface `iid`: *id is its id; with
  // `forPacket` one more reference is held for a marshalled packet (pinned for `pinFor`:
  // see ObjectTable::Export).
  HRESULT Export(IUnknown* object, REFIID iid, bool forPacket, ExportKey& key, ConnectionHold* pinFor = nullptr);
  // A marshalled packet of a local object: its interface `iid` (a reference for the
  // caller), and, for a packet that held a reference (`consume`), that reference given back.
  // A key whose secret does not match names no object (CO_E_OBJNOTCONNECTED).
  HRESULT Unmarshal(const ExportKey& key, REFIID iid, bool consume, void** object);
  // Gives back a marshalled packet's reference.
  void ReleasePacket(const ExportKey& key);
  // Forgets `object` and every reference to it: calls from elsewhere then fail with
  // RPC_E_DISCONNECTED.
  HRESULT Disconnect(IUnknown* object);

  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  struct State;

 private:
  explicit Exporter(State& state);
  State& state_;  // never destroyed: pool threads and peers may call in until the end
};

}  // namespace plat::com::remoting
