#include "engine/network/network_info.h"

namespace {

struct IteratorReleaser {
  void operator()(HvxFire::INetworkAdapterIterator* iterator) const { iterator->Release(); }
};

}  // namespace

std::vector<std::unique_ptr<CPtxNetworkAdapter>> CPtxNetworkInfo::CopyAdapters() {
  Fennrock::CSectionLock guard(m_lock.Get());
  std::vector<std::unique_ptr<CPtxNetworkAdapter>> copies;
  for (const auto& adapter : m_current) copies.push_back(std::make_unique<CPtxNetworkAdapter>(adapter));
  return copies;
}

void CPtxNetworkInfo::LoadFromCore(HvxFire::IIpConfigChanged* ipConfig) {
  std::vector<CPtxNetworkAdapter> adapters;
  std::unique_ptr<HvxFire::INetworkAdapterIterator, IteratorReleaser> iterator(
      ipConfig != nullptr ? ipConfig->GetNetworkAdapterIterator() : nullptr);
  if (iterator != nullptr) {
    iterator->Reset();
    while (HvxFire::INetworkAdapterInfo* info = iterator->GetNextAdapter()) {
      adapters.push_back(CPtxNetworkAdapter::FromCore(info));
    }
  }
  SetNewAdapters(std::move(adapters));
  CommitAdapters();
}

void CPtxNetworkInfo::SetNewAdapters(std::vector<CPtxNetworkAdapter> adapters) {
  Fennrock::CSectionLock guard(m_lock.Get());
  m_new = std::move(adapters);
}

void CPtxNetworkInfo::CommitAdapters() {
  Fennrock::CSectionLock guard(m_lock.Get());
  m_current = std::move(m_new);
  m_new.clear();
}

BOOL CPtxNetworkInfo::IsInLocalSubnet(const AddressRecord& address) {
  if (address.family != 2) return FALSE;
  const BYTE* bytes = address.address;
  const DWORD ipv4 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
                     static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
  Fennrock::CSectionLock guard(m_lock.Get());
  for (const auto& adapter : m_current) {
    if (adapter.IsInSubnet(ipv4)) return TRUE;
  }
  return FALSE;
}

DWORD CPtxNetworkInfo::ResolveMacAddress(DWORD, BYTE*, BOOL) {
  // Without an address, a running monitor or an ARP table to ask, nothing is known.
  return 0;
}
