/*
 * Keeps one proxy manager per channel name and object id in a process-wide table. Get finds a live
 * manager for the same channel or makes a new one, then sends a claim carrying the reference's
 * secrets. QueryInterface hands out one interface proxy per interface, sending a QueryInterface
 * message only for interfaces not yet known to be answered. Interface entries forward their
 * reference counts to the manager and send calls under its object id. When the last reference
 * goes, Release removes the table entry if it is still this manager's and sends one release that
 * counts every claim made.
 */
#include "remoting/proxy_manager.h"

#include <com/remoting/marshal.h>
#include <win32/base/no_destructor.h>

#include <algorithm>
#include <map>
#include <utility>

namespace plat::com::remoting {
namespace {

// Answered only by proxy managers, with the manager itself.
constexpr IID kProxyManagerIid = GuidFromText("7E3A9C51-2B64-4F0D-8C1E-5A9B3D2F6E40");

// The map's pointers hold no reference; each manager erases its own entry in Release.
struct ManagerTable {
  std::mutex lock;
  std::map<std::pair<std::string, std::uint64_t>, ProxyManager*> managers;
};
ManagerTable& Managers() {
  static NoDestructor<ManagerTable> table;
  return table.get();
}

}  // namespace

// The runtime's side of one interface proxy.
class ProxyManager::InterfaceEntry final : public ProxyContext {
 public:
  InterfaceEntry(ProxyManager& manager, const InterfaceTable& table)
      : proxy{table.proxyVtable, this}, iid(table.iid), manager_(manager) {}

  HRESULT QueryInterface(REFIID wanted, void** object) override { return manager_.QueryInterface(wanted, object); }
  ULONG AddRef() override { return manager_.AddRef(); }
  ULONG Release() override { return manager_.Release(); }
  // Sends a kCall message naming the manager's object, this entry's interface and the method slot;
  // the channel fills `reply` and `sent`.
  HRESULT Call(std::uint32_t slot, const WireWriter& request, std::vector<std::uint8_t>& reply, bool& sent) override {
    MessageHeader header;
    header.kind = MessageKind::kCall;
    header.objectId = manager_.objectId_;
    header.iid = iid;
    header.slot = slot;
    return manager_.channel_->Request(header, request.Data(), &reply, &sent);
  }
  ObjectMarshaller& Marshaller() override { return RuntimeMarshaller(); }

  InterfaceProxy proxy;
  const IID iid;

