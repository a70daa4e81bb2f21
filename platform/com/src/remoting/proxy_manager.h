// The proxy of one remote object in this process: its identity (the IUnknown every
// interface proxy answers for IUnknown), one interface proxy per interface asked for,
// interfaces asked of the remote object by a QueryInterface message. References are
// counted here; the remote object is released once, when the last one goes.
#pragma once

#include "remoting/client_channel.h"
#include "remoting/object_reference.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace plat::com::remoting {

class ProxyManager final : public IUnknown {
 public:
  // The proxy manager of the object `reference` names on `channel` (one per object and
  // process), with a reference for the caller. The manager claims one reference of the
  // exporter (a packet's, when `fromPacket`), given back when the manager goes.
  static HRESULT Get(const std::shared_ptr<ClientChannel>& channel, const ObjectReference& reference, bool fromPacket,
                     ProxyManager** manager);
  // The proxy manager `object` belongs to (with a reference), or null for other objects.
  static ProxyManager* Of(IUnknown* object);

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  const std::string& Exporter() const { return channel_->Name(); }
  std::uint64_t ObjectId() const { return objectId_; }
  std::uint64_t ObjectSecret() const { return secret_; }
  // One more reference of the exporter, for a packet that marshals this proxy on.
  // *packet: the packet reference's secret.
  HRESULT AddMarshalRef(std::uint64_t* packet);

 private:
  class InterfaceEntry;

  ProxyManager(std::shared_ptr<ClientChannel> channel, std::uint64_t objectId, std::uint64_t secret);
  ~ProxyManager();
  bool TryAddRef();
  HRESULT RemoteQueryInterface(REFIID iid);

  const std::shared_ptr<ClientChannel> channel_;
  const std::uint64_t objectId_;
  const std::uint64_t secret_;
  std::atomic<ULONG> references_{1};
  std::atomic<std::uint32_t> remoteRefs_{0};
  std::mutex lock_;
  std::vector<std::unique_ptr<InterfaceEntry>> interfaces_;
  std::vector<IID> answered_;  // interfaces the remote object is known to answer
};

}  // namespace plat::com::remoting
