// The interface tables of the proxy/stub library PtxApiPS: the automation API's
// configuration interfaces, the firewall's event and action interfaces, and the alert
// server's interfaces that the engine calls in the user's session.
#pragma once

#include <com/remoting/interface_table.h>

#include <span>

// The library's class: as a generated proxy/stub library's at home, the id of its first
// interface (IHvConfig).
class PtxApiPS;
DECLARE_CLASS_CLSID(PtxApiPS, "D1E8EE41-A6D1-4B8D-BE29-616CCDBE80A8")

// The configuration interfaces.
std::span<const plat::com::remoting::InterfaceTable* const> ApiConfigInterfaceTables();
// The event interfaces the engine raises to the suite's handlers, and their actions.
std::span<const plat::com::remoting::InterfaceTable* const> FirewallEventInterfaceTables();
// The alert server's interfaces.
std::span<const plat::com::remoting::InterfaceTable* const> AlertInterfaceTables();
// All of the library's tables, in that order.
std::span<const plat::com::remoting::InterfaceTable* const> ApiInterfaceTables();
