// The table of the objects this process exports, and their reference counts.
#pragma once

#include "remoting/apartment_calls.h"

#include <com/remoting/interface_table.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace plat::com::remoting {

// The object as one interface, and the table that calls it.
struct Stub {
  const InterfaceTable* table = nullptr;
  IUnknown* pointer = nullptr;
};

// What one connection holds of the exported objects (guarded by the table's lock): its
// references by object id, and the packet references pinned for it (those it asked for
// with add-marshal-reference, those in the replies it was sent), by object id and packet
// secret. All go when the connection ends.
struct ConnectionHold {
  std::map<std::uint64_t, std::uint64_t> refs;
  std::set<std::pair<std::uint64_t, std::uint64_t>> pins;
  bool ended = false;  // nothing more is pinned for it
};

// What names an exported object from outside: its id and secret, and the secret of the
// packet reference a marshalled reference holds (0 for none). Secrets are random: only a
// process given a reference can claim one, call the object or give back a packet's.
struct ExportKey {
  std::uint64_t id = 0;
  std::uint64_t secret = 0;
  std::uint64_t packet = 0;
};

class ExportedObject {
 public:
  ExportedObject(std::uint64_t id, IUnknown* identity, ObjectApartment apartment);
  // Gives back the object's references (in its apartment: see ObjectTable).
  ~ExportedObject();
  ExportedObject(const ExportedObject&) = delete;
  ExportedObject& operator=(const ExportedObject&) = delete;

  const std::uint64_t id;
  const std::uint64_t secret;
  IUnknown* const identity;
  const ObjectApartment apartment;

 private:
  friend class ObjectTable;
  // Guarded by the table's lock.
  std::vector<std::pair<IID, Stub>> stubs_;
  // The packet references held, by secret: for the connection they are pinned for, or
  // (null) until they are unmarshalled or released.
  std::map<std::uint64_t, ConnectionHold*> packets_;
  std::uint64_t connectionRefs_ = 0;
};

class ObjectTable {
 public:
  std::shared_ptr<ExportedObject> Find(std::uint64_t id);
  std::shared_ptr<ExportedObject> FindIdentity(IUnknown* identity);
  // The object `key` names (its secret checked), or null.
  std::shared_ptr<ExportedObject> Find(const ExportKey& key);
  // Exports `identity` in the calling thread's apartment (when new) with a stub for
  // `iid`; `forPacket`: one more packet reference, pinned for `pinFor` when given
  // (RPC_E_DISCONNECTED when that connection ended, the limits' error when it holds as
  // many as it may).
  HRESULT Export(IUnknown* identity, REFIID iid, bool forPacket, ExportKey& key, ConnectionHold* pinFor = nullptr);
  // Makes sure `object` has a stub for `iid`: E_NOINTERFACE when it does not answer
  // `iid` or no table describes it.
  HRESULT AddStub(ExportedObject& object, REFIID iid);
  bool StubFor(ExportedObject& object, REFIID iid, Stub& stub);

  // A connection's claim of one reference (taking the packet's when `fromPacket`);
  // nothing for a key that does not name an object.
  void Claim(ConnectionHold& hold, const ExportKey& key, bool fromPacket);
  // The object `id` when the connection holds a reference to it, else null.
  std::shared_ptr<ExportedObject> FindHeld(ConnectionHold& hold, std::uint64_t id);
  void Release(ConnectionHold& hold, std::uint64_t id, std::uint64_t count);
  // The connection ended: its references and the packets pinned for it go.
  void ReleaseAll(ConnectionHold& hold);
  // Whether the connection holds a reference or a pinned packet.
  bool Holds(ConnectionHold& hold);
  // One more packet reference, pinned for a connection that holds the object: *packet
  // its secret.
  HRESULT AddPacketRef(ConnectionHold& hold, std::uint64_t id, std::uint64_t* packet);
  void ReleasePacketRef(const ExportKey& key);
  HRESULT Disconnect(IUnknown* identity);

 private:
  using Retired = std::vector<std::shared_ptr<ExportedObject>>;
  // With the lock held: a new packet reference of `object` for `pinFor` (or nobody);
  // fails as Export does.
  HRESULT AddPacketLocked(ExportedObject& object, std::uint64_t packet, ConnectionHold* pinFor);
  // With the lock held: gives back the packet reference `packet` of `object` (when held).
  void DropPacketLocked(ExportedObject& object, std::uint64_t packet);
  // With the lock held: forgets an object that nothing references any more.
  void ForgetIfUnusedLocked(const std::shared_ptr<ExportedObject>& object, Retired& retired);
  // (`object` by value: the table's own pointer goes while it runs.)
  void ForgetLocked(std::shared_ptr<ExportedObject> object, Retired& retired);
  // Lets go of forgotten objects in their own apartments.
  static void Retire(Retired& retired);

  std::mutex lock_;
  std::map<std::uint64_t, std::shared_ptr<ExportedObject>> byId_;
  std::map<IUnknown*, std::uint64_t> byIdentity_;
  std::uint64_t nextId_ = 1;
};

}  // namespace plat::com::remoting
