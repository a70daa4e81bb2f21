/*
 * Concatenates the configuration, event and alert tables into one vector, built once by the first
 * call; later calls return views of it.
 */
#include "idl/tables/ptx_api_tables.h"

#include <vector>

using plat::com::remoting::InterfaceTable;

std::span<const InterfaceTable* const> ApiInterfaceTables() {
  static const std::vector<const InterfaceTable*> tables = [] {
    std::vector<const InterfaceTable*> all;
    for (const auto part : {ApiConfigInterfaceTables(), FirewallEventInterfaceTables(), AlertInterfaceTables()})
      all.insert(all.end(), part.begin(), part.end());
    return all;
  }();
  return tables;
}
