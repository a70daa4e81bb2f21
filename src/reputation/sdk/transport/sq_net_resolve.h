// Finding the cloud server: whether the SDK must resolve its name itself, and resolving it
// into the handle's two address records.
#pragma once

#include <cstdint>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/api/sq_sdk.h"

// 1 with the flag: 0 when a proxy is configured (host and port) or a proxy callback is installed
// that lets the proxy resolve the server name (proxy flags bit 0); else 1. 0 for a bad handle.
int sq_network_hostname_resolution_needed(const sq_handle* handle, int* out_needed) noexcept;

// Resolves `host` (families: 1 IPv4, 2 IPv6, 3 both) and stores the first IPv4 answer, then the
// first IPv6 answer, into the cleared records, each with `port` (host order). True when an
// address was stored; the count and the resolver's error are out.
bool sq_network_resolve_server(const char* host, std::uint32_t families, Drel_Addr* records, std::uint16_t count,
                               std::uint16_t port, std::uint16_t* out_stored, std::int32_t* out_error) noexcept;
