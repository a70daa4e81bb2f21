// The firewall core's IP configuration as a test describes it: adapters of plain fields,
// each call of the core's adapter interfaces answered from them, with failures a test
// sets per call.
#pragma once

#include "shared/net/fire_address.h"

#include <hvxfire/hvxfire.h>
#include <windows.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

namespace engine_test {

struct FakeGateway {
  FireAddress address{};
  std::vector<BYTE> mac;
};

// Plain data a test fills before building FakeIpConfig. FakeAdapterInfo reads it by reference on
// each call, so its vectors must not change while a pointer handed out from them is in use.
struct FakeAdapter {
  std::vector<FakeGateway> gateways;
  std::vector<FireAddress> addresses;
  std::vector<FireAddress> masks;  // the core's mask records, one per address
  BYTE dhcpEnabled = 0;
  ULONGLONG dhcpValue = 0;
  FireAddress dhcpServer{};
  std::vector<FireAddress> dnsServers;
  DWORD medium = FW_PHYSICAL_MEDIUM_WIRED;
  std::u16string name;
  std::u16string description;
  // Failures and odd answers.
  FWSTATUS addressListStatus = FWSTATUS_SUCCESS;
  DWORD addressCountShown = ~0u;  // what GetIpAddressCount answers; ~0: the true count
  // Any status other than success is returned by GetDhcpServer as is, and then none of its three
  // outputs is written.
  FWSTATUS dhcpStatus = FWSTATUS_SUCCESS;
  FWSTATUS dnsStatus = FWSTATUS_SUCCESS;
};

// The core's mask record of an IPv4 prefix: the length first, the mask in bytes 8 to 11.
inline FireAddress MaskRecord(DWORD version, BYTE prefix) {
  FireAddress mask{};
  mask.version = version;
  mask.address[0] = prefix;
  if (version == 4) {
    // Prefix 0 is handled on its own because shifting a 32-bit value by 32 is undefined, so the
    // prefix must be 0 to 32. Example: prefix 24 gives 0xFFFFFF00, and the loop writes FF, FF, FF,
    // 00 to bytes 8 to 11, highest byte first.
    const DWORD bits = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
    for (int i = 0; i < 4; ++i) mask.address[8 + i] = static_cast<BYTE>(bits >> (24 - 8 * i));
  }
  return mask;
}

class FakeAdapterInfo final : public HvxFire::INetworkAdapterInfo {
 public:
  explicit FakeAdapterInfo(const FakeAdapter& adapter) : a_(adapter) {}

