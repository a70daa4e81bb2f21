/*
 * Converts between a system-service record's four port lists and one heap entry per range, and
 * writes edited entries back. Both directions use the same list order: UDP in, UDP out, TCP in,
 * TCP out.
 */
#include "ptxapi/templates/port_entry_lists.h"

#include "shared/settings/system_service_port.h"

namespace {

std::array<const CPortList*, 4> ListsOf(const CSystemServicePort& record) {
  return {&record.udpInPorts, &record.udpOutPorts, &record.tcpInPorts, &record.tcpOutPorts};
}

}  // namespace

std::unique_ptr<SysPortLists> SysPortLists::FromRecord(const CSystemServicePort& record) {
  auto made = std::make_unique<SysPortLists>();
  const auto sources = ListsOf(record);
  for (std::size_t k = 0; k < sources.size(); ++k) {
    for (const DWORD range : sources[k]->Ranges()) made->lists[k].push_back(std::make_unique<DWORD>(range));
  }
  return made;
}

void SysPortLists::WriteTo(CSystemServicePort& record) const {
  CPortList* const targets[4] = {&record.udpInPorts, &record.udpOutPorts, &record.tcpInPorts, &record.tcpOutPorts};
  for (std::size_t k = 0; k < lists.size(); ++k) {
    // Each target is emptied first, so an empty entry list leaves the record's list empty.
    targets[k]->RemoveAll();
    for (const auto& entry : lists[k]) targets[k]->Add(*entry);
  }
  record.UpdatePortStrings();
}
