#include "machine.h"

#include <array>
#include <cstring>

namespace hvxfwctl {
namespace {

FireAddress V4(BYTE a, BYTE b, BYTE c, BYTE d) {
  FireAddress address{};
  address.address[0] = a;
  address.address[1] = b;
  address.address[2] = c;
  address.address[3] = d;
  address.version = 4;
  return address;
}

FireAddress V6(const std::array<BYTE, 16>& bytes) {
  FireAddress address{};
  std::memcpy(address.address, bytes.data(), bytes.size());
  address.version = 6;
  return address;
}

// The core's mask record: the prefix length first, an IPv4 mask in bytes 8 to 11.
FireAddress Mask(DWORD version, BYTE prefixLength) {
  FireAddress mask{};
  mask.address[0] = prefixLength;
  if (version == 4) {
    // Prefix 0 is special-cased because shifting a 32-bit value by 32 is undefined. For example,
    // prefix 24 gives 0xFFFFFFFF << 8 = 0xFFFFFF00, which the loop writes to bytes 8 to 11 as FF
    // FF FF 00.
    const DWORD bits = prefixLength == 0 ? 0 : 0xFFFFFFFFu << (32 - prefixLength);
    for (int i = 0; i < 4; ++i) mask.address[8 + i] = static_cast<BYTE>(bits >> (24 - 8 * i));
  }
  // For version 6 only byte 0, the prefix length, is set; no mask bytes are written.
  mask.version = version;
  return mask;
}

Adapter MachineAdapter(BYTE macByte, const FireAddress& address, const FireAddress& gateway,
                       std::vector<BYTE> gatewayMac) {
  static constexpr std::array<BYTE, 16> kLinkLocal = {0xFE, 0x80, 0,    0,    0,    0,    0,    0,
                                                      0xC0, 0x4A, 0xBE, 0xFF, 0xCE, 0x9D, 0x5E, 0x3B};
  Adapter adapter;
  // Eight bytes, all `macByte`, so adapter one is 01×8 and adapter two is 02×8.
  adapter.mac.assign(8, macByte);
  // Both adapters carry the same IPv6 link-local address.
  adapter.addresses = {{address, Mask(4, 24)}, {V6(kLinkLocal), Mask(6, 64)}};
  adapter.gateways = {{gateway, std::move(gatewayMac)}};
  adapter.dhcpEnabled = 1;
  adapter.medium = FW_PHYSICAL_MEDIUM_WIRED;
  adapter.name = u"Mock Adapter";
  adapter.description = u"Mock Adapter";
  return adapter;
}

}  // namespace

std::vector<Adapter> DefaultAdapters() {
  return {
      MachineAdapter(0x01, V4(172, 16, 19, 97), V4(172, 16, 19, 1), {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08, 0x00, 0x00}),
      MachineAdapter(0x02, V4(192, 168, 63, 1), V4(192, 168, 63, 1), std::vector<BYTE>(8, 0x16)),
  };
}

}  // namespace hvxfwctl
