// The one file of the sockets layer that sees the host's socket headers.
#include "sockets/host_resolver.h"

#include "sockets/hosts_table.h"

#include <win32/base/value_map.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace plat::net {
namespace {

// Unspecified has no row, so HostFamily gives AF_UNSPEC for it through MapValue's default.
constexpr ValueRow<Family, int> kHostFamilies[] = {{Family::IPv4, AF_INET}, {Family::IPv6, AF_INET6}};

int HostFamily(Family family) { return MapValue(kHostFamilies, family, AF_UNSPEC); }

// EAI_NODATA and EAI_ADDRFAMILY are reported as NoName, like EAI_NONAME. ErrorOf maps any code
// without a row to Fail.
constexpr ValueRow<int, ResolveError> kHostErrors[] = {
    {0, ResolveError::None},           {EAI_NONAME, ResolveError::NoName},     {EAI_NODATA, ResolveError::NoName},
    {EAI_ADDRFAMILY, ResolveError::NoName}, {EAI_AGAIN, ResolveError::TryAgain}, {EAI_FAMILY, ResolveError::Family},
    {EAI_MEMORY, ResolveError::Memory}, {EAI_BADFLAGS, ResolveError::BadFlags}, {EAI_SERVICE, ResolveError::Service},
    {EAI_SOCKTYPE, ResolveError::SocketType}};

ResolveError ErrorOf(int hostError) { return MapValue(kHostErrors, hostError, ResolveError::Fail); }

// Each neutral hint sets exactly one host AI_ flag; with no hint set, the flags are 0.
int HostFlags(const LookupHints& hints) {
  return (hints.passive ? AI_PASSIVE : 0) | (hints.canonicalName ? AI_CANONNAME : 0) |
         (hints.numericHost ? AI_NUMERICHOST : 0) | (hints.numericService ? AI_NUMERICSERV : 0) |
         (hints.all ? AI_ALL : 0) | (hints.addressConfig ? AI_ADDRCONFIG : 0) | (hints.v4Mapped ? AI_V4MAPPED : 0);
}

// Nothing for an address of another family or a record too short for its own.
bool FromHost(const sockaddr* address, socklen_t length, SocketAddress& out) {
  // Each record is copied into a local structure before its fields are read, so the generic
  // pointer is never read as the specific type. The port and flow info stay in network order, as
  // SocketAddress keeps them.
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    out.family = Family::IPv4;
    out.port = v4.sin_port;
    std::memcpy(out.address.data(), &v4.sin_addr, 4);
    return true;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    out.family = Family::IPv6;
    out.port = v6.sin6_port;
    out.flowInfo = v6.sin6_flowinfo;
    out.scopeId = v6.sin6_scope_id;
    std::memcpy(out.address.data(), &v6.sin6_addr, 16);
    return true;
  }
  return false;
}

