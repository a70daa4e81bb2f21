/*
 * Tests forward and reverse name resolution against an in-process answer table instead of the
 * host's DNS. The fixture fills the table with A and AAAA answers, an alias, empty answers and
 * failures, and a ScopedDnsClient makes the resolver ask that table for the life of each test.
 * Forward cases compare the result, the error, the addresses in order and how many queries reached
 * the table. The thread tests use the table's Hold, WaitUntilHeld and Release to freeze queries in
 * flight. They prove that both families are asked at once, and that a failed thread start never
 * returns while a started query can still write.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "reputation/sdk/tests/net/dns_answer_table.h"
#include "reputation/sdk/net/drel_resolve.h"
#include "reputation/sdk/net/drel_socket.h"
#include "reputation/sdk/net/drel_socket_errors.h"

namespace {

using sdktest::DnsAnswerTable;
using Answer = DnsAnswerTable::Answer;

// Query types the table is keyed on, taken from the resolver's own constants.
constexpr std::uint16_t kA = drel::kDnsTypeA;
constexpr std::uint16_t kAaaa = drel::kDnsTypeAaaa;

// A resolver that asks the answer table instead of the host's DNS.
class ResolverTest : public ::testing::Test {
 protected:
  ResolverTest() {
    // five.example has three IPv4 and two IPv6 addresses, so both capacity cuts and family order
    // can be seen.
    table_.Add("five.example", kA,
               {0,
                {DnsAnswerTable::A("five.example", "192.0.2.1"), DnsAnswerTable::A("five.example", "192.0.2.2"),
                 DnsAnswerTable::A("five.example", "192.0.2.3")}});
    table_.Add("five.example", kAaaa,
               {0, {DnsAnswerTable::Aaaa("five.example", "2001:db8::1"), DnsAnswerTable::Aaaa("five.example", "2001:db8::2")}});
    // An alias whose target has an IPv4 address only.
    table_.Add("alias.example", kA,
               {0, {DnsAnswerTable::Cname("alias.example", "host.example"), DnsAnswerTable::A("host.example", "198.51.100.7")}});
    // The AAAA answer for the alias carries a no-records status and only the CNAME, which the IPv6
    // case turns into result 2 with error 11001.
    table_.Add("alias.example", kAaaa, {drel::kDnsStatusNoRecords, {DnsAnswerTable::Cname("alias.example", "host.example")}});
    table_.Add("v6only.example", kA, {drel::kDnsStatusNoRecords, {}});
    table_.Add("v6only.example", kAaaa, {0, {DnsAnswerTable::Aaaa("v6only.example", "2001:db8::6")}});
    // slow.example fails both families with different statuses. The both-families case expects
    // 1460, the same error as the IPv4-only case.
    table_.Add("slow.example", kA, {drel::kDnsStatusTimeout, {}});
    table_.Add("slow.example", kAaaa, {drel::kDnsStatusServerFailure, {}});
    // Only the IPv4 query of half.example fails, so the IPv6 answer alone must make the call
    // succeed.
    table_.Add("half.example", kA, {drel::kDnsStatusTimeout, {}});
    table_.Add("half.example", kAaaa, {0, {DnsAnswerTable::Aaaa("half.example", "2001:db8::9")}});
  }

  DnsAnswerTable table_;
  // Declared after table_, so it is built after the table it points to and destroyed before it.
  sdktest::ScopedDnsClient client_{&table_};
};

// The same, for the tests that run once more under ThreadSanitizer.
class ResolverThreads : public ResolverTest {};

// Turns the first count records into text and checks that each port is 0. A record the formatter
// rejects becomes "(invalid)", so it fails the comparison instead of vanishing.
std::vector<std::string> Texts(const Drel_Addr* records, std::size_t count) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    char text[64] = {};
    EXPECT_EQ(records[i].port, 0) << "the resolver leaves ports alone";
    texts.push_back(Drel_AddrToString(&records[i], text, sizeof text) != 0 ? text : "(invalid)");
  }
  return texts;
}

struct ResolveCase {
  const char* what;
  const char* host;
  int family;
  std::uint16_t capacity;
  int result;
  std::int32_t error;
  std::vector<std::string> addresses;
  // Lookups that reached the table; 0 where the call answers without asking, as for address text
  // or refused arguments.
  std::size_t queries;
};

}  // namespace

TEST_F(ResolverTest, ForwardResolutionCases) {
  // Address text never reaches the table and must match the asked family. IPv4 addresses come
  // before IPv6 ones, capacity cuts the list from the end, and names match in any case. An unknown
  // name gives 2 with one family but 0 with both, with error 11001 either way. Capacity 0 and
  // family 7 are refused with neither an error nor a query.
  const ResolveCase cases[] = {
      {"IPv4 text for IPv6", "127.0.0.1", 23, 4, 0, 0, {}, 0},
      {"IPv4 text for both", "127.0.0.1", 0, 4, 1, 0, {"127.0.0.1"}, 0},
      {"IPv6 text for both", "2001:db8::5", 0, 4, 1, 0, {"2001:DB8:0:0:0:0:0:5"}, 0},
      {"IPv6 text for IPv4", "2001:db8::5", 2, 4, 0, 0, {}, 0},
      {"empty name", "", 0, 4, 2, 11001, {}, 0},
      {"three IPv4 and two IPv6 into four", "five.example", 0, 4, 1, 0,
       {"192.0.2.1", "192.0.2.2", "192.0.2.3", "2001:DB8:0:0:0:0:0:1"}, 2},
      {"both into room for all", "FIVE.example", 0, 8, 1, 0,
       {"192.0.2.1", "192.0.2.2", "192.0.2.3", "2001:DB8:0:0:0:0:0:1", "2001:DB8:0:0:0:0:0:2"}, 2},
      {"IPv4 only, cut to capacity", "five.example", 2, 2, 1, 0, {"192.0.2.1", "192.0.2.2"}, 1},
      {"IPv6 only", "five.example", 23, 4, 1, 0, {"2001:DB8:0:0:0:0:0:1", "2001:DB8:0:0:0:0:0:2"}, 1},
      {"alias without AAAA", "alias.example", 23, 4, 2, 11001, {}, 1},
      {"alias for IPv4 skips the alias", "alias.example", 2, 4, 1, 0, {"198.51.100.7"}, 1},
      {"unknown name, one family", "none.example", 2, 4, 2, 11001, {}, 1},
      {"unknown name, both families", "none.example", 0, 4, 0, 11001, {}, 2},
      {"IPv6 found while IPv4 has none", "v6only.example", 0, 4, 1, 0, {"2001:DB8:0:0:0:0:0:6"}, 2},
      {"query failure, one family", "slow.example", 2, 4, 0, 1460, {}, 1},
      {"both queries fail: the IPv4 error", "slow.example", 0, 4, 0, 1460, {}, 2},
      {"one query fails, the other finds", "half.example", 0, 4, 1, 0, {"2001:DB8:0:0:0:0:0:9"}, 2},
      {"capacity 0", "five.example", 0, 0, 0, 0, {}, 0},
      {"family 7", "five.example", 7, 4, 0, 0, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Queries are counted as a difference because the table's count grows across cases.
    const std::size_t before = table_.QueryCount();
    Drel_Addr records[8];
    // Both counters start at 99 to show that count and error are written on every path, failures
    // included.
    std::uint16_t count = 99;
    std::int32_t error = 99;
    EXPECT_EQ(Drel_Resolve(c.host, c.family, records, c.capacity, &count, &error), c.result);
    EXPECT_EQ(error, c.error);
    // ASSERT, not EXPECT, so that Texts never reads past the eight records when the count is
    // wrong.
    ASSERT_EQ(count, c.addresses.size());
    EXPECT_EQ(Texts(records, count), c.addresses);
    EXPECT_EQ(table_.QueryCount() - before, c.queries);
  }
}

// Null records, a null name or a null error pointer fail with 0 before any query, and count is
// still set to 0.
TEST_F(ResolverTest, MissingArgumentsGiveFailureWithoutError) {
  Drel_Addr records[2];
  std::uint16_t count = 9;
  std::int32_t error = 9;
  EXPECT_EQ(Drel_Resolve("five.example", 2, nullptr, 2, &count, &error), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Drel_Resolve(nullptr, 2, records, 2, &count, &error), 0);
  count = 9;
  EXPECT_EQ(Drel_Resolve("five.example", 2, records, 2, &count, nullptr), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(table_.QueryCount(), 0u);
}

// The capacity here is a 32-bit count, so 70000, beyond any 16-bit count, still returns all five
// addresses. The family comes before the count pointer in this signature.
TEST_F(ResolverTest, ResolveHostTakesAThirtyTwoBitCount) {
  std::vector<Drel_Addr> records(70000);
  std::uint32_t count = 0;
  std::int32_t error = 0;
  EXPECT_EQ(Drel_ResolveHost("five.example", records.data(), 0, &count, 70000, &error), 1);
  EXPECT_EQ(count, 5u);
  // With family 23 and capacity 1, an unknown name gives 2, count 0 and error 11001.
  EXPECT_EQ(Drel_ResolveHost("none.example", records.data(), 23, &count, 1, &error), 2);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(error, 11001);
}

TEST_F(ResolverTest, QueryRecordIsCheckedAndItsArrayCleared) {
  Drel_Addr records[2];
  // The 0xAB fill exposes leftover bytes, so a zero scope_id afterwards proves the records are
  // cleared before they are filled.
  std::memset(records, 0xAB, sizeof records);
  // Fields in order: name, family, records, capacity, then count and error, both set to 7 so their
  // writes show.
  Drel_DnsQueryRecord query{"five.example", 23, records, 2, 7, 7};
  ASSERT_EQ(Drel_DnsQueryThread(&query), 1u);
  EXPECT_EQ(query.count, 2);
  EXPECT_EQ(query.error, 0);
  EXPECT_EQ(records[1].u.v6.scope_id, 0u) << "records are cleared before they are filled";

  // Family 0, a null name, null records and capacity 0 are each refused with 0, even though
  // Drel_Resolve accepts family 0.
  const Drel_DnsQueryRecord bad[] = {{"five.example", 0, records, 2, 0, 0},
                                     {nullptr, 2, records, 2, 0, 0},
                                     {"five.example", 2, nullptr, 2, 0, 0},
                                     {"five.example", 2, records, 0, 0, 0}};
  // Each record is copied because the array is const and the call takes a writable pointer.
  for (auto query : bad) EXPECT_EQ(Drel_DnsQueryThread(&query), 0u);
  EXPECT_EQ(Drel_DnsQueryThread(nullptr), 0u);
}

TEST_F(ResolverTest, ReverseLookupCases) {
  table_.AddName("192.0.2.1", "one.example");
  table_.AddName("2001:db8::1", "six.example");
  table_.AddNameError("192.0.2.9", 11002);
  const struct {
    const char* address;
    bool v6;
    int result;
    int lastError;
    const char* name;
  } cases[] = {
      {"192.0.2.1", false, 1, 0, "one.example"},
      {"0xC0.0.2.1", false, 1, 0, "one.example"},  // the classic IPv4 forms are read
      {"192.0.2.2", false, 2, 11001, ""},
      {"192.0.2.9", false, 0, 11002, ""},
      {"2001:db8::1", true, 1, 0, "six.example"},
      {"2001:db8::2", true, 2, 11001, ""},
      {"192.0.2.1", true, 0, -1, ""},
      {"not an address", false, 0, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    char name[64] = {};
    // Set to -1 first, so cases expecting -1 show that the call left it untouched. That happens
    // for text that does not parse as the asked family.
    drel::SetLastSocketError(-1);
    const int result = c.v6 ? Drel_ResolveReverseIPv6(c.address, name, sizeof name)
                            : Drel_ResolveReverseIPv4(c.address, name, sizeof name);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Drel_SocketLastError(), c.lastError);
    if (c.result == 1) {
      EXPECT_STREQ(name, c.name);
    }
  }
  char name[4];
  // A null or zero-sized name buffer fails with 0.
  EXPECT_EQ(Drel_ResolveReverseIPv4("192.0.2.1", nullptr, 8), 0);
  EXPECT_EQ(Drel_ResolveReverseIPv4("192.0.2.1", name, 0), 0);
}

// Both families are asked at the same time, each on a thread of its own.
TEST_F(ResolverThreads, BothFamiliesAreAskedAtOnce) {
  // While held, each query waits inside the table, so WaitUntilHeld(2) can only succeed if both
  // family queries are in flight together.
  table_.Hold();
  auto resolved = std::async(std::launch::async, [] {
    Drel_Addr records[8];
    std::uint16_t count = 0;
    std::int32_t error = 0;
    const int result = Drel_Resolve("five.example", 0, records, 8, &count, &error);
    return std::make_pair(result, Texts(records, count));
  });
  const bool bothHeld = table_.WaitUntilHeld(2);
  // Release comes before the check on bothHeld, so a failed wait cannot leave the resolver blocked
  // and get() hanging.
  table_.Release();
  EXPECT_TRUE(bothHeld);
  const auto [result, texts] = resolved.get();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(texts.size(), 5u);
}

// When the IPv6 thread cannot start, the IPv4 thread still writes into the caller's records
// and its query record: the call fails, but only once that thread has ended.
TEST_F(ResolverThreads, IPv4QueryIsJoinedWhenIPv6CannotStart) {
  // The second thread start fails, so the IPv6 query never begins while the IPv4 one is held.
  sdktest::ScopedFailingThreadStart failSecond(2);
  table_.Hold();
  std::vector<Drel_Addr> records(4);
  std::atomic<bool> returned{false};
  auto resolved = std::async(std::launch::async, [&] {
    std::uint16_t count = 9;
    std::int32_t error = 9;
    const int result = Drel_Resolve("five.example", 0, records.data(), 4, &count, &error);
    returned = true;
    return std::make_tuple(result, count, error);
  });
  ASSERT_TRUE(table_.WaitUntilHeld(1));
  // Nothing may come back while the IPv4 query is still under way.
  EXPECT_EQ(resolved.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_FALSE(returned.load());
  table_.Release();
  const auto [result, count, error] = resolved.get();
  // After the release the call fails with count 0. The test then expects two start attempts, one
  // query, and an IPv4 address in records[0], showing the IPv4 thread ran to its end before the
  // return.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(failSecond.starts(), 2);
  EXPECT_EQ(table_.QueryCount(), 1u);
  EXPECT_EQ(records[0].family, DREL_AF_INET) << "the joined query had filled the caller's records";
}

TEST_F(ResolverThreads, FailedIPv4StartFailsAtOnce) {
  // With the first start failing, the call returns at once: one start attempt, no query, count 0.
  sdktest::ScopedFailingThreadStart failFirst(1);
  Drel_Addr records[4];
  std::uint16_t count = 9;
  std::int32_t error = 9;
  EXPECT_EQ(Drel_Resolve("five.example", 0, records, 4, &count, &error), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(failFirst.starts(), 1);
  EXPECT_EQ(table_.QueryCount(), 0u);
}
