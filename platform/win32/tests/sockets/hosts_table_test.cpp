/*
 * Tests name lookups served from the hosts table. FindInHostsText is checked directly on a text,
 * and GetAddrInfoA and gethostbyname are checked on a table written by ptxtest::WriteHostsTable.
 * The HostsTable fixture starts Winsock for each test and cleans up only if the start-up was
 * accepted. The HostByName test runs without it to show the refusal before any start-up.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>
#include <ptxtest/name_tables.h>
#include <ptxtest/machine_test.h>

#include <cstring>
#include <string>
#include <vector>

#include "sockets/hosts_table.h"

namespace {

class HostsTable : public ptxtest::MachineTest {
 protected:
  HostsTable() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  // Cleanup only after a start-up that answered 0 keeps the start-up count balanced.
  ~HostsTable() override {
    if (started_) WSACleanup();
  }

 private:
  bool started_ = false;
};

std::string Dotted(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

TEST(HostsText, LinesNamingTheHostGiveItsAddressesAndTheFirstLinesNames) {
  const char* text =
      "# the machine's names\n"
      "10.0.0.1\tother.test\n"
      "10.0.0.2  Host.Test  alias-one alias-two # a comment\r\n"
      "badline\n"
      "10.0.0.3 host.test\n"
      "::1 HOST.TEST\n";
  const plat::net::HostsAnswer answer = plat::net::FindInHostsText(text, "host.TEST");
  EXPECT_EQ(answer.officialName, "Host.Test");
  EXPECT_EQ(answer.aliases, (std::vector<std::string>{"alias-one", "alias-two"}));
  EXPECT_EQ(answer.addresses, (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "::1"}));
  EXPECT_TRUE(plat::net::FindInHostsText(text, "alias-two").addresses.size() == 1);
  EXPECT_TRUE(plat::net::FindInHostsText(text, "missing.test").addresses.empty());
  EXPECT_TRUE(plat::net::FindInHostsText(text, "").addresses.empty());
  EXPECT_TRUE(plat::net::FindInHostsText(text, "comment").addresses.empty());
}

TEST_F(HostsTable, GetAddrInfoAnswersNamesOfTheTableWithTheServiceAsked) {
  ptxtest::WriteHostsTable("127.0.0.5 feed.test\n127.0.0.6 feed.test\n");
  ADDRINFOA hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  PADDRINFOA found = nullptr;
  // The name is asked in a case the table does not use. Each entry's port must be the asked
  // service 43, read back with ntohs.
  ASSERT_EQ(GetAddrInfoA("FEED.test", "43", &hints, &found), 0);
  std::vector<std::string> addresses;
  for (const ADDRINFOA* entry = found; entry != nullptr; entry = entry->ai_next) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    EXPECT_EQ(ntohs(v4->sin_port), 43);
    addresses.push_back(Dotted(reinterpret_cast<const char*>(&v4->sin_addr)));
  }
  // Checked after the loop because the loop does nothing on a null list, which would leave
  // addresses empty without saying why.
  ASSERT_NE(found, nullptr);
  // The canonical name keeps the table's spelling, not the asked "FEED.test".
  EXPECT_STREQ(found->ai_canonname, "feed.test");
  FreeAddrInfoA(found);
  EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.5", "127.0.0.6"}));

  // A family the table has no address of: no such name; numbers never look at the table.
  hints.ai_family = AF_INET6;
  EXPECT_EQ(GetAddrInfoA("feed.test", nullptr, &hints, &found), WSAHOST_NOT_FOUND);
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_NUMERICHOST;
  EXPECT_EQ(GetAddrInfoA("feed.test", nullptr, &hints, &found), WSAHOST_NOT_FOUND);
}

TEST_F(HostsTable, GetHostByNameGivesTheOfficialNameAliasesAndEveryIpv4Address) {
  // one.test has two IPv4 lines and one ::1 line, while six.test has only ::1.
  ptxtest::WriteHostsTable("127.0.0.7 one.test a1.test a2.test\n127.0.0.8 one.test\n::1 one.test\n::1 six.test\n");
  const hostent* entry = gethostbyname("one.test");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->h_name, "one.test");
  ASSERT_NE(entry->h_aliases[0], nullptr);
  EXPECT_STREQ(entry->h_aliases[0], "a1.test");
  EXPECT_STREQ(entry->h_aliases[1], "a2.test");
  EXPECT_EQ(entry->h_aliases[2], nullptr);
  // gethostbyname answers only IPv4: the ::1 line of one.test is left out, and six.test is not
  // found at all.
  EXPECT_EQ(entry->h_addrtype, AF_INET);
  EXPECT_EQ(entry->h_length, 4);
  ASSERT_NE(entry->h_addr_list[0], nullptr);
  EXPECT_EQ(Dotted(entry->h_addr_list[0]), "127.0.0.7");
  ASSERT_NE(entry->h_addr_list[1], nullptr);
  EXPECT_EQ(Dotted(entry->h_addr_list[1]), "127.0.0.8");
  EXPECT_EQ(entry->h_addr_list[2], nullptr);

  // A dotted number is answered as is, with no aliases.
  const hostent* numeric = gethostbyname("127.1.2.3");
  ASSERT_NE(numeric, nullptr);
  EXPECT_EQ(Dotted(numeric->h_addr_list[0]), "127.1.2.3");
  EXPECT_EQ(numeric->h_aliases[0], nullptr);

  EXPECT_EQ(gethostbyname("six.test"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  EXPECT_EQ(gethostbyname(nullptr), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

// A plain TEST without the fixture, so no start-up is in force.
TEST(HostByName, NeedsAStartUp) {
  EXPECT_EQ(gethostbyname("localhost"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

}  // namespace
