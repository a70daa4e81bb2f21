// The simulator's interfaces, one small object each (several core interfaces share
// operation names with different results, so one object cannot carry them all). Every
// operation not named here returns FWSTATUS_SUCCESS and does nothing; AddRef and Release
// count nothing, since the simulator's life is its factory's and release's.
#pragma once

#include "firecore/simulator/fire_core_mock.h"

#include <mutex>

namespace fire_core_mock {

inline constexpr WCHAR kLogFile[] = u"HvxFireCoreMock.cpp";

// The reference counting of a part: nothing is counted.
template <class Interface>
class Counted : public Interface {
 public:
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
};

// One canned adapter: link-layer address, two addresses with their masks, one gateway.
struct AdapterData {
  BYTE mac[8];
  FireAddress addresses[2];
  FireAddress masks[2];
  FireAddress gateway;
  BYTE gatewayMac[8];
};

// The network cursors, shared by every network iterator.
class Cursors {
 public:
  void Rewind();
  void RewindAdapter();
  // The adapter at the adapter cursor, advancing it; null once it reaches 2.
  const AdapterData* NextAdapter(DWORD* index);
  // Advances the address cursor (past the second address to the first address of the
  // next adapter); false past the end.
  bool NextAddress();
  // The address or mask record at the cursors; false when a cursor is 2 or more.
  bool Record(bool mask, FireAddress* record);

 private:
  std::mutex m_lock;
  DWORD m_adapter = 0;  // guarded by m_lock
  DWORD m_address = 0;  // guarded by m_lock
};

class AdapterInfo final : public HvxFire::INetworkAdapterInfo {
 public:
  explicit AdapterInfo(const AdapterData& data) : m_data(data) {}
  FWSTATUS GetMacAddress(BYTE* buffer, DWORD* length) override;
  FWSTATUS GetDhcpServer(BYTE* enabled, ULONGLONG* value, FireAddress* server) override;
  FWSTATUS GetIpAddressList(DWORD* count, const FireAddress** addresses) override;
  DWORD GetIpAddressCount() override { return 2; }
  const FireAddress* GetIpAddress(DWORD index) override { return index < 2 ? &m_data.addresses[index] : nullptr; }
  const FireAddress* GetIpAddressMask(DWORD index) override { return index < 2 ? &m_data.masks[index] : nullptr; }
  FWSTATUS GetDnsServerList(DWORD* count, const FireAddress** servers) override;
  FWSTATUS Reserved1() override { return FWSTATUS_FAILURE; }
  FWSTATUS Reserved2() override { return FWSTATUS_FAILURE; }
  DWORD GetPhysicalMedium() override { return FW_PHYSICAL_MEDIUM_WIRED; }
  DWORD GetPhysicalMediumEx() override { return FW_PHYSICAL_MEDIUM_WIRED; }
  DWORD GetGatewayCount() override { return 1; }
  const FireAddress* GetGatewayAddress(DWORD index) override { return index == 0 ? &m_data.gateway : nullptr; }
  FWSTATUS GetGatewayMacAddress(DWORD index, BYTE* buffer, DWORD* length) override;
  const FireAddress* GetGateway(DWORD* count, BYTE* macBuffer, DWORD* macLength) override;
  LPCWSTR GetName() override { return u"Mock Adapter"; }
  LPCWSTR GetDescription() override { return u"Mock Adapter"; }

 private:
  const AdapterData& m_data;
};

class AdapterIterator final : public Counted<HvxFire::INetworkAdapterIterator> {
 public:
  explicit AdapterIterator(Cursors& cursors);
  FWSTATUS Reset() override;
  DWORD GetAdapterCount() override { return 2; }
  HvxFire::INetworkAdapterInfo* GetNextAdapter() override;

 private:
  Cursors& m_cursors;
  AdapterInfo m_adapters[2];
};

class LocalAddress final : public HvxFire::ILocalIpAddress {
 public:
  explicit LocalAddress(Cursors& cursors) : m_cursors(cursors) {}
  FWSTATUS GetAddress(FireAddress* address) override;
  FWSTATUS GetMask(FireAddress* mask) override;

 private:
  Cursors& m_cursors;
};

class AddressIterator final : public Counted<HvxFire::IIpAddressIterator> {
 public:
  explicit AddressIterator(Cursors& cursors) : m_cursors(cursors), m_address(cursors) {}
  FWSTATUS Reset() override;
  DWORD GetCount() override { return 4; }
  HvxFire::ILocalIpAddress* GetNext() override;

 private:
  Cursors& m_cursors;
  LocalAddress m_address;
};

class IpConfig final : public Counted<HvxFire::IIpConfigChanged> {
 public:
  explicit IpConfig(Cursors& cursors) : m_cursors(cursors), m_adapters(cursors), m_addresses(cursors) {}
  HvxFire::INetworkAdapterIterator* GetNetworkAdapterIterator() override;
  HvxFire::IIpAddressIterator* GetIpAddressIterator() override { return &m_addresses; }
  FWSTATUS Reserved1() override { return FWSTATUS_SUCCESS; }

 private:
  Cursors& m_cursors;
  AdapterIterator m_adapters;
  AddressIterator m_addresses;
};

}  // namespace fire_core_mock
