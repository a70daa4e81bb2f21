// The simulator's canned adapters and the network cursors. The walk keeps its odd order:
// the address iterator advances before it answers, so after a reset the first address it
// gives is the second address of the first adapter.
#include "firecore/simulator/fire_core_mock_parts.h"

#include "shared/net/fire_address.h"

#include <cstring>

namespace fire_core_mock {

namespace {

FireAddress V4(BYTE a, BYTE b, BYTE c, BYTE d) { return MakeFireAddress(kFireAddressV4, {a, b, c, d}); }

// fe80::c04a:beff:ce9d:5e3b
FireAddress LinkLocalV6() {
  return MakeFireAddress(kFireAddressV6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0xc0, 0x4a, 0xbe, 0xff, 0xce, 0x9d, 0x5e, 0x3b});
}

// The prefix length in the first byte; an IPv4 mask also in bytes 8 to 11; the rest zero.
FireAddress Mask(DWORD version, BYTE prefix) {
  // Mask(4, 24) gives 24 in byte 0 and ff ff ff 00 in bytes 8 to 11. Mask(6, 64) holds only 64 in
  // byte 0.
  FireAddress record{};
  record.address[0] = prefix;
  if (version == 4) {
    record.address[8] = 0xff;
    record.address[9] = 0xff;
    record.address[10] = 0xff;
    record.address[11] = 0x00;
  }
  record.version = version;
  return record;
}

// Each adapter lists its IPv4 address first and the shared link-local IPv6 address second, with
// masks in the same order. One address index therefore picks a matching address and mask.
const AdapterData kAdapters[2] = {
    {{1, 1, 1, 1, 1, 1, 1, 1},
     {V4(172, 16, 19, 97), LinkLocalV6()},
     {Mask(4, 24), Mask(6, 64)},
     V4(172, 16, 19, 1),
     {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08, 0x00, 0x00}},
    {{2, 2, 2, 2, 2, 2, 2, 2},
     {V4(192, 168, 63, 1), LinkLocalV6()},
     {Mask(4, 24), Mask(6, 64)},
     V4(192, 168, 63, 1),
     {0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16}},
};

// These counts must match kAdapters and its two-entry arrays, since the cursors index them by
// these bounds alone.
constexpr DWORD kAdapterCount = 2;
constexpr DWORD kAddressesPerAdapter = 2;
constexpr DWORD kMacLength = 8;

// Copies an 8-byte link-layer address into a caller's buffer of `*length` bytes.
FWSTATUS CopyMac(const BYTE (&mac)[8], BYTE* buffer, DWORD* length) {
  if (length == nullptr) return FWSTATUS_INVALID_PARAMETER;
  const DWORD room = *length;
  *length = kMacLength;
  if (buffer == nullptr || room < kMacLength) return FWSTATUS_INVALID_LENGTH;
  std::memcpy(buffer, mac, kMacLength);
  return FWSTATUS_SUCCESS;
}

}  // namespace

void Cursors::Rewind() {
  std::lock_guard guard(m_lock);
  m_adapter = 0;
  m_address = 0;
}

void Cursors::RewindAdapter() {
  std::lock_guard guard(m_lock);
  m_adapter = 0;
}

const AdapterData* Cursors::NextAdapter(DWORD* index) {
  std::lock_guard guard(m_lock);
  if (m_adapter >= kAdapterCount) return nullptr;
  *index = m_adapter++;
  return &kAdapters[*index];
}

bool Cursors::NextAddress() {
  std::lock_guard guard(m_lock);
  if (m_adapter >= kAdapterCount) return false;
  // The cursor advances before answering and shares m_adapter with NextAdapter. After Rewind the
  // calls give (0,1) true, (1,0) true and (1,1) true, then (2,0) false, so three of the four
  // addresses are visited.
  if (++m_address >= kAddressesPerAdapter) {
    m_address = 0;
    ++m_adapter;
  }
  return m_adapter < kAdapterCount;
}

