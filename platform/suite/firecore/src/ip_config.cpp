// The machine's IP configuration as the core reports it: adapters and local addresses, taken
// when the configuration object is made.
#include "machine.h"
#include "objects.h"
#include "ref_counted.h"

#include <algorithm>
#include <list>

namespace hvxfwctl {
namespace {

using Adapters = std::shared_ptr<const std::vector<Adapter>>;

// Copies a link-layer address into a caller's buffer of `*length` bytes.
FWSTATUS CopyBytes(const std::vector<BYTE>& bytes, BYTE* buffer, DWORD* length) {
  // A null length is refused before anything is written.
  if (length == nullptr) return FWSTATUS_INVALID_PARAMETER;
  const DWORD needed = static_cast<DWORD>(bytes.size());
  // A length that is too small, or a null buffer when bytes are needed, writes the needed size
  // back and returns `FWSTATUS_INVALID_LENGTH` so the caller can retry. For example, an 8-byte
  // address with `*length` 6 sets `*length` to 8. An empty address with a null buffer succeeds
  // with length 0.
  if (*length < needed || (buffer == nullptr && needed != 0)) {
    *length = needed;
    return FWSTATUS_INVALID_LENGTH;
  }
  std::copy(bytes.begin(), bytes.end(), buffer);
  *length = needed;
  return FWSTATUS_SUCCESS;
}

// Not reference-counted: instances live in an `AdapterIterator`'s list, so a pointer from
// `GetNextAdapter` stays valid only while that iterator lives.
class AdapterInfo final : public HvxFire::INetworkAdapterInfo {
 public:
  explicit AdapterInfo(const Adapter& adapter) : adapter_(adapter) {
    // A flat copy of the addresses in the same order as `adapter.addresses`, so index i in
    // `GetIpAddress` and `GetIpAddressMask` names the same entry.
    for (const auto& local : adapter.addresses) addresses_.push_back(local.address);
  }

  FWSTATUS GetMacAddress(BYTE* buffer, DWORD* length) override {
    if (const auto failed = Injected(Op::INetworkAdapterInfo_GetMacAddress)) return *failed;
    return CopyBytes(adapter_.mac, buffer, length);
  }
  FWSTATUS GetDhcpServer(BYTE* enabled, ULONGLONG* value, FireAddress* server) override {
    if (const auto failed = Injected(Op::INetworkAdapterInfo_GetDhcpServer)) return *failed;
    if (enabled == nullptr || value == nullptr || server == nullptr) return FWSTATUS_INVALID_PARAMETER;
    *enabled = adapter_.dhcpEnabled;
    *value = adapter_.dhcpValue;
    // The server is written only for version 4 or 6; otherwise the caller's value is left
    // untouched while the call still succeeds.
    if (adapter_.dhcpServer.version == 4 || adapter_.dhcpServer.version == 6) *server = adapter_.dhcpServer;
    return FWSTATUS_SUCCESS;
  }
  FWSTATUS GetIpAddressList(DWORD* count, const FireAddress** addresses) override {
    if (const auto failed = Injected(Op::INetworkAdapterInfo_GetIpAddressList)) return *failed;
    // The returned pointer points into `addresses_` and stays valid as long as this object.
    return List(addresses_, count, addresses);
  }
  DWORD GetIpAddressCount() override { return static_cast<DWORD>(addresses_.size()); }
  const FireAddress* GetIpAddress(DWORD index) override {
    return index < addresses_.size() ? &addresses_[index] : nullptr;
  }
  const FireAddress* GetIpAddressMask(DWORD index) override {
    return index < adapter_.addresses.size() ? &adapter_.addresses[index].mask : nullptr;
  }
  FWSTATUS GetDnsServerList(DWORD* count, const FireAddress** servers) override {
    if (const auto failed = Injected(Op::INetworkAdapterInfo_GetDnsServerList)) return *failed;
    // An adapter without DNS servers reports `FWSTATUS_FAILURE`, not an empty list.
    if (adapter_.dnsServers.empty()) return FWSTATUS_FAILURE;
    return List(adapter_.dnsServers, count, servers);
  }
  HVXFWCTL_RESERVED(1, 2)
  DWORD GetPhysicalMedium() override { return adapter_.medium; }
  DWORD GetPhysicalMediumEx() override { return adapter_.medium; }
  DWORD GetGatewayCount() override { return static_cast<DWORD>(adapter_.gateways.size()); }
  const FireAddress* GetGatewayAddress(DWORD index) override {
    return index < adapter_.gateways.size() ? &adapter_.gateways[index].address : nullptr;
  }
  FWSTATUS GetGatewayMacAddress(DWORD index, BYTE* buffer, DWORD* length) override {
    if (const auto failed = Injected(Op::INetworkAdapterInfo_GetGatewayMacAddress)) return *failed;
    if (index >= adapter_.gateways.size()) return FWSTATUS_INVALID_PARAMETER;
    return CopyBytes(adapter_.gateways[index].mac, buffer, length);
  }
  // Reports only the first gateway. The status of the link-layer copy is dropped, so a buffer that
  // is too small just gets the needed size in `*macLength`.
  const FireAddress* GetGateway(DWORD* count, BYTE* macBuffer, DWORD* macLength) override {
    if (count != nullptr) *count = GetGatewayCount();
    if (adapter_.gateways.empty()) return nullptr;
    if (macLength != nullptr) CopyBytes(adapter_.gateways.front().mac, macBuffer, macLength);
    return &adapter_.gateways.front().address;
  }
  LPCWSTR GetName() override { return adapter_.name.c_str(); }
  LPCWSTR GetDescription() override { return adapter_.description.c_str(); }