  // Always answers failure, whatever the adapter holds, and leaves the arguments untouched.
  FWSTATUS GetMacAddress(BYTE*, DWORD*) override { return FWSTATUS_FAILURE; }
  FWSTATUS GetDhcpServer(BYTE* enabled, ULONGLONG* value, FireAddress* server) override {
    if (a_.dhcpStatus != FWSTATUS_SUCCESS) return a_.dhcpStatus;
    *enabled = a_.dhcpEnabled;
    *value = a_.dhcpValue;
    *server = a_.dhcpServer;
    return FWSTATUS_SUCCESS;
  }
  FWSTATUS GetIpAddressList(DWORD* count, const FireAddress** addresses) override {
    if (a_.addressListStatus != FWSTATUS_SUCCESS) return a_.addressListStatus;
    *count = static_cast<DWORD>(a_.addresses.size());
    *addresses = a_.addresses.empty() ? nullptr : a_.addresses.data();
    return FWSTATUS_SUCCESS;
  }
  // Lets a test report a count that disagrees with the list: with two addresses and
  // addressCountShown 3 the answer is 3, while GetIpAddress(2) returns null.
  DWORD GetIpAddressCount() override {
    return a_.addressCountShown != ~0u ? a_.addressCountShown : static_cast<DWORD>(a_.addresses.size());
  }
  const FireAddress* GetIpAddress(DWORD index) override {
    return index < a_.addresses.size() ? &a_.addresses[index] : nullptr;
  }
  // Masks are indexed apart from addresses, so an index with an address but no mask record gives
  // null here.
  const FireAddress* GetIpAddressMask(DWORD index) override {
    return index < a_.masks.size() ? &a_.masks[index] : nullptr;
  }
  FWSTATUS GetDnsServerList(DWORD* count, const FireAddress** servers) override {
    if (a_.dnsStatus != FWSTATUS_SUCCESS) return a_.dnsStatus;
    *count = static_cast<DWORD>(a_.dnsServers.size());
    *servers = a_.dnsServers.empty() ? nullptr : a_.dnsServers.data();
    return FWSTATUS_SUCCESS;
  }
  FWSTATUS Reserved1() override { return 0; }
  FWSTATUS Reserved2() override { return 0; }
  DWORD GetPhysicalMedium() override { return a_.medium; }
  DWORD GetPhysicalMediumEx() override { return a_.medium; }
  DWORD GetGatewayCount() override { return static_cast<DWORD>(a_.gateways.size()); }
  const FireAddress* GetGatewayAddress(DWORD index) override {
    return index < a_.gateways.size() ? &a_.gateways[index].address : nullptr;
  }
  // The length goes in and comes out: with a 6-byte MAC and *length 4, *length becomes 6 and
  // FWSTATUS_INVALID_LENGTH is returned with nothing copied.
  FWSTATUS GetGatewayMacAddress(DWORD index, BYTE* buffer, DWORD* length) override {
    if (index >= a_.gateways.size()) return FWSTATUS_INVALID_PARAMETER;
    const auto& mac = a_.gateways[index].mac;
    if (*length < mac.size()) {
      *length = static_cast<DWORD>(mac.size());
      return FWSTATUS_INVALID_LENGTH;
    }
    std::copy(mac.begin(), mac.end(), buffer);
    *length = static_cast<DWORD>(mac.size());
    return FWSTATUS_SUCCESS;
  }
  // Gives the first gateway's address and the gateway count, but never fills the buffer and
  // reports length 0 when a length is asked for; with no gateways it returns null.
  const FireAddress* GetGateway(DWORD* count, BYTE*, DWORD* length) override {
    *count = GetGatewayCount();
    if (length != nullptr) *length = 0;
    return a_.gateways.empty() ? nullptr : &a_.gateways.front().address;
  }
  LPCWSTR GetName() override { return a_.name.c_str(); }
  LPCWSTR GetDescription() override { return a_.description.c_str(); }

 private:
  const FakeAdapter& a_;
};

// The configuration, its adapter iterator and its (unused) address iterator. Counts its
// references: a test checks that every one handed out was given back.
class FakeIpConfig final : public HvxFire::IIpConfigChanged, public HvxFire::INetworkAdapterIterator {
 public:
  // adapters_ is declared before infos_, so it is filled first and each FakeAdapterInfo refers to
  // one of its elements; it is never resized afterwards, which keeps those references valid.
  explicit FakeIpConfig(std::vector<FakeAdapter> adapters, DWORD countShown = ~0u)
      : adapters_(std::move(adapters)), countShown_(countShown) {
    for (const FakeAdapter& adapter : adapters_) infos_.emplace_back(adapter);
    next_ = infos_.begin();
  }

  // Only counts: nothing is freed. The count starts at 1 for the test's own reference, so a
  // balanced test ends at 1.
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override { return --references_; }
  // The configuration is itself the iterator, so all iterators share one cursor; each call rewinds
  // it and adds a reference the caller must release.
  HvxFire::INetworkAdapterIterator* GetNetworkAdapterIterator() override {
    AddRef();
    next_ = infos_.begin();
    return this;
  }
  HvxFire::IIpAddressIterator* GetIpAddressIterator() override { return nullptr; }
  FWSTATUS Reserved1() override { return 0; }

  FWSTATUS Reset() override {
    next_ = infos_.begin();
    return FWSTATUS_SUCCESS;
  }
  DWORD GetAdapterCount() override { return countShown_ != ~0u ? countShown_ : static_cast<DWORD>(infos_.size()); }
  // After the last info it returns null until Reset or a new iterator rewinds the cursor.
  HvxFire::INetworkAdapterInfo* GetNextAdapter() override { return next_ == infos_.end() ? nullptr : &*next_++; }

  ULONG References() const { return references_; }

 private:
  std::vector<FakeAdapter> adapters_;
  std::list<FakeAdapterInfo> infos_;
  std::list<FakeAdapterInfo>::iterator next_;
  DWORD countShown_;
  ULONG references_ = 1;
};

}  // namespace engine_test