bool Cursors::Record(bool mask, FireAddress* record) {
  std::lock_guard guard(m_lock);
  // This reads the position the cursor holds at this call, so a held address object follows later
  // moves.
  if (m_adapter >= kAdapterCount || m_address >= kAddressesPerAdapter) return false;
  const AdapterData& adapter = kAdapters[m_adapter];
  *record = mask ? adapter.masks[m_address] : adapter.addresses[m_address];
  return true;
}

FWSTATUS AdapterInfo::GetMacAddress(BYTE* buffer, DWORD* length) { return CopyMac(m_data.mac, buffer, length); }

FWSTATUS AdapterInfo::GetDhcpServer(BYTE* enabled, ULONGLONG*, FireAddress*) {
  // Only the flag is set; the server outputs are left untouched.
  if (enabled != nullptr) *enabled = 1;
  return FWSTATUS_SUCCESS;
}

FWSTATUS AdapterInfo::GetIpAddressList(DWORD* count, const FireAddress** addresses) {
  if (count != nullptr) *count = kAddressesPerAdapter;
  if (addresses != nullptr) *addresses = m_data.addresses;
  return FWSTATUS_SUCCESS;
}

FWSTATUS AdapterInfo::GetDnsServerList(DWORD* count, const FireAddress** servers) {
  if (count != nullptr) *count = 0;
  if (servers != nullptr) *servers = nullptr;
  // There are no DNS servers: both outputs are emptied and failure is reported.
  return FWSTATUS_FAILURE;
}

FWSTATUS AdapterInfo::GetGatewayMacAddress(DWORD index, BYTE* buffer, DWORD* length) {
  if (index != 0) return FWSTATUS_INVALID_PARAMETER;
  return CopyMac(m_data.gatewayMac, buffer, length);
}

const FireAddress* AdapterInfo::GetGateway(DWORD* count, BYTE* macBuffer, DWORD* macLength) {
  if (count != nullptr) *count = 1;
  // The MAC copy's status is dropped. The count is always 1 and the gateway pointer is always
  // returned.
  if (macLength != nullptr) CopyMac(m_data.gatewayMac, macBuffer, macLength);
  return &m_data.gateway;
}

AdapterIterator::AdapterIterator(Cursors& cursors)
    : m_cursors(cursors), m_adapters{AdapterInfo(kAdapters[0]), AdapterInfo(kAdapters[1])} {}

FWSTATUS AdapterIterator::Reset() {
  m_cursors.Rewind();
  return FWSTATUS_SUCCESS;
}

HvxFire::INetworkAdapterInfo* AdapterIterator::GetNextAdapter() {
  DWORD index = 0;
  return m_cursors.NextAdapter(&index) != nullptr ? &m_adapters[index] : nullptr;
}

FWSTATUS LocalAddress::GetAddress(FireAddress* address) {
  if (address == nullptr) return FWSTATUS_INVALID_PARAMETER;
  return m_cursors.Record(false, address) ? FWSTATUS_SUCCESS : FWSTATUS_FAILURE;
}

FWSTATUS LocalAddress::GetMask(FireAddress* mask) {
  if (mask == nullptr) return FWSTATUS_INVALID_PARAMETER;
  return m_cursors.Record(true, mask) ? FWSTATUS_SUCCESS : FWSTATUS_FAILURE;
}

FWSTATUS AddressIterator::Reset() {
  m_cursors.Rewind();
  return FWSTATUS_SUCCESS;
}

// Every address handed out is the same object, and its values are read from the cursor.
HvxFire::ILocalIpAddress* AddressIterator::GetNext() { return m_cursors.NextAddress() ? &m_address : nullptr; }

HvxFire::INetworkAdapterIterator* IpConfig::GetNetworkAdapterIterator() {
  // The same iterator object is returned on every call. Only the adapter cursor is rewound, and
  // the address index stays.
  m_cursors.RewindAdapter();
  return &m_adapters;
}

}  // namespace fire_core_mock
