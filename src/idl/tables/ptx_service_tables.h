// The interface tables of the proxy/stub library PTXSvcPS: the firewall service's
// interfaces and those its clients hand it (subscribers, the test harness).
#pragma once

#include <com/remoting/interface_table.h>

#include <span>

// The library's class: as a generated proxy/stub library's at home, the id of its first
// interface (IPTXService).
class PTXSvcPS;
DECLARE_CLASS_CLSID(PTXSvcPS, "B49D9D31-4729-42B8-B9F9-304491707714")

std::span<const plat::com::remoting::InterfaceTable* const> ServiceInterfaceTables();
