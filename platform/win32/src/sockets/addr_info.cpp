// GetAddrInfoA/W over the host's resolver: the hints and the entries cross in the home
// layout with the home numbers.
#include "sockets/winsock_internal.h"

#include <win32/text/codepage.h>
#include <win32/sockets/name_resolution.h>
#include <win32/base/no_destructor.h>
#include <win32/text/utf.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace net = plat::net;

// Any flag outside this set makes HintsOf refuse the hints, which the caller reports as WSAEINVAL.
constexpr int kKnownAddrInfoFlags = AI_PASSIVE | AI_CANONNAME | AI_NUMERICHOST | AI_NUMERICSERV | AI_ALL | AI_ADDRCONFIG |
                            AI_V4MAPPED;

// Each entry keeps its address inline beside its info so ai_addr can point into the same node; the
// union holds either family.
template <class Info>
struct Node {
  Info info{};
  union {
    sockaddr_in v4;
    sockaddr_in6 v6;
  } address{};
};

// One list handed out: its entries and the canonical name the first one points to.
template <class Info, class Char>
struct List {
  // Sized once and never resized afterwards, since each ai_next and ai_addr points into this
  // vector's storage.
  std::vector<Node<Info>> nodes;
  // Kept in the list so that ai_canonname stays valid until the list is freed.
  std::basic_string<Char> canonicalName;
};

// The lists handed out, by their first entry, until they are freed.
struct Lists {
  std::mutex lock;
  // Keyed by the head pointer handed to the caller; the type-erased shared_ptr lets ANSI and wide
  // lists share one map and be released without knowing their type.
  std::unordered_map<const void*, std::shared_ptr<void>> byHead;
};

Lists& HandedOut() {
  // The registry is never destroyed, so a free that runs during shutdown still finds it.
  static plat::NoDestructor<Lists> lists;
  return *lists;
}

void Fill(const net::SocketAddress& address, sockaddr_in& out) {
  out.sin_family = AF_INET;
  out.sin_port = address.port;
  std::memcpy(&out.sin_addr, address.address.data(), 4);
}

void Fill(const net::SocketAddress& address, sockaddr_in6& out) {
  out.sin6_family = AF_INET6;
  out.sin6_port = address.port;
  out.sin6_flowinfo = address.flowInfo;
  out.sin6_scope_id = address.scopeId;
  std::memcpy(&out.sin6_addr, address.address.data(), 16);
}

template <class Info>
std::optional<net::LookupHints> HintsOf(const Info* hints) {
  net::LookupHints out;
  // Null hints leave every lookup option at its default.
  if (hints == nullptr) return out;
  const auto family = net::FamilyOfHome(hints->ai_family);
  // An unknown family or any unknown flag rejects the hints as a whole.
  if (!family || (hints->ai_flags & ~kKnownAddrInfoFlags) != 0) return std::nullopt;
  out.family = *family;
  out.socketType = hints->ai_socktype;
  out.protocol = hints->ai_protocol;
  out.passive = (hints->ai_flags & AI_PASSIVE) != 0;
  out.canonicalName = (hints->ai_flags & AI_CANONNAME) != 0;
  out.numericHost = (hints->ai_flags & AI_NUMERICHOST) != 0;
  out.numericService = (hints->ai_flags & AI_NUMERICSERV) != 0;
  out.all = (hints->ai_flags & AI_ALL) != 0;
  out.addressConfig = (hints->ai_flags & AI_ADDRCONFIG) != 0;
  out.v4Mapped = (hints->ai_flags & AI_V4MAPPED) != 0;
  return out;
}