 private:
  static FWSTATUS List(const std::vector<FireAddress>& list, DWORD* count, const FireAddress** first) {
    if (count == nullptr || first == nullptr) return FWSTATUS_INVALID_PARAMETER;
    *count = static_cast<DWORD>(list.size());
    *first = list.empty() ? nullptr : list.data();
    return FWSTATUS_SUCCESS;
  }

  // Refers into the vector that the owning iterator keeps alive through its shared pointer.
  const Adapter& adapter_;
  std::vector<FireAddress> addresses_;
};

class LocalAddress final : public HvxFire::ILocalIpAddress {
 public:
  explicit LocalAddress(const Adapter::LocalAddress& local) : local_(local) {}

  FWSTATUS GetAddress(FireAddress* address) override {
    return Copy(Op::ILocalIpAddress_GetAddress, local_.address, address);
  }
  FWSTATUS GetMask(FireAddress* mask) override { return Copy(Op::ILocalIpAddress_GetMask, local_.mask, mask); }

 private:
  // A null destination is refused before the injected-failure check that `Perform` makes.
  static FWSTATUS Copy(Op op, const FireAddress& from, FireAddress* to) {
    if (to == nullptr) return Refuse(op);
    return Perform(op, [&] { *to = from; });
  }

  // Refers into the shared adapters vector, like `AdapterInfo`.
  const Adapter::LocalAddress& local_;
};

// Hands out the items of a list one by one, from the first again after Reset.
template <class Interface, class Item, Op resetOp, Op nextOp>
class Cursor : public RefCounted<Interface> {
 protected:
  // Derived constructors fill `items_` and only then set `next_`, because this constructor runs
  // before the list has items.
  explicit Cursor(Adapters adapters) : adapters_(std::move(adapters)) {}

  FWSTATUS Rewind() {
    return Perform(resetOp, [&] { next_ = items_.begin(); });
  }
  Item* Next() {
    // An injected failure yields null without advancing, just as at the end, and no status reaches
    // the caller.
    if (Injected(nextOp) || next_ == items_.end()) return nullptr;
    return &*next_++;
  }
  DWORD Size() const { return static_cast<DWORD>(items_.size()); }

  // Declared before `items_`, so it is destroyed after the references that point into it.
  Adapters adapters_;  // the items point into it
  // A list, so adding items never moves earlier ones, and pointers already handed out by `Next`
  // stay valid.
  std::list<Item> items_;
  typename std::list<Item>::iterator next_;
};

class AdapterIterator final
    : public Cursor<HvxFire::INetworkAdapterIterator, AdapterInfo, Op::INetworkAdapterIterator_Reset,
                    Op::INetworkAdapterIterator_GetNextAdapter> {
 public:
  explicit AdapterIterator(Adapters adapters) : Cursor(std::move(adapters)) {
    // One info object per adapter, in adapter order.
    for (const Adapter& adapter : *adapters_) items_.emplace_back(adapter);
    next_ = items_.begin();
  }

  FWSTATUS Reset() override { return Rewind(); }
  DWORD GetAdapterCount() override { return Size(); }
  HvxFire::INetworkAdapterInfo* GetNextAdapter() override { return Next(); }
};

class AddressIterator final : public Cursor<HvxFire::IIpAddressIterator, LocalAddress, Op::IIpAddressIterator_Reset,
                                            Op::IIpAddressIterator_GetNext> {
 public:
  explicit AddressIterator(Adapters adapters) : Cursor(std::move(adapters)) {
    for (const Adapter& adapter : *adapters_) {
      // Flattens all adapters' addresses in adapter order; the two default adapters give four
      // items.
      for (const auto& local : adapter.addresses) items_.emplace_back(local);
    }
    next_ = items_.begin();
  }

  FWSTATUS Reset() override { return Rewind(); }
  DWORD GetCount() override { return Size(); }
  HvxFire::ILocalIpAddress* GetNext() override { return Next(); }
};

class IpConfig final : public RefCounted<HvxFire::IIpConfigChanged> {
 public:
  explicit IpConfig(Adapters adapters) : adapters_(std::move(adapters)) {}

  HvxFire::INetworkAdapterIterator* GetNetworkAdapterIterator() override {
    // An injected failure returns null, with no status.
    if (Injected(Op::IIpConfigChanged_GetNetworkAdapterIterator)) return nullptr;
    // Each iterator shares the adapters through the shared pointer, so it may outlive this object.
    return new AdapterIterator(adapters_);
  }
  HvxFire::IIpAddressIterator* GetIpAddressIterator() override {
    if (Injected(Op::IIpConfigChanged_GetIpAddressIterator)) return nullptr;
    return new AddressIterator(adapters_);
  }
  HVXFWCTL_RESERVED(1)

 private:
  Adapters adapters_;
};

}  // namespace

// The shared pointer keeps the adapters alive for this object and every iterator made from it.
HvxFire::IIpConfigChanged* NewIpConfig(std::shared_ptr<const std::vector<Adapter>> adapters) {
  return new IpConfig(std::move(adapters));
}

}  // namespace hvxfwctl