 private:
  ProxyManager& manager_;
};

ProxyManager::ProxyManager(std::shared_ptr<ClientChannel> channel, std::uint64_t objectId, std::uint64_t secret)
    : channel_(std::move(channel)), objectId_(objectId), secret_(secret) {}

ProxyManager::~ProxyManager() = default;

HRESULT ProxyManager::Get(const std::shared_ptr<ClientChannel>& channel, const ObjectReference& reference,
                          bool fromPacket, ProxyManager** manager) {
  auto& table = Managers();
  ProxyManager* found = nullptr;
  {
    std::lock_guard guard(table.lock);
    // operator[] inserts a null entry for a new key, so the else branch below fills it in.
    auto& entry = table.managers[{channel->Name(), reference.objectId}];
    // A manager whose last reference is going is replaced (it forgets only itself), and so
    // is one of an ended connection: what it held there was given back.
    if (entry != nullptr && entry->channel_ == channel && entry->TryAddRef()) {
      found = entry;
    } else {
      found = new ProxyManager(channel, reference.objectId, reference.secret);
      entry = found;
    }
  }
  // Claimed before this thread can let go of the manager, so the exporter sees the
  // claim before the release (both travel on the one connection, in order).
  found->remoteRefs_.fetch_add(1);
  MessageHeader claim;
  claim.kind = MessageKind::kClaim;
  claim.objectId = reference.objectId;
  // Slot 1 tells the exporter that the claim takes over a packet's reference.
  claim.slot = fromPacket ? 1 : 0;
  WireWriter secrets;
  WriteSecrets(secrets, reference.secret, reference.packet);
  found->channel_->Notify(claim, secrets.Data());
  {
    std::lock_guard guard(found->lock_);
    // The reference named this interface, so a later QueryInterface for it sends no message.
    if (std::find(found->answered_.begin(), found->answered_.end(), reference.iid) == found->answered_.end())
      found->answered_.push_back(reference.iid);
  }
  *manager = found;
  return S_OK;
}

ProxyManager* ProxyManager::Of(IUnknown* object) {
  void* manager = nullptr;
  if (object == nullptr || FAILED(object->QueryInterface(kProxyManagerIid, &manager))) return nullptr;
  return static_cast<ProxyManager*>(manager);
}

bool ProxyManager::TryAddRef() {
  ULONG count = references_.load();
  // Increments only from a nonzero count, so a manager already in Release is never revived; on
  // failure compare_exchange_weak reloads `count`.
  while (count != 0)
    if (references_.compare_exchange_weak(count, count + 1)) return true;
  return false;
}

STDMETHODIMP ProxyManager::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == kProxyManagerIid) {
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  // Reads interfaces_, so it must be called with lock_ held.
  const auto existing = [&]() -> InterfaceProxy* {
    for (const auto& entry : interfaces_)
      if (entry->iid == iid) return &entry->proxy;
    return nullptr;
  };
  bool answered = false;
  {
    std::lock_guard guard(lock_);
    if (InterfaceProxy* proxy = existing()) {
      AddRef();
      *object = proxy;
      return S_OK;
    }
    answered = std::find(answered_.begin(), answered_.end(), iid) != answered_.end();
  }
  // An interface with no local table gets E_NOINTERFACE without a message to the remote object.
  const InterfaceTable* table = FindInterfaceTable(iid);
  if (table == nullptr) return E_NOINTERFACE;
  if (!answered) {
    // Asked without lock_ held, so two threads may both ask; the second lookup under the lock
    // keeps one entry per interface.
    const HRESULT hr = RemoteQueryInterface(iid);
    if (FAILED(hr)) return hr;
  }
  std::lock_guard guard(lock_);
  InterfaceProxy* proxy = existing();
  if (proxy == nullptr) {
    interfaces_.push_back(std::make_unique<InterfaceEntry>(*this, *table));
    proxy = &interfaces_.back()->proxy;
    if (!answered) answered_.push_back(iid);
  }
  AddRef();
  *object = proxy;
  return S_OK;
}

HRESULT ProxyManager::RemoteQueryInterface(REFIID iid) {
  MessageHeader header;
  header.kind = MessageKind::kQueryInterface;
  header.objectId = objectId_;
  header.iid = iid;
  return channel_->Request(header, {}, nullptr);
}

HRESULT ProxyManager::AddMarshalRef(std::uint64_t* packet) {
  MessageHeader header;
  header.kind = MessageKind::kAddMarshalRef;
  header.objectId = objectId_;
  std::vector<std::uint8_t> reply;
  // The reply holds only the new packet reference's 64-bit secret.
  const HRESULT hr = channel_->Request(header, {}, &reply);
  if (FAILED(hr)) return hr;
  WireReader in(reply);
  in.U64(*packet);
  if (!in.Ok()) return HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA);
  // The exporter holds the packet for this connection: it stays open for whoever
  // unmarshals the packet, after the last proxy here is gone.
  ClientChannel::KeepOpen(channel_);
  return hr;
}

STDMETHODIMP_(ULONG) ProxyManager::AddRef() { return ++references_; }

STDMETHODIMP_(ULONG) ProxyManager::Release() {
  // Past zero the manager is unreachable, because TryAddRef refuses to revive it.
  const ULONG left = --references_;
  if (left != 0) return left;
  {
    auto& table = Managers();
    std::lock_guard guard(table.lock);
    const auto it = table.managers.find({channel_->Name(), objectId_});
    // Erased only while the entry is still this manager, since Get may already have replaced it
    // with a new one.
    if (it != table.managers.end() && it->second == this) table.managers.erase(it);
  }
  MessageHeader release;
  release.kind = MessageKind::kRelease;
  release.objectId = objectId_;
  // The slot carries how many claims to give back; with none, no message is sent.
  release.slot = remoteRefs_.load();
  if (release.slot != 0) channel_->Notify(release);
  delete this;
  return 0;
}

}  // namespace plat::com::remoting
