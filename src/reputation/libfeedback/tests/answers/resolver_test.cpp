/*
 * Tests the DNS logging of the resolver wrappers. Names get their addresses from a hosts table
 * written with ptxtest::WriteHostsTable. Lookups run with logging on or off, then the store is
 * drained and each stored record is compared with a golden TLV payload or with the payload
 * builder's output. The payload builders are also tested directly on hand-built host and address
 * entries.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>
#include <ptxtest/name_tables.h>

#include <cstring>
#include <string>
#include <vector>

#include "reputation/libfeedback/answers/answer_payload.h"
#include "reputation/libfeedback/tests/feedback_fixture.h"

namespace feedbacktest {
namespace {

using namespace std::string_literals;

// Turns bytes into a std::string so they compare with literals that contain NUL bytes.
std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class ResolverLogging : public FeedbackTest {
 protected:
  void SetUp() override {
    // two.test sits on two lines, so its answer carries two addresses. Only the first line gives
    // it the aliases a1.test and a2.test.
    ptxtest::WriteHostsTable(
        "127.0.0.7 two.test a1.test a2.test\n"
        "127.0.0.8 two.test\n"
        "127.0.0.9 plain.test\n");
    ASSERT_NO_FATAL_FAILURE(Configure({.certificates = false}));
  }
};

TEST_F(ResolverLogging, GetHostByNameStoresItsAnswerAsTheTlvPayload) {
  ASSERT_EQ(feedback_setopt_log_dns(1), frc_OK);
  const hostent* entry = feedback_gethostbyname("two.test");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->h_name, "two.test");

  const auto batches = DrainStore();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].records.size(), 1u);
  const ReceivedRecord& record = batches[0].records[0];
  EXPECT_EQ(record.type, 19);
  ASSERT_NE(record.Field(1), nullptr);
  EXPECT_EQ(*record.Field(1), "two.test");
  // Layout: "TLV01", then fields of tag, 4-byte big-endian length and value. Tag 1 is the name,
  // tag 2 each alias, tag 3 the address type (2, AF_INET), and tag 4 each address.
  const std::string golden =
      "TLV01"
      "\x01\0\0\0\x08two.test"
      "\x02\0\0\0\x07" "a1.test"
      "\x02\0\0\0\x07" "a2.test"
      "\x03\0\0\0\x04\0\0\0\x02"
      "\x04\0\0\0\x04\x7f\0\0\x07"
      "\x04\0\0\0\x04\x7f\0\0\x08"s;
  ASSERT_NE(record.Field(2), nullptr);
  EXPECT_EQ(*record.Field(2), golden);
}

// Lookups with logging still off succeed but store nothing. Once logging is on, failed lookups
// store nothing either.
TEST_F(ResolverLogging, NothingIsStoredWithLoggingOffOrForAFailedLookup) {
  const hostent* entry = feedback_gethostbyname("plain.test");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::memcmp(entry->h_addr_list[0], "\x7f\0\0\x09", 4), 0);
  PADDRINFOA list = nullptr;
  EXPECT_EQ(feedback_getaddrinfo("plain.test", nullptr, nullptr, &list), 0);
  feedback_freeaddrinfo(list);

  ASSERT_EQ(feedback_setopt_log_dns(1), frc_OK);
  ADDRINFOA hints{};
  hints.ai_flags = AI_NUMERICHOST;
  // AI_NUMERICHOST makes a host name fail, and a null result pointer gives WSAEINVAL.
  EXPECT_EQ(feedback_getaddrinfo("plain.test", nullptr, &hints, &list), WSAHOST_NOT_FOUND);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  EXPECT_EQ(feedback_getaddrinfo("plain.test", nullptr, nullptr, nullptr), WSAEINVAL);
  EXPECT_EQ(feedback_pending(), 0);
}

TEST_F(ResolverLogging, GetAddrInfoStoresEachEntryOfItsAnswer) {
  ASSERT_EQ(feedback_setopt_log_dns(1), frc_OK);
  ADDRINFOA hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  PADDRINFOA list = nullptr;
  ASSERT_EQ(feedback_getaddrinfo("two.test", "80", &hints, &list), 0);
  EXPECT_EQ(WSAGetLastError(), 0);
  // The expected payload comes from the very list the wrapper returned. The stored payload is
  // checked against AddrInfoPayload rather than a golden string.
  const auto expected = feedback::AddrInfoPayload(list);
  feedback_freeaddrinfo(list);
  ASSERT_TRUE(expected.has_value());

  const auto batches = DrainStore();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].records.size(), 1u);
  EXPECT_EQ(batches[0].records[0].type, 18);
  EXPECT_EQ(*batches[0].records[0].Field(1), "two.test");
  EXPECT_EQ(*batches[0].records[0].Field(2), Text(*expected));
}

TEST_F(ResolverLogging, AnAnswerBeyondTheLimitStoresNothingAndIsStillReturned) {
  std::string aliases;
  // The aliases are 81 or 82 characters each, about 2600 bytes with their field headers, well past
  // the 2048-byte limit.
  for (int i = 0; i < 30; ++i) aliases += " alias" + std::to_string(i) + std::string(70, 'x') + ".test";
  ptxtest::WriteHostsTable("127.0.0.10 long.test" + aliases + "\n");
  ASSERT_EQ(feedback_setopt_log_dns(1), frc_OK);
  const hostent* entry = feedback_gethostbyname("long.test");
  ASSERT_NE(entry, nullptr);
  // The full answer, down to the thirtieth alias, still reaches the caller.
  EXPECT_NE(entry->h_aliases[29], nullptr);
  EXPECT_EQ(feedback_pending(), 0);
}

// Calls WSAStartup directly, with no library setup; numeric names still resolve through the
// wrappers.
TEST(ResolverWrappers, ResolveWithoutTheLibrary) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_NE(feedback_gethostbyname("127.0.0.1"), nullptr);
  PADDRINFOA list = nullptr;
  EXPECT_EQ(feedback_getaddrinfo("127.0.0.1", nullptr, nullptr, &list), 0);
  feedback_freeaddrinfo(list);
  WSACleanup();
}

// A hand-made host entry whose official name has `nameLength` characters.
struct HostEntry {
  // The entry points at this object's own members, so a copy would still point at the original's.
  explicit HostEntry(std::size_t nameLength) : name(nameLength, 'n') {
    entry.h_name = name.data();
    entry.h_aliases = aliases;
    entry.h_addrtype = AF_INET;
    entry.h_length = 4;
    entry.h_addr_list = addresses;
  }
  std::string name;
  char address[4] = {1, 2, 3, 4};
  char* aliases[1] = {nullptr};
  char* addresses[2] = {address, nullptr};
  hostent entry{};
};

TEST(AnswerPayloads, AHostEntryFillsAtMostTheLimit) {
  // "TLV01", the name's field, the type's and the address's: 28 bytes besides the name.
  const struct {
    std::size_t nameLength;
    bool fits;
  } cases[] = {{0, true}, {2020, true}, {2021, false}, {5000, false}};
  for (const auto& c : cases) {
    HostEntry host(c.nameLength);
    const auto payload = feedback::HostEntPayload(&host.entry);
    EXPECT_EQ(payload.has_value(), c.fits) << c.nameLength;
    if (payload) {
      EXPECT_EQ(payload->size(), 28 + c.nameLength);
    }
  }
  EXPECT_FALSE(feedback::HostEntPayload(nullptr).has_value());
}

TEST(AnswerPayloads, AddressEntriesCarryTheirAddressByFamily) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  std::memcpy(&v4.sin_addr, "\x0a\x00\x00\x01", 4);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  std::memset(&v6.sin6_addr, 0xab, 16);
  char canonical[] = "c.test";
  ADDRINFOA other{};
  other.ai_family = 99;
  ADDRINFOA second{};
  second.ai_family = AF_INET6;
  second.ai_addrlen = sizeof v6;
  second.ai_addr = reinterpret_cast<sockaddr*>(&v6);
  second.ai_next = &other;
  ADDRINFOA first{};
  first.ai_flags = 2;
  first.ai_family = AF_INET;
  first.ai_socktype = 1;
  first.ai_protocol = 6;
  first.ai_addrlen = sizeof v4;
  first.ai_addr = reinterpret_cast<sockaddr*>(&v4);
  first.ai_canonname = canonical;
  first.ai_next = &second;

  const auto payload = feedback::AddrInfoPayload(&first);
  ASSERT_TRUE(payload.has_value());
  // Each entry has tags 1 to 4 for flags, family, socktype and protocol as 4-byte values, then tag
  // 5 with the address (4 or 16 bytes), tag 6 only for a canonical name, and tag 7 with one zero
  // byte. The second entry's family is 0x17, AF_INET6 on Windows. The third, family 99 with no
  // address, has no tag 5.
  const std::string expected =
      "TLV01"
      "\x01\0\0\0\x04\0\0\0\x02\x02\0\0\0\x04\0\0\0\x02\x03\0\0\0\x04\0\0\0\x01\x04\0\0\0\x04\0\0\0\x06"
      "\x05\0\0\0\x04\x0a\0\0\x01\x06\0\0\0\x06" "c.test\x07\0\0\0\x01\0"
      "\x01\0\0\0\x04\0\0\0\0\x02\0\0\0\x04\0\0\0\x17\x03\0\0\0\x04\0\0\0\0\x04\0\0\0\x04\0\0\0\0"
      "\x05\0\0\0\x10"s + std::string(16, '\xab') + "\x07\0\0\0\x01\0"s +
      "\x01\0\0\0\x04\0\0\0\0\x02\0\0\0\x04\0\0\0\x63\x03\0\0\0\x04\0\0\0\0\x04\0\0\0\x04\0\0\0\0"
      "\x07\0\0\0\x01\0"s;
  EXPECT_EQ(Text(*payload), expected);
}

}  // namespace
}  // namespace feedbacktest
