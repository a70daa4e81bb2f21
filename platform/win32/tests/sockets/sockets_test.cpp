/*
 * Tests the Winsock layer. The tests cover start-up version choice and start-up counting,
 * GetAddrInfoA and GetAddrInfoW turning numeric texts and localhost into address records, and
 * GetNameInfoW and WSAAddressToStringW turning socket addresses back into text. They also check
 * the error codes of refused calls, each of which must show up both as the result and as
 * WSAGetLastError. Helpers build and read socket addresses byte by byte and swap port bytes by
 * hand. Each test that needs a start-up holds a WinSock for its scope.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One start-up for the life of the object.
class WinSock {
 public:
  // started_ records whether this object's start-up was accepted, so the destructor pairs exactly
  // one cleanup with it. Copying is deleted so that no second object can clean up the same
  // start-up.
  WinSock() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinSock() {
    if (started_) WSACleanup();
  }
  WinSock(const WinSock&) = delete;
  WinSock& operator=(const WinSock&) = delete;

 private:
  bool started_ = false;
};

// Requests above 2.2, such as 3.0 and 2.3, are lowered to 2.2, and lower ones get what they asked
// for. Version 0.9 is refused, yet the data still reports 2.2 and "Running". WSACleanup is called
// only for accepted start-ups to keep the count even.
TEST(WinSock, StartUpOffersAtMostVersionTwoTwo) {
  const struct {
    WORD requested;
    int result;
    WORD version;
  } cases[] = {
      {MAKEWORD(2, 2), 0, MAKEWORD(2, 2)},
      {MAKEWORD(1, 1), 0, MAKEWORD(1, 1)},
      {MAKEWORD(2, 0), 0, MAKEWORD(2, 0)},
      {MAKEWORD(3, 0), 0, MAKEWORD(2, 2)},
      {MAKEWORD(2, 3), 0, MAKEWORD(2, 2)},
      {MAKEWORD(0, 9), WSAVERNOTSUPPORTED, MAKEWORD(2, 2)},
  };
  for (const auto& c : cases) {
    // Traces the raw WORD, low byte major. For example, MAKEWORD(2, 3) is 0x0302, which prints as
    // 770.
    SCOPED_TRACE(c.requested);
    WSADATA data;
    ASSERT_EQ(WSAStartup(c.requested, &data), c.result);
    EXPECT_EQ(data.wVersion, c.version);
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    EXPECT_STREQ(data.szSystemStatus, "Running");
    if (c.result == 0) {
      EXPECT_EQ(WSACleanup(), 0);
    }
  }
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), WSAEFAULT);
}

// Start-ups are counted. After the inner WinSock cleans up, the outer start-up still lets
// GetAddrInfoW work. After both are cleaned up, one more WSACleanup fails as if no start-up had
// ever happened.
TEST(WinSock, EachStartUpNeedsItsCleanupAndCallsNeedAStartUp) {
  ADDRINFOW* list = nullptr;
  EXPECT_EQ(GetAddrInfoW(u"192.0.2.7", nullptr, nullptr, &list), WSANOTINITIALISED);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  {
    WinSock first;
    {
      WinSock second;
    }
    EXPECT_EQ(GetAddrInfoW(u"192.0.2.7", nullptr, nullptr, &list), 0) << "one start-up is still in force";
    FreeAddrInfoW(list);
  }
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

// What one entry of a list holds, read from the home layout.
struct AddrEntry {
  // Taken from ai_family, while addressFamily comes from the socket address itself; the tests
  // require the two to agree.
  int family = 0;
  std::size_t length = 0;
  USHORT addressFamily = 0;  // of the socket address
  USHORT port = 0;           // host order
  // Holds 4 bytes for IPv4, 16 for IPv6, and stays empty for any other family.
  std::vector<BYTE> address;
};

// Works for both ADDRINFOA and ADDRINFOW because it reads only fields they share. Each ai_addr is
// copied into a local struct of its family before fields are read. Every entry must have a
// non-null ai_addr at least as long as that struct.
template <class Info>
std::vector<AddrEntry> Entries(const Info* list) {
  std::vector<AddrEntry> entries;
  for (; list != nullptr; list = list->ai_next) {
    AddrEntry entry;
    entry.family = list->ai_family;
    entry.length = list->ai_addrlen;
    entry.addressFamily = list->ai_addr->sa_family;
    if (entry.addressFamily == AF_INET) {
      sockaddr_in v4;
      std::memcpy(&v4, list->ai_addr, sizeof v4);
      // Swaps the two port bytes. On a little-endian host, port 8080 is stored as bytes 1F 90 and
      // reads as 0x901F. (0x901F >> 8) | (0x901F << 8) is 0x901F90, and the cast to USHORT keeps
      // 0x1F90, which is 8080.
      entry.port = static_cast<USHORT>((v4.sin_port >> 8) | (v4.sin_port << 8));
      const auto* bytes = reinterpret_cast<const BYTE*>(&v4.sin_addr);
      entry.address.assign(bytes, bytes + 4);
    } else if (entry.addressFamily == AF_INET6) {
      sockaddr_in6 v6;
      std::memcpy(&v6, list->ai_addr, sizeof v6);
      entry.port = static_cast<USHORT>((v6.sin6_port >> 8) | (v6.sin6_port << 8));
      entry.address.assign(v6.sin6_addr.s6_addr, v6.sin6_addr.s6_addr + 16);
    }
    entries.push_back(entry);
  }
  return entries;
}

// Starts from 16 zero bytes, copies head to the front and tail to the back. Tail is written last,
// so it wins where the two overlap, and each must fit within 16 bytes. For example, V6({1}, {0x20,
// 0x01, 0x0d, 0xb8}) gives 2001:db8::1.
std::vector<BYTE> V6(std::initializer_list<BYTE> tail, std::initializer_list<BYTE> head = {}) {
  std::vector<BYTE> bytes(16, 0);
  std::copy(head.begin(), head.end(), bytes.begin());
  std::copy(tail.begin(), tail.end(), bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return bytes;
}

// ansi picks GetAddrInfoA or GetAddrInfoW for the same text. "127.1" shows the short form that
// fills the middle bytes with zeros. Every entry of the list must match, however many come back.
TEST(AddrInfo, AddressTextsGiveRecordsWithTheHomeFamilies) {
  WinSock winsock;
  const struct {
    const char* text;
    const char* service;
    bool ansi;
    int family;
    std::size_t length;
    USHORT port;
    std::vector<BYTE> address;
  } cases[] = {
      {"192.0.2.7", nullptr, false, AF_INET, sizeof(sockaddr_in), 0, {192, 0, 2, 7}},
      {"192.0.2.7", "8080", true, AF_INET, sizeof(sockaddr_in), 8080, {192, 0, 2, 7}},
      {"127.1", nullptr, false, AF_INET, sizeof(sockaddr_in), 0, {127, 0, 0, 1}},
      {"2001:db8::1", "443", false, AF_INET6, sizeof(sockaddr_in6), 443, V6({1}, {0x20, 0x01, 0x0d, 0xb8})},
      {"::ffff:192.0.2.1", nullptr, true, AF_INET6, sizeof(sockaddr_in6), 0, V6({0xff, 0xff, 192, 0, 2, 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<AddrEntry> entries;
    if (c.ansi) {
      ADDRINFOA hints{};
      hints.ai_flags = AI_NUMERICHOST;
      ADDRINFOA* list = nullptr;
      ASSERT_EQ(GetAddrInfoA(c.text, c.service, &hints, &list), 0);
      entries = Entries(list);
      FreeAddrInfoA(list);
    } else {
      ADDRINFOW hints{};
      hints.ai_flags = AI_NUMERICHOST;
      ADDRINFOW* list = nullptr;
      // Widening each char to one unit is right only for ASCII texts such as these.
      const std::u16string text(c.text, c.text + std::strlen(c.text));
      // A missing service must reach the call as a null pointer, not as an empty text; the u""
      // here is never passed.
      const std::u16string service = c.service ? std::u16string(c.service, c.service + std::strlen(c.service)) : u"";
      ASSERT_EQ(GetAddrInfoW(text.c_str(), c.service ? service.c_str() : nullptr, &hints, &list), 0);
      entries = Entries(list);
      FreeAddrInfoW(list);
    }
    ASSERT_FALSE(entries.empty());
    for (const AddrEntry& entry : entries) {
      EXPECT_EQ(entry.family, c.family);
      EXPECT_EQ(entry.addressFamily, c.family);
      EXPECT_EQ(entry.length, c.length);
      EXPECT_EQ(entry.port, c.port);
      EXPECT_EQ(entry.address, c.address);
    }
  }
}

// Any IPv4 entry must be in 127/8, and any other entry must be IPv6 ::1.
TEST(AddrInfo, LocalhostIsResolvedToALoopbackAddress) {
  WinSock winsock;
  ADDRINFOW* list = nullptr;
  ASSERT_EQ(GetAddrInfoW(u"localhost", nullptr, nullptr, &list), 0);
  const std::vector<AddrEntry> entries = Entries(list);
  FreeAddrInfoW(list);
  ASSERT_FALSE(entries.empty());
  for (const AddrEntry& entry : entries) {
    if (entry.family == AF_INET) {
      EXPECT_EQ(entry.address.front(), 127);
    } else {
      EXPECT_EQ(entry.family, AF_INET6);
      EXPECT_EQ(entry.address, V6({1}));
    }
  }
}

TEST(AddrInfo, RefusalsAreReportedAsSocketErrors) {
  WinSock winsock;
  const struct {
    const char* what;
    const char16_t* node;
    const char16_t* service;
    int family;
    int flags;
    int error;
  } cases[] = {
      {"a name where only numbers are allowed", u"localhost", nullptr, AF_UNSPEC, AI_NUMERICHOST, WSAHOST_NOT_FOUND},
      {"neither node nor service", nullptr, nullptr, AF_UNSPEC, 0, WSAHOST_NOT_FOUND},
      {"an IPv4 text asked as IPv6", u"192.0.2.7", nullptr, AF_INET6, AI_NUMERICHOST, WSAHOST_NOT_FOUND},
      {"an unknown family", u"192.0.2.7", nullptr, 5, 0, WSAEAFNOSUPPORT},
      {"the host's number for IPv6", u"::1", nullptr, 10, 0, WSAEAFNOSUPPORT},
      {"an unknown flag", u"192.0.2.7", nullptr, AF_UNSPEC, 0x00200000, WSAEINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ADDRINFOW hints{};
    hints.ai_family = c.family;
    hints.ai_flags = c.flags;
    // list starts non-null, pointing at hints, only so the test can see that a refused call writes
    // null into it. Together with WSASetLastError(0), this shows the call itself sets the error.
    ADDRINFOW* list = reinterpret_cast<ADDRINFOW*>(&hints);
    WSASetLastError(0);
    EXPECT_EQ(GetAddrInfoW(c.node, c.service, &hints, &list), c.error);
    EXPECT_EQ(WSAGetLastError(), c.error);
    EXPECT_EQ(list, nullptr);
  }
}

// A socket address of the home layout, with the length its family needs.
struct HomeAddress {
  // Sized for the larger sockaddr_in6 so either family fits. length says how many of the bytes are
  // meant.
  std::array<BYTE, sizeof(sockaddr_in6)> bytes{};
  int length = 0;
  const SOCKADDR* get() const { return reinterpret_cast<const SOCKADDR*>(bytes.data()); }
};

// The port is swapped to network order by hand, the same swap Entries undoes. For example, 8080
// ends up stored as bytes 1F 90 on a little-endian host.
HomeAddress V4Address(std::array<BYTE, 4> address, USHORT port) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = static_cast<USHORT>((port >> 8) | (port << 8));
  std::memcpy(&v4.sin_addr, address.data(), 4);
  HomeAddress out;
  std::memcpy(out.bytes.data(), &v4, sizeof v4);
  out.length = sizeof v4;
  return out;
}

// The port stays 0 and only the scope is set. address must hold at least 16 bytes.
HomeAddress V6Address(const std::vector<BYTE>& address, ULONG scope) {
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_scope_id = scope;
  std::memcpy(v6.sin6_addr.s6_addr, address.data(), 16);
  HomeAddress out;
  std::memcpy(out.bytes.data(), &v6, sizeof v6);
  out.length = sizeof v6;
  return out;
}

// With both numeric flags, port 0 gives the text "0", and a scope is written after % as in
// fe80::1%3.
TEST(NameInfo, NumericTextsOfHomeSocketAddresses) {
  WinSock winsock;
  const struct {
    HomeAddress address;
    std::u16string node;
    std::u16string service;
  } cases[] = {
      {V4Address({192, 0, 2, 7}, 0), u"192.0.2.7", u"0"},
      {V4Address({10, 1, 2, 3}, 8080), u"10.1.2.3", u"8080"},
      {V6Address(V6({1}, {0x20, 0x01, 0x0d, 0xb8}), 0), u"2001:db8::1", u"0"},
      {V6Address(V6({1}, {0xfe, 0x80}), 3), u"fe80::1%3", u"0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.node.begin(), c.node.end()));
    WCHAR node[NI_MAXHOST];
    WCHAR service[NI_MAXSERV];
    ASSERT_EQ(GetNameInfoW(c.address.get(), c.address.length, node, NI_MAXHOST, service, NI_MAXSERV,
                           NI_NUMERICHOST | NI_NUMERICSERV),
              0);
    EXPECT_EQ(std::u16string(node), c.node);
    EXPECT_EQ(std::u16string(service), c.service);
  }
}

// An IPv4 port is shown only when it is not 0. Of equal zero runs the first is shortened, of
// unequal ones the longest. 2001:db8:0:0:1:: has runs of two and three groups, and the three are
// shortened. 2001:db8::1:0:0:1 has two runs of two, and the first is shortened.
TEST(AddressText, TextsOfHomeSocketAddressesWithPortsAndScopes) {
  WinSock winsock;
  const struct {
    HomeAddress address;
    std::u16string text;
  } cases[] = {
      {V4Address({192, 0, 2, 7}, 0), u"192.0.2.7"},
      {V4Address({10, 1, 2, 3}, 8080), u"10.1.2.3:8080"},
      {V6Address(V6({1}, {0x20, 0x01, 0x0d, 0xb8}), 0), u"2001:db8::1"},
      {V6Address(V6({1}, {0xfe, 0x80}), 3), u"fe80::1%3"},
      {V6Address(V6({}, {}), 0), u"::"},
      {V6Address(V6({0xff, 0xff, 192, 0, 2, 1}), 0), u"::ffff:192.0.2.1"},
      {V6Address(V6({0, 1, 0, 0, 0, 0, 0, 0}, {0x20, 0x01, 0x0d, 0xb8}), 0), u"2001:db8:0:0:1::"},
      {V6Address(V6({0, 1, 0, 0, 0, 0, 0, 1}, {0x20, 0x01, 0x0d, 0xb8}), 0), u"2001:db8::1:0:0:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    WCHAR text[64] = {};
    DWORD length = 64;
    ASSERT_EQ(WSAAddressToStringW(const_cast<LPSOCKADDR>(c.address.get()), c.address.length, nullptr, text, &length), 0);
    EXPECT_EQ(std::u16string(text), c.text);
    EXPECT_EQ(length, c.text.size() + 1);
  }
  // An IPv6 address with a port is written in brackets, with the scope inside them, as
  // [fe80::9%2]:443.
  sockaddr_in6 withPort{};
  withPort.sin6_family = AF_INET6;
  withPort.sin6_port = htons(443);
  withPort.sin6_scope_id = 2;
  withPort.sin6_addr.s6_addr[0] = 0xfe;
  withPort.sin6_addr.s6_addr[1] = 0x80;
  withPort.sin6_addr.s6_addr[15] = 9;
  WCHAR text[64];
  DWORD length = 64;
  ASSERT_EQ(WSAAddressToStringW(reinterpret_cast<LPSOCKADDR>(&withPort), sizeof withPort, nullptr, text, &length), 0);
  EXPECT_EQ(std::u16string(text), u"[fe80::9%2]:443");
}

TEST(AddressText, RefusalsAreReportedAsSocketErrors) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  auto* address = reinterpret_cast<LPSOCKADDR>(&v4);
  WCHAR text[64];
  DWORD length = 64;
  EXPECT_EQ(WSAAddressToStringW(address, sizeof v4, nullptr, text, &length), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  WinSock winsock;
  length = 7;
  EXPECT_EQ(WSAAddressToStringW(address, sizeof v4, nullptr, text, &length), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  EXPECT_EQ(length, 8u) << "the length needed, terminator included";
  // length is now 8, which fits, so this refusal comes only from the address being one byte short
  // of sockaddr_in.
  EXPECT_EQ(WSAAddressToStringW(address, sizeof v4 - 1, nullptr, text, &length), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  // length is still 8 from above, so only the unknown family causes this refusal.
  v4.sin_family = 99;
  EXPECT_EQ(WSAAddressToStringW(address, sizeof v4, nullptr, text, &length), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST(NameInfo, RefusalsAreReportedAsSocketErrors) {
  WinSock winsock;
  HomeAddress otherFamily = V4Address({192, 0, 2, 7}, 0);
  otherFamily.bytes[0] = 10;  // the host's number for IPv6 means nothing here
  const HomeAddress v6 = V6Address(V6({1}), 0);
  // "::1" needs 4 units with its terminator, so a node buffer of 3 is refused. With a node size of
  // 0 and no service, nothing is asked for, which gives WSAHOST_NOT_FOUND.
  const struct {
    const char* what;
    const SOCKADDR* address;
    int length;
    DWORD nodeSize;
    int flags;
    int error;
  } cases[] = {
      {"another family", otherFamily.get(), otherFamily.length, NI_MAXHOST, NI_NUMERICHOST, WSAEAFNOSUPPORT},
      {"an IPv6 record cut short", v6.get(), sizeof(sockaddr_in), NI_MAXHOST, NI_NUMERICHOST, WSAEFAULT},
      {"no address", nullptr, 0, NI_MAXHOST, NI_NUMERICHOST, WSAEFAULT},
      {"a buffer short of the text", v6.get(), v6.length, 3, NI_NUMERICHOST, WSAEFAULT},
      {"nothing wanted", v6.get(), v6.length, 0, NI_NUMERICHOST, WSAHOST_NOT_FOUND},
      {"an unknown flag", v6.get(), v6.length, NI_MAXHOST, 0x100, WSAEINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WCHAR node[NI_MAXHOST];
    WSASetLastError(0);
    // Every case passes no service buffer, so only the node text is at stake.
    EXPECT_EQ(GetNameInfoW(c.address, c.length, node, c.nodeSize, nullptr, 0, c.flags), c.error);
    EXPECT_EQ(WSAGetLastError(), c.error);
  }
}

}  // namespace
