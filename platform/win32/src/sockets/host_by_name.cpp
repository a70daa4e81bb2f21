// gethostbyname over the resolver of GetAddrInfoA: the entry is built in storage of the
// calling thread.
#include "sockets/winsock_internal.h"

#include <win32/sockets/name_resolution.h>
#include <win32/text/codepage.h>
#include <win32/text/utf.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

namespace net = plat::net;

// Per-thread storage behind the returned hostent. Its pointer arrays point into name, aliases and
// addresses, so all of them are rebuilt together, and the next call on the same thread overwrites
// the entry an earlier call returned.
struct ThreadEntry {
  hostent entry{};
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::array<char, 4>> addresses;
  std::vector<char*> aliasPointers;
  std::vector<char*> addressPointers;
};

// Constructed on first use in each thread; the reference stays valid until that thread ends.
ThreadEntry& EntryOfThisThread() {
  thread_local ThreadEntry entry;
  return entry;
}

// The resolver speaks UTF-8 and the hostent carries ANSI code page text, so each name goes UTF-8
// to UTF-16 to CP_ACP.
std::string AnsiOfUtf8(const std::string& utf8) { return plat::WideToMultiByte(plat::Utf8ToUtf16(utf8), CP_ACP); }

}  // namespace

hostent* WSAAPI gethostbyname(const char* name) {
  if (!net::SocketsStarted()) {
    net::Fail(WSANOTINITIALISED);
    return nullptr;
  }
  if (name == nullptr) {
    net::Fail(WSAEFAULT);
    return nullptr;
  }
  net::LookupHints hints;
  hints.family = net::Family::IPv4;
  hints.socketType = SOCK_STREAM;
  hints.canonicalName = true;
  const std::string utf8 = plat::Utf16ToUtf8(plat::MultiByteToWide(name, CP_ACP));
  const net::LookupResult found = net::LookUp(utf8.c_str(), nullptr, hints);
  if (found.error != net::ResolveError::None || found.entries.empty()) {
    // A lookup that reports no error but has no entries still fails, with WSAHOST_NOT_FOUND.
    net::Fail(found.error != net::ResolveError::None ? net::WsaErrorOf(found.error) : WSAHOST_NOT_FOUND);
    return nullptr;
  }

  ThreadEntry& out = EntryOfThisThread();
  out.name = AnsiOfUtf8(found.canonicalName.empty() ? utf8 : found.canonicalName);
  out.aliases.clear();
  for (const std::string& alias : found.aliases) out.aliases.push_back(AnsiOfUtf8(alias));
  out.addresses.clear();
  for (const net::LookupEntry& entry : found.entries) {
    std::array<char, 4> bytes;
    std::copy_n(reinterpret_cast<const char*>(entry.address.address.data()), 4, bytes.begin());
    // Only IPv4 entries are kept, and each address only once, even when the resolver returns it
    // more than once (for example from two lines of the hosts table).
    if (entry.family == net::Family::IPv4 && std::find(out.addresses.begin(), out.addresses.end(), bytes) == out.addresses.end()) {
      out.addresses.push_back(bytes);
    }
  }
  // The pointer arrays are built only after aliases and addresses stop growing, because push_back
  // may move their storage. Each array ends with a null pointer.
  out.aliasPointers.clear();
  for (std::string& alias : out.aliases) out.aliasPointers.push_back(alias.data());
  out.aliasPointers.push_back(nullptr);
  out.addressPointers.clear();
  for (auto& bytes : out.addresses) out.addressPointers.push_back(bytes.data());
  out.addressPointers.push_back(nullptr);
  out.entry.h_name = out.name.data();
  out.entry.h_aliases = out.aliasPointers.data();
  out.entry.h_addrtype = AF_INET;
  out.entry.h_length = 4;
  out.entry.h_addr_list = out.addressPointers.data();
  // On success the thread's socket error is reset to 0.
  net::Fail(0);
  return &out.entry;
}
