/*
 * Keeps the objects this process exports, each under a number and a random secret, and counts what
 * keeps each one alive: references claimed by connections (recorded in a ConnectionHold) and
 * packet references made for marshalled pointers, pinned to a connection or to nobody. Export
 * finds or creates an entry and its stubs, while Claim, Release, AddPacketRef, ReleasePacketRef,
 * ReleaseAll and Disconnect move the counts. When neither kind of reference is left, the entry
 * leaves both maps under the lock and goes into a Retired list. Retire lets it go after the lock
 * is released, in the object's own apartment when that is another single-threaded one.
 */
#include "remoting/exported_objects.h"

#include "remoting/limits.h"

#include <com/remoting/marshal.h>

#include <sys/random.h>

#include <algorithm>

namespace plat::com::remoting {
namespace {

// A secret nobody outside can guess (never 0: that is "none" on the wire).
std::uint64_t RandomSecret() {
  std::uint64_t secret = 0;
  // Retries until getrandom fills all eight bytes with a non-zero value; a short or failed read is
  // thrown away.
  while (secret == 0) {
    if (::getrandom(&secret, sizeof secret, 0) != static_cast<ssize_t>(sizeof secret)) secret = 0;
  }
  return secret;
}

}  // namespace

ExportedObject::ExportedObject(std::uint64_t objectId, IUnknown* object, ObjectApartment objectApartment)
    : id(objectId), secret(RandomSecret()), identity(object), apartment(std::move(objectApartment)) {
  // The entry holds its own reference on identity for its whole life; the destructor gives it
  // back.
  identity->AddRef();
}

ExportedObject::~ExportedObject() {
  // Each stub pointer holds the reference its QueryInterface in AddStub gave; they go before
  // identity.
  for (auto& [iid, stub] : stubs_) stub.pointer->Release();
  identity->Release();
}

std::shared_ptr<ExportedObject> ObjectTable::Find(std::uint64_t id) {
  std::lock_guard guard(lock_);
  const auto it = byId_.find(id);
  return it != byId_.end() ? it->second : nullptr;
}

std::shared_ptr<ExportedObject> ObjectTable::Find(const ExportKey& key) {
  auto object = Find(key.id);
  // A wrong secret answers null just as an unknown id does.
  return object && object->secret == key.secret ? object : nullptr;
}

std::shared_ptr<ExportedObject> ObjectTable::FindIdentity(IUnknown* identity) {
  std::lock_guard guard(lock_);
  const auto it = byIdentity_.find(identity);
  return it != byIdentity_.end() ? byId_.at(it->second) : nullptr;
}

HRESULT ObjectTable::Export(IUnknown* identity, REFIID iid, bool forPacket, ExportKey& key,
                            ConnectionHold* pinFor) {
  std::shared_ptr<ExportedObject> object;
  // Drawn before the lock is taken; 0 stands for no packet.
  const std::uint64_t packet = forPacket ? RandomSecret() : 0;
  HRESULT hr = S_OK;
  {
    std::lock_guard guard(lock_);
    // One entry per identity: exporting the same object again reuses its id, secret and the
    // apartment it was first exported in.
    if (const auto it = byIdentity_.find(identity); it != byIdentity_.end()) {
      object = byId_.at(it->second);
    } else {
      object = std::make_shared<ExportedObject>(nextId_++, identity, CurrentObjectApartment());
      byId_.emplace(object->id, object);
      byIdentity_.emplace(identity, object->id);
    }
    // Held for the packet before anything else can let the object go.
    if (forPacket) hr = AddPacketLocked(*object, packet, pinFor);
  }
  // Runs outside the lock, because AddStub calls QueryInterface on the object.
  if (SUCCEEDED(hr)) hr = AddStub(*object, iid);
  if (FAILED(hr)) {
    Retired retired;
    {
      std::lock_guard guard(lock_);
      // Takes back the packet just added and forgets the entry only if nothing else holds it, so
      // an object that was already exported with references stays.
      DropPacketLocked(*object, packet);
      ForgetIfUnusedLocked(object, retired);
    }
    // Dropped before Retire so that the retired pointer is the last one and the object is
    // destroyed where Retire chooses.
    object.reset();
    Retire(retired);
    return hr;
  }
  key = ExportKey{object->id, object->secret, packet};
  return S_OK;
}

HRESULT ObjectTable::AddStub(ExportedObject& object, REFIID iid) {
  // No stub is made for IUnknown; asking for it succeeds.
  if (iid == IID_IUnknown) return S_OK;
  {
    std::lock_guard guard(lock_);
    // Checked under the lock, then the lock is dropped for the lookup and QueryInterface. It is
    // checked again before inserting, since another thread may have added the same stub meanwhile.
    if (std::any_of(object.stubs_.begin(), object.stubs_.end(), [&](const auto& s) { return s.first == iid; }))
      return S_OK;
  }
  const InterfaceTable* table = FindInterfaceTable(iid);
  if (table == nullptr) return E_NOINTERFACE;
  IUnknown* pointer = nullptr;
  // A null pointer returned with success counts as no interface.
  if (FAILED(object.identity->QueryInterface(iid, reinterpret_cast<void**>(&pointer))) || pointer == nullptr)
    return E_NOINTERFACE;
  {
    std::lock_guard guard(lock_);
    if (std::none_of(object.stubs_.begin(), object.stubs_.end(), [&](const auto& s) { return s.first == iid; })) {
      object.stubs_.emplace_back(iid, Stub{table, pointer});
      return S_OK;
    }
  }
  pointer->Release();  // another thread added the stub meanwhile
  return S_OK;
}

bool ObjectTable::StubFor(ExportedObject& object, REFIID iid, Stub& stub) {
  std::lock_guard guard(lock_);
  for (const auto& [stubIid, found] : object.stubs_) {
    if (stubIid != iid) continue;
    stub = found;
    return true;
  }
  return false;
}

void ObjectTable::Claim(ConnectionHold& hold, const ExportKey& key, bool fromPacket) {
  std::lock_guard guard(lock_);
  const auto it = byId_.find(key.id);
  // Gone (disconnected: the peer's calls fail), or not a reference this process gave out.
  if (it == byId_.end() || it->second->secret != key.secret || hold.ended) return;
  ExportedObject& object = *it->second;
  // Counted twice: per connection, so its release and its end give back only what it claimed, and
  // per object, so the object stays while any connection holds it.
  ++hold.refs[key.id];
  ++object.connectionRefs_;
  // The packet's reference is used up and replaced by this connection reference; a packet secret
  // not held is ignored.
  if (fromPacket) DropPacketLocked(object, key.packet);
}

std::shared_ptr<ExportedObject> ObjectTable::FindHeld(ConnectionHold& hold, std::uint64_t id) {
  std::lock_guard guard(lock_);
  const auto it = byId_.find(id);
  // An existing object is not served to a connection that never claimed it.
  return it != byId_.end() && hold.refs.contains(id) ? it->second : nullptr;
}

HRESULT ObjectTable::AddPacketLocked(ExportedObject& object, std::uint64_t packet, ConnectionHold* pinFor) {
  if (pinFor != nullptr) {
    // Nothing is pinned to a connection whose ReleaseAll already ran, because no later ReleaseAll
    // would free it.
    if (pinFor->ended) return RPC_E_DISCONNECTED;
    if (pinFor->pins.size() >= CurrentLimits().pinsPerConnection) return kOverLimits;
    pinFor->pins.emplace(object.id, packet);
  }
  // With pinFor null the packet belongs to no connection and stays until it is unmarshalled or
  // released by its secret.
  object.packets_.emplace(packet, pinFor);
  return S_OK;
}

void ObjectTable::DropPacketLocked(ExportedObject& object, std::uint64_t packet) {
  if (packet == 0) return;
  const auto it = object.packets_.find(packet);
  if (it == object.packets_.end()) return;
  // Unpinned from its connection too, so ReleaseAll will not meet it again.
  if (it->second != nullptr) it->second->pins.erase({object.id, packet});
  object.packets_.erase(it);
}

void ObjectTable::Release(ConnectionHold& hold, std::uint64_t id, std::uint64_t count) {
  Retired retired;
  {
    std::lock_guard guard(lock_);
    const auto held = hold.refs.find(id);
    if (held == hold.refs.end()) return;
    // A peer gives back at most what it holds.
    const std::uint64_t given = std::min(count, held->second);
    held->second -= given;
    if (held->second == 0) hold.refs.erase(held);
    if (const auto it = byId_.find(id); it != byId_.end()) {
      it->second->connectionRefs_ -= std::min(given, it->second->connectionRefs_);
      ForgetIfUnusedLocked(it->second, retired);
    }
  }
  Retire(retired);
}

bool ObjectTable::Holds(ConnectionHold& hold) {
  std::lock_guard guard(lock_);
  return !hold.refs.empty() || !hold.pins.empty();
}

void ObjectTable::ReleaseAll(ConnectionHold& hold) {
  Retired retired;
  {
    std::lock_guard guard(lock_);
    // Set under the same lock before anything is freed, so a Claim or a pin that comes later is
    // refused instead of being left behind.
    hold.ended = true;
    for (const auto& [id, count] : hold.refs) {
      const auto it = byId_.find(id);
      if (it == byId_.end()) continue;
      it->second->connectionRefs_ -= std::min(count, it->second->connectionRefs_);
      ForgetIfUnusedLocked(it->second, retired);
    }
    hold.refs.clear();
    // Each pin is erased from the hold before its packet is removed from the object directly,
    // since DropPacketLocked would look for the pin again.
    while (!hold.pins.empty()) {
      const auto [id, packet] = *hold.pins.begin();
      hold.pins.erase(hold.pins.begin());
      const auto it = byId_.find(id);
      if (it == byId_.end()) continue;
      it->second->packets_.erase(packet);
      ForgetIfUnusedLocked(it->second, retired);
    }
  }
  Retire(retired);
}

HRESULT ObjectTable::AddPacketRef(ConnectionHold& hold, std::uint64_t id, std::uint64_t* packet) {
  std::lock_guard guard(lock_);
  const auto it = byId_.find(id);
  if (it == byId_.end() || !hold.refs.contains(id)) return RPC_E_DISCONNECTED;
  *packet = RandomSecret();
  return AddPacketLocked(*it->second, *packet, &hold);
}

void ObjectTable::ReleasePacketRef(const ExportKey& key) {
  Retired retired;
  {
    std::lock_guard guard(lock_);
    const auto it = byId_.find(key.id);
    // A wrong secret changes nothing, so only a holder of the object's secret can give back one of
    // its packets.
    if (it == byId_.end() || it->second->secret != key.secret) return;
    DropPacketLocked(*it->second, key.packet);
    ForgetIfUnusedLocked(it->second, retired);
  }
  Retire(retired);
}

HRESULT ObjectTable::Disconnect(IUnknown* identity) {
  Retired retired;
  {
    std::lock_guard guard(lock_);
    const auto it = byIdentity_.find(identity);
    // An identity never exported, or already forgotten, gives S_OK.
    if (it == byIdentity_.end()) return S_OK;
    // Forgets the entry whatever its counts. Holds may keep counts for an id no longer in byId_,
    // which Release and ReleaseAll skip.
    ForgetLocked(byId_.at(it->second), retired);
  }
  Retire(retired);
  return S_OK;
}

void ObjectTable::ForgetIfUnusedLocked(const std::shared_ptr<ExportedObject>& object, Retired& retired) {
  if (object->packets_.empty() && object->connectionRefs_ == 0) ForgetLocked(object, retired);
}

void ObjectTable::ForgetLocked(std::shared_ptr<ExportedObject> object, Retired& retired) {
  // Forgetting the same entry a second time does nothing.
  if (byId_.erase(object->id) == 0) return;
  // Unpins its packets from their connections, so no hold keeps a pin for a forgotten object.
  for (const auto& [packet, owner] : object->packets_)
    if (owner != nullptr) owner->pins.erase({object->id, packet});
  object->packets_.clear();
  byIdentity_.erase(object->identity);
  retired.push_back(std::move(object));
}

void ObjectTable::Retire(Retired& retired) {
  for (auto& object : retired) {
    const ObjectApartment apartment = object->apartment;
    // Multithreaded objects, and those of the calling thread's own apartment, go at once.
    if (!apartment.sta || apartment.sta == CurrentObjectApartment().sta) {
      object.reset();
      continue;
    }
    // The last pointer moves into the task, so the destructor, and the Release calls it makes, run
    // in the object's apartment.
    RunInApartment(apartment, [held = std::move(object)](bool) mutable { held.reset(); });
  }
  retired.clear();
}

}  // namespace plat::com::remoting
