// The records the firewall's event and alert interfaces carry, field by field, for the
// interface tables.
#pragma once

#include <com/remoting/interface_table.h>

#include "idl/hvfw_events.h"
#include "idl/ptx_alert.h"

namespace plat::com::remoting {

// The application record as the tables see it: time, hash, path text and permission, in this
// order.
template <>
struct StructFields<HVFW_APPLICATION> {
  using type = Fields<&HVFW_APPLICATION::dwDateTime, &HVFW_APPLICATION::Hash, &HVFW_APPLICATION::pwszPath,
                      &HVFW_APPLICATION::fwApplicationPermission>;
};

// The blocked-connection record: its time, both addresses, both ports, flags and code, in this
// order.
template <>
struct StructFields<HVFW_EVENT_BLOCKED> {
  using type = Fields<&HVFW_EVENT_BLOCKED::dwDateTime, &HVFW_EVENT_BLOCKED::dwSourceIP,
                      &HVFW_EVENT_BLOCKED::dwDestinationIP, &HVFW_EVENT_BLOCKED::dwSourcePort,
                      &HVFW_EVENT_BLOCKED::dwDestinationPort, &HVFW_EVENT_BLOCKED::dwFlags,
                      &HVFW_EVENT_BLOCKED::dwExCode>;
};

// Nests blockevent as the first field and appends the path text after it.
template <>
struct StructFields<HVFW_EVENT_BLOCKED2> {
  using type = Fields<&HVFW_EVENT_BLOCKED2::blockevent, &HVFW_EVENT_BLOCKED2::pwszPath>;
};

// One level further: blockevent2 first, then pwszMD5.
template <>
struct StructFields<HVFW_EVENT_BLOCKED3> {
  using type = Fields<&HVFW_EVENT_BLOCKED3::blockevent2, &HVFW_EVENT_BLOCKED3::pwszMD5>;
};

// The same member names, in the same order, as the HVFW_EVENT_BLOCKED list; only the record type
// differs.
template <>
struct StructFields<HVFW_EVENT_BLOCKED_IPV6> {
  using type = Fields<&HVFW_EVENT_BLOCKED_IPV6::dwDateTime, &HVFW_EVENT_BLOCKED_IPV6::dwSourceIP,
                      &HVFW_EVENT_BLOCKED_IPV6::dwDestinationIP, &HVFW_EVENT_BLOCKED_IPV6::dwSourcePort,
                      &HVFW_EVENT_BLOCKED_IPV6::dwDestinationPort, &HVFW_EVENT_BLOCKED_IPV6::dwFlags,
                      &HVFW_EVENT_BLOCKED_IPV6::dwExCode>;
};

// A network record: gateway address, mask and the gateway's MAC address, in this order.
template <>
struct StructFields<HVFW_NETWORK> {
  using type = Fields<&HVFW_NETWORK::GatewayIP, &HVFW_NETWORK::Mask, &HVFW_NETWORK::MACAddressOfGateway>;
};

// The same three member names as the HVFW_NETWORK list, in the same order.
template <>
struct StructFields<HVFW_NETWORK_IPV6> {
  using type =
      Fields<&HVFW_NETWORK_IPV6::GatewayIP, &HVFW_NETWORK_IPV6::Mask, &HVFW_NETWORK_IPV6::MACAddressOfGateway>;
};

// dwFamily comes first, ahead of dwIP and the path text.
template <>
struct StructFields<HVFW_SOLVIQUE> {
  using type = Fields<&HVFW_SOLVIQUE::dwFamily, &HVFW_SOLVIQUE::dwIP, &HVFW_SOLVIQUE::pwszPath>;
};

// dwReserved is listed alongside dwValue and the path, not skipped.
template <>
struct StructFields<HVFW_BLOCKED_APPLICATION> {
  using type = Fields<&HVFW_BLOCKED_APPLICATION::dwValue, &HVFW_BLOCKED_APPLICATION::dwReserved,
                      &HVFW_BLOCKED_APPLICATION::pwszPath>;
};

// The HVFW_APPLICATION list with pwszName inserted between Hash and pwszPath.
template <>
struct StructFields<HVFW_ALERT_APPLICATION> {
  using type = Fields<&HVFW_ALERT_APPLICATION::dwDateTime, &HVFW_ALERT_APPLICATION::Hash,
                      &HVFW_ALERT_APPLICATION::pwszName, &HVFW_ALERT_APPLICATION::pwszPath,
                      &HVFW_ALERT_APPLICATION::fwApplicationPermission>;
};

}  // namespace plat::com::remoting
