#include "engine/network/network_adapter.h"

#include <algorithm>
#include <utility>

namespace {

DWORD HostOrder(const BYTE* bytes) {
  return static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 | static_cast<DWORD>(bytes[2]) << 8 |
         bytes[3];
}

AddressRecord ToRecord(const FireAddress& address) {
  AddressRecord record;
  record.family = address.version == 4 ? 2 : 23;
  std::copy(std::begin(address.address), std::end(address.address), record.address);
  return record;
}

}  // namespace

CPtxNetworkAdapter CPtxNetworkAdapter::FromCore(HvxFire::INetworkAdapterInfo* info) {
  CPtxNetworkAdapter adapter;
  if (info->GetName() != nullptr) adapter.name = info->GetName();
  if (info->GetDescription() != nullptr) adapter.description = info->GetDescription();
  DWORD gateways = 0;
  BYTE mac[16] = {};
  DWORD macLength = sizeof(mac);
  const FireAddress* gateway = info->GetGateway(&gateways, mac, &macLength);
  if (gateway != nullptr && gateway->version == 4) adapter.gatewayIp = HostOrder(gateway->address);
  if (gateway != nullptr && macLength <= sizeof(mac)) {
    adapter.gatewayMacLength = std::min<DWORD>(macLength, kMaxMacLength);
    std::copy(mac, mac + adapter.gatewayMacLength, adapter.gatewayMac);
  }
  const DWORD count = info->GetIpAddressCount();
  for (DWORD i = 0; i < count; ++i) {
    const FireAddress* address = info->GetIpAddress(i);
    if (address == nullptr || (address->version != 4 && address->version != 6)) continue;
    const FireAddress* mask = info->GetIpAddressMask(i);
    adapter.addresses.push_back({address->version, ToRecord(*address)});
    adapter.masks.push_back(address->version == 4 && mask != nullptr ? HostOrder(mask->address) : 0);
  }
  return adapter;
}

int CPtxNetworkAdapter::IPv4Index() const {
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (addresses[i].kind == 4) return static_cast<int>(i);
  }
  return -1;
}

bool CPtxNetworkAdapter::HasIPv4Address(DWORD) const {
  const int index = IPv4Index();
  if (!enabled || index < 0 || static_cast<std::size_t>(index) >= masks.size()) return false;
  const DWORD mask = masks[static_cast<std::size_t>(index)];
  return mask != 0 && mask != 0xFFFFFFFF;
}

bool CPtxNetworkAdapter::GetSubnetRange(DWORD& first, DWORD& last) const {
  const int index = IPv4Index();
  if (index < 0 || static_cast<std::size_t>(index) >= masks.size()) return false;
  const DWORD mask = masks[static_cast<std::size_t>(index)];
  if (mask == 0) return false;
  const DWORD address = HostOrder(addresses[static_cast<std::size_t>(index)].address.address);
  first = address & mask;
  last = address | ~mask;
  return true;
}

bool CPtxNetworkAdapter::IsInSubnet(DWORD address) const {
  DWORD first = 0;
  DWORD last = 0;
  return GetSubnetRange(first, last) && address >= first && address <= last;
}

std::u16string FormatAdapterAddressTags(DWORD roles) {
  static constexpr std::pair<DWORD, const char16_t*> kTags[] = {
      {0x1, u"[HOST]"}, {0x2, u"[LAN]"}, {0x4, u"[DNS]"}, {0x8, u"[DHCP]"}, {0x10, u"[GATEWAY]"}};
  std::u16string text;
  for (const auto& [bit, tag] : kTags) {
    if ((roles & bit) != 0) text += tag;
  }
  return text;
}