// `node` and `service` are UTF-8 (null when not given); `text` converts UTF-8 to the
// caller's kind of text.
template <class Info, class Char, class ToText>
INT GetAddrInfo(const std::optional<std::string>& node, const std::optional<std::string>& service,
                const Info* hints, Info** result, ToText text) {
  if (result == nullptr) return net::Fail(WSAEINVAL);
  *result = nullptr;
  if (!net::SocketsStarted()) return net::Fail(WSANOTINITIALISED);
  // Neither a node nor a service given is reported as WSAHOST_NOT_FOUND.
  if (!node && !service) return net::Fail(WSAHOST_NOT_FOUND);
  const auto lookupHints = HintsOf(hints);
  if (!lookupHints) {
    // HintsOf fails for either a family or a flag; the family is checked again here to choose
    // WSAEAFNOSUPPORT over WSAEINVAL.
    return net::Fail(hints != nullptr && !net::FamilyOfHome(hints->ai_family) ? WSAEAFNOSUPPORT : WSAEINVAL);
  }
  const net::LookupResult found =
      net::LookUp(node ? node->c_str() : nullptr, service ? service->c_str() : nullptr, *lookupHints);
  if (found.error != net::ResolveError::None) return net::Fail(net::WsaErrorOf(found.error));
  // A lookup that succeeds with no entries still fails, so every list handed out has a first node.
  if (found.entries.empty()) return net::Fail(WSANO_DATA);

  auto list = std::make_shared<List<Info, Char>>();
  list->canonicalName = text(found.canonicalName);
  // All nodes exist before any linking, because ai_next takes the addresses of later elements.
  list->nodes.resize(found.entries.size());
  for (std::size_t i = 0; i < found.entries.size(); ++i) {
    const net::LookupEntry& entry = found.entries[i];
    Node<Info>& out = list->nodes[i];
    out.info.ai_family = net::HomeFamilyOf(entry.family);
    out.info.ai_socktype = entry.socketType;
    out.info.ai_protocol = entry.protocol;
    if (entry.family == net::Family::IPv4) {
      Fill(entry.address, out.address.v4);
      out.info.ai_addrlen = sizeof(sockaddr_in);
    } else {
      Fill(entry.address, out.address.v6);
      out.info.ai_addrlen = sizeof(sockaddr_in6);
    }
    out.info.ai_addr = reinterpret_cast<sockaddr*>(&out.address);
    // Each entry links to the next and the last ends the chain with null; three entries give 0, 1,
    // 2, then null.
    out.info.ai_next = i + 1 < found.entries.size() ? &list->nodes[i + 1].info : nullptr;
  }
  // Only the first entry carries the canonical name, and only when it was asked for and the
  // resolver gave one.
  if (lookupHints->canonicalName && !found.canonicalName.empty()) {
    list->nodes.front().info.ai_canonname = list->canonicalName.data();
  }
  Info* head = &list->nodes.front().info;
  auto& lists = HandedOut();
  const std::lock_guard guard(lists.lock);
  // The map keeps the list alive after return; the head pointer given to the caller is the key
  // that frees it.
  lists.byHead.emplace(head, std::move(list));
  *result = head;
  return 0;
}

void FreeAddrInfo(const void* head) {
  if (head == nullptr) return;
  // Declared before the guard, so the moved-out list is destroyed after the lock is released and
  // the lock covers only the map update.
  std::shared_ptr<void> list;  // released after the lock
  auto& lists = HandedOut();
  const std::lock_guard guard(lists.lock);
  const auto it = lists.byHead.find(head);
  // A pointer the map does not know, including one already freed, is ignored.
  if (it == lists.byHead.end()) return;
  list = std::move(it->second);
  lists.byHead.erase(it);
}

std::optional<std::string> Utf8OfAnsi(PCSTR text) {
  if (text == nullptr) return std::nullopt;
  // ANSI text is read in the active code page and turned into UTF-8 by way of UTF-16.
  return plat::Utf16ToUtf8(plat::MultiByteToWide(text, CP_ACP));
}

std::optional<std::string> Utf8OfWide(PCWSTR text) {
  if (text == nullptr) return std::nullopt;
  return plat::Utf16ToUtf8(text);
}

}  // namespace

INT WSAAPI GetAddrInfoA(PCSTR nodeName, PCSTR serviceName, const ADDRINFOA* hints, PADDRINFOA* result) {
  return GetAddrInfo<ADDRINFOA, char>(Utf8OfAnsi(nodeName), Utf8OfAnsi(serviceName), hints, result,
                                      [](const std::string& utf8) {
                                        // The canonical name goes back to the caller in the same
                                        // ANSI code page the inputs were read in.
                                        return plat::WideToMultiByte(plat::Utf8ToUtf16(utf8), CP_ACP);
                                      });
}

INT WSAAPI GetAddrInfoW(PCWSTR nodeName, PCWSTR serviceName, const ADDRINFOW* hints, PADDRINFOW* result) {
  return GetAddrInfo<ADDRINFOW, WCHAR>(Utf8OfWide(nodeName), Utf8OfWide(serviceName), hints, result,
                                       [](const std::string& utf8) { return plat::Utf8ToUtf16(utf8); });
}

void WSAAPI FreeAddrInfoA(PADDRINFOA addrInfo) { FreeAddrInfo(addrInfo); }

void WSAAPI FreeAddrInfoW(PADDRINFOW addrInfo) { FreeAddrInfo(addrInfo); }
