// The host's resolver behind the Windows Sockets name functions. Records here are
// neutral: the families, flags and errors are named, not numbered, so that neither the
// host's numbers nor the home numbers cross this line.
#pragma once

#include <win32/base/types.h>

#include <array>
#include <string>
#include <vector>

namespace plat::net {

enum class Family { Unspecified, IPv4, IPv6 };

enum class ResolveError { None, NoName, TryAgain, Fail, Family, Memory, BadFlags, Service, SocketType };

struct SocketAddress {
  Family family = Family::Unspecified;
  USHORT port = 0;  // network order
  ULONG flowInfo = 0;
  ULONG scopeId = 0;
  std::array<BYTE, 16> address{};  // an IPv4 address in the first four, network order
};

struct LookupHints {
  Family family = Family::Unspecified;
  int socketType = 0;  // the same numbers on both sides
  int protocol = 0;
  bool passive = false;
  bool canonicalName = false;
  bool numericHost = false;
  bool numericService = false;
  bool all = false;
  bool addressConfig = false;
  bool v4Mapped = false;
};

struct LookupEntry {
  Family family = Family::Unspecified;
  int socketType = 0;
  int protocol = 0;
  SocketAddress address;
};

struct LookupResult {
  ResolveError error = ResolveError::None;
  std::vector<LookupEntry> entries;  // IPv4 and IPv6 entries only, in the host's order
  std::string canonicalName;         // UTF-8
  std::vector<std::string> aliases;  // UTF-8; only names of the machine's hosts table have any
};

// Node and service are UTF-8, null when not given. A name of the machine's hosts table
// (sockets/hosts_table.h) is answered from it, else the host resolves it.
LookupResult LookUp(const char* node, const char* service, const LookupHints& hints);

struct NameHints {
  bool noFullyQualified = false;
  bool numericHost = false;
  bool nameRequired = false;
  bool numericService = false;
  bool datagram = false;
};

struct NameResult {
  ResolveError error = ResolveError::None;
  std::string node;  // UTF-8
  std::string service;
};

// The names of an IPv4 or IPv6 address; numeric IPv6 texts carry a numeric scope.
NameResult NameOf(const SocketAddress& address, bool wantNode, bool wantService, const NameHints& hints);

}  // namespace plat::net
