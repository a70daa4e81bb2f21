// The port lists of one system-service rule as the API edits them: each port range is an
// entry of its own (last port << 16 | first port), so that an item stands for one entry
// however the list around it changes.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <vector>

class CSystemServicePort;

using PortEntryList = std::vector<std::unique_ptr<DWORD>>;

// The four lists in the order of the rule's port properties: UDP local ("udpin"), UDP
// remote ("udpout"), TCP local ("tcpin"), TCP remote ("tcpout").
struct SysPortLists {
  std::array<PortEntryList, 4> lists;

  bool Empty() const {
    for (const auto& list : lists) {
      if (!list.empty()) return false;
    }
    return true;
  }

  // The entries of the record's four port lists.
  static std::unique_ptr<SysPortLists> FromRecord(const CSystemServicePort& record);
  // Writes the entries into the record's port lists and rebuilds its four port texts.
  void WriteTo(CSystemServicePort& record) const;
};