// Deleter that lets unique_ptr release the host's list with freeaddrinfo on every return from
// HostLookUp.
struct AddrInfoFreer {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

namespace {

// Declared here because LookUpInHostsTable calls it, while its definition follows LookUp.
LookupResult HostLookUp(const char* node, const char* service, const LookupHints& hints);

// A name of the machine's hosts table: each of its addresses looked up as a number, with the
// service and hints asked for; the official name is the canonical one.
std::optional<LookupResult> LookUpInHostsTable(const char* node, const char* service, const LookupHints& hints) {
  // A null node, or a request for a numeric host, skips the table and goes straight to the host
  // resolver.
  if (node == nullptr || hints.numericHost) return std::nullopt;
  const HostsAnswer known = FindInHostsTable(node);
  if (known.addresses.empty()) return std::nullopt;
  // Each table address is a numeric literal. The per-address lookups therefore force numericHost
  // and drop canonicalName and addressConfig, and the table's own names supply the canonical name
  // and the aliases.
  LookupHints numeric = hints;
  numeric.numericHost = true;
  numeric.canonicalName = false;
  numeric.addressConfig = false;
  LookupResult result;
  result.canonicalName = known.officialName;
  result.aliases = known.aliases;
  for (const std::string& address : known.addresses) {
    LookupResult one = HostLookUp(address.c_str(), service, numeric);
    // A bad service or socket type would fail the same way for every address, so that error is
    // returned at once. Any other failure for one address just adds no entries.
    if (one.error == ResolveError::Service || one.error == ResolveError::SocketType) return one;
    result.entries.insert(result.entries.end(), one.entries.begin(), one.entries.end());
  }
  // For example, a table that gives the host only an IPv6 address, queried for IPv4, yields no
  // entries and so NoName.
  if (result.entries.empty()) result.error = ResolveError::NoName;
  return result;
}

}  // namespace

LookupResult LookUp(const char* node, const char* service, const LookupHints& hints) {
  // Whenever the table names the node, its answer replaces the host's; only otherwise does
  // getaddrinfo resolve it.
  if (auto known = LookUpInHostsTable(node, service, hints)) return *std::move(known);
  return HostLookUp(node, service, hints);
}

namespace {

LookupResult HostLookUp(const char* node, const char* service, const LookupHints& hints) {
  addrinfo hostHints{};
  hostHints.ai_family = HostFamily(hints.family);
  hostHints.ai_socktype = hints.socketType;
  hostHints.ai_protocol = hints.protocol;
  hostHints.ai_flags = HostFlags(hints);
  addrinfo* raw = nullptr;
  LookupResult result;
  result.error = ErrorOf(getaddrinfo(node, service, &hostHints, &raw));
  // From here the list is owned and freed on every return; unique_ptr never calls the deleter
  // while it holds null.
  const std::unique_ptr<addrinfo, AddrInfoFreer> list(raw);
  if (result.error != ResolveError::None) return result;
  // The canonical name is read from the first entry of the list only.
  if (list->ai_canonname != nullptr) result.canonicalName = list->ai_canonname;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    LookupEntry out;
    // Entries of other families, or entries too short for their own family, are skipped, so
    // entries holds only IPv4 and IPv6.
    if (!FromHost(entry->ai_addr, entry->ai_addrlen, out.address)) continue;
    out.family = out.address.family;
    out.socketType = entry->ai_socktype;
    out.protocol = entry->ai_protocol;
    result.entries.push_back(out);
  }
  return result;
}

}  // namespace

// Rebuilds a host sockaddr from the neutral address. Any family other than IPv4 is filled in as
// IPv6.
NameResult NameOf(const SocketAddress& address, bool wantNode, bool wantService, const NameHints& hints) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  const sockaddr* host = nullptr;
  socklen_t length = 0;
  if (address.family == Family::IPv4) {
    v4.sin_family = AF_INET;
    v4.sin_port = address.port;
    std::memcpy(&v4.sin_addr, address.address.data(), 4);
    host = reinterpret_cast<const sockaddr*>(&v4);
    length = sizeof v4;
  } else {
    // Without its scope: the host would name the scope's interface, where a numeric
    // text at home always carries the number (added below).
    v6.sin6_family = AF_INET6;
    v6.sin6_port = address.port;
    v6.sin6_flowinfo = address.flowInfo;
    std::memcpy(&v6.sin6_addr, address.address.data(), 16);
    host = reinterpret_cast<const sockaddr*>(&v6);
    length = sizeof v6;
  }
  // Each neutral hint sets one host NI_ flag, mirroring HostFlags.
  const int flags = (hints.noFullyQualified ? NI_NOFQDN : 0) | (hints.numericHost ? NI_NUMERICHOST : 0) |
                    (hints.nameRequired ? NI_NAMEREQD : 0) | (hints.numericService ? NI_NUMERICSERV : 0) |
                    (hints.datagram ? NI_DGRAM : 0);
  char node[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  NameResult result;
  // Only the wanted parts get a buffer; a part not wanted is passed as null with length 0, so the
  // host leaves it out.
  result.error = ErrorOf(getnameinfo(host, length, wantNode ? node : nullptr, wantNode ? sizeof node : 0,
                                     wantService ? service : nullptr, wantService ? sizeof service : 0, flags));
  if (result.error != ResolveError::None) return result;
  result.node = node;
  result.service = service;
  // The scope is appended only when the host's node text equals the plain numeric form. For
  // example, "fe80::1" with scopeId 3 becomes "fe80::1%3", while a resolved host name gets no
  // suffix.
  char numeric[INET6_ADDRSTRLEN] = {};
  if (wantNode && address.family == Family::IPv6 && address.scopeId != 0 &&
      inet_ntop(AF_INET6, &v6.sin6_addr, numeric, sizeof numeric) != nullptr && result.node == numeric) {
    result.node += "%" + std::to_string(address.scopeId);
  }
  return result;
}

}  // namespace plat::net
