/*
 * Checks CSolvique's address rating cache against a test machine whose clock only moves when a
 * test advances it. The tests cover the built-in special ranges and domains, prefix masks, lookups
 * before and after start, recency order, expiry, eviction, removal, clearing with the cache file,
 * and the worker thread. StartedSolvique exposes verdict insertion so that cache tests can fill
 * the cache directly. Entries renders the cache newest first, so one ElementsAre checks both the
 * contents and the order.
 */
#include "solvique_fixture.h"

#include "shared/net/fire_address.h"

#include <ptxtest/machine_test.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;

using namespace solviquetest;

// The client with the rating path's cache insertion and the started state in reach.
class StartedSolvique : public CSolvique {
 public:
  // ExchangeStarted(1) puts the client in the started state before any test code runs; without it
  // every CheckCache would answer allow and log, as the not-started test shows.
  explicit StartedSolvique(ILogger* owner) : CSolvique(owner) { ExchangeStarted(1); }
  using CSolvique::CacheVerdict;
  using CSolvique::ExchangeStarted;
};

class Solvique : public ptxtest::MachineTest {
 protected:
  // Cache ages come from this clock, so a test sees expiry only after calling Advance.
  void Advance(std::chrono::seconds step) { clock().Advance(step); }

  // The cache's entries as "address:port/protocol/direction=verdict", newest first.
  static std::vector<std::string> Entries(CSolvique& client, std::size_t maxCount = 100) {
    // GetCachedAddresses returns at most maxCount entries, which is how the two-entry listing
    // below is cut to the newest two.
    std::vector<SolviqueCacheEntry> entries;
    client.GetCachedAddresses(entries, maxCount);
    std::vector<std::string> texts;
    for (const auto& e : entries)
      texts.push_back(plat::Utf16ToUtf8(FireAddressToString(&e.address)) + ":" + std::to_string(e.port) + "/" +
                      std::to_string(e.protocol) + (e.inbound ? "/in=" : "/out=") + std::to_string(e.verdict));
    return texts;
  }

  RecordingLogger logger_;
};

TEST_F(Solvique, TheBuiltInListsAreTheNeverRatedRangesAndTheMakersDomains) {
  CSolvique client(nullptr);
  const auto& entries = client.SpecialEntries();
  // Entry 0 pairs a start with an end and flag 1. Entry 8 has flag 0, so only its start counts.
  // Entry 10 stores a mask with its prefix length 10 in the same field.
  ASSERT_EQ(entries.size(), 15u);
  EXPECT_EQ(FireAddressToString(&entries[0].start), u"10.0.0.0");
  EXPECT_EQ(FireAddressToString(&entries[0].endOrMask), u"10.255.255.255");
  EXPECT_EQ(entries[0].flagOrPrefix, 1u);
  EXPECT_EQ(FireAddressToString(&entries[8].start), u"0.0.0.0");
  EXPECT_EQ(entries[8].flagOrPrefix, 0u) << "a single address";
  EXPECT_EQ(FireAddressToString(&entries[10].start), u"fe80:0000:0000:0000:0000:0000:0000:0000");
  EXPECT_EQ(FireAddressToString(&entries[10].endOrMask), u"ffc0:0000:0000:0000:0000:0000:0000:0000");
  EXPECT_EQ(entries[10].flagOrPrefix, 10u);
  EXPECT_EQ(FireAddressToString(&entries[14].endOrMask), u"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
  ASSERT_EQ(client.SpecialDomains().size(), 4u);
  for (const auto& domain : client.SpecialDomains()) EXPECT_EQ(domain.substr(0, 2), u"*.");
}

TEST_F(Solvique, SpecialAddressesAreThePrivateAndSpecialPurposeOnes) {
  const CSolvique client(nullptr);
  const struct {
    FireAddress address;
    bool special;
  } cases[] = {
      {V4(172, 31, 255, 255), true},  {V4(172, 32, 0, 0), false},    {V4(0, 0, 0, 0), true},
      {V4(255, 255, 255, 255), true}, {V4(1, 1, 1, 1), false},       {V4(192, 168, 4, 2), true},
      {V4(169, 254, 0, 1), true},     {V4(9, 255, 255, 255), false}, {V6({0xfe, 0x80}, 1), true},
      {V6({0xfe, 0x7f}, 1), false},   {V6({0xfe, 0xbf}, 1), true},   {V6({0xff, 0x02}, 1), true},
      {V6({0x20, 0x01, 0x0d, 0xb8}, 1), false},
      {V6({}, 1), true},              // ::1
      {V6({}, 2), false},             // ::2
      {V6({}, 0), true},              // ::
      {MakeFireAddress(6, {10}), false},      // IPv6 bytes of a private IPv4 range
      {MakeFireAddress(5, {10}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(client.IsSpecialAddress(c.address), c.special) << Text(c.address);
}

TEST_F(Solvique, PrefixMasksSetTheLeadingBitsInNetworkOrder) {
  const struct {
    DWORD length;
    const char16_t* mask;
  } cases[] = {
      {0, u"0000:0000:0000:0000:0000:0000:0000:0000"},   {8, u"ff00:0000:0000:0000:0000:0000:0000:0000"},
      {10, u"ffc0:0000:0000:0000:0000:0000:0000:0000"},  {33, u"ffff:ffff:8000:0000:0000:0000:0000:0000"},
      {127, u"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"}, {128, u"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const auto& c : cases) {
    const FireAddress mask = CSolvique::BuildPrefixMask(c.length);
    // Bits are set from the most significant end: length 33 fills four bytes with ff and then one
    // bit of the fifth, which gives ffff:ffff:8000.
    EXPECT_EQ(FireAddressToString(&mask), c.mask) << c.length;
  }
}

TEST_F(Solvique, BeforeTheServiceStartsEveryConnectionIsAllowedAndNothingCached) {
  CSolvique client(&logger_);
  // Before start, the client answers allow without reading or filling the cache and writes a
  // level-3 log line. In that line, direction 0 is printed as outbound and 1 as inbound.
  EXPECT_EQ(client.CheckCache(V4(1, 1, 1, 1), 443, 0, 6), FW_ACTION_ALLOW);
  EXPECT_EQ(client.CheckCache(V6({0x20, 0x01}, 9), 53, 1, 17), FW_ACTION_ALLOW);
  EXPECT_EQ(client.GetCacheSize(), 0u);
  EXPECT_THAT(logger_.lines(),
              ElementsAre("3 [SqSDK] Action was allowed because Sq was not started yet. IPAddress: 1.1.1.1, port: 443, "
                          "direction: outbound, protocol: 6.",
                          "3 [SqSDK] Action was allowed because Sq was not started yet. IPAddress: "
                          "2001:0000:0000:0000:0000:0000:0000:0009, port: 53, direction: inbound, protocol: 17."));
}

TEST_F(Solvique, CheckCacheAnswersFromTheCacheOnceStarted) {
  StartedSolvique client(&logger_);
  // FW_ACTION_INVALID is cached like any other verdict, but a lookup that finds it answers allow.
  client.CacheVerdict(V4(203, 0, 113, 5), 443, 0, 6, FW_ACTION_BLOCK_AND_RESET_CONNECTION);
  client.CacheVerdict(V4(203, 0, 113, 6), 443, 0, 6, FW_ACTION_INVALID);
  client.CacheVerdict(V4(203, 0, 113, 7), 443, 0, 6, FW_ACTION_ALLOW);
  const struct {
    FireAddress address;
    USHORT port;
    BYTE inbound;
    BYTE protocol;
    DWORD verdict;
  } cases[] = {
      {V4(203, 0, 113, 5), 443, 0, 6, FW_ACTION_BLOCK_AND_RESET_CONNECTION},
      {V4(203, 0, 113, 6), 443, 0, 6, FW_ACTION_ALLOW},  // a cached 0 is answered as 1
      {V4(203, 0, 113, 7), 443, 0, 6, FW_ACTION_ALLOW},
      {V4(203, 0, 113, 5), 80, 0, 6, FW_ACTION_INVALID},  // another port
      {V4(203, 0, 113, 5), 443, 1, 6, FW_ACTION_INVALID},  // another direction
      {V4(203, 0, 113, 5), 443, 0, 17, FW_ACTION_INVALID},  // another protocol
      {MakeFireAddress(6, {203, 0, 113, 5}), 443, 0, 6, FW_ACTION_INVALID},  // the same bytes as IPv6
      {V4(192, 168, 1, 1), 443, 0, 6, FW_ACTION_ALLOW},  // special, never cached
  };
  // A hit needs the same address family, bytes, port, direction and protocol. Any difference gives
  // FW_ACTION_INVALID, which callers read as a miss. A special address answers allow even though
  // it was never cached.
  for (const auto& c : cases)
    EXPECT_EQ(client.CheckCache(c.address, c.port, c.inbound, c.protocol), c.verdict)
        << Text(c.address) << ":" << c.port;
  // Once started, lookups write no log lines.
  EXPECT_TRUE(logger_.lines().empty());
}

TEST_F(Solvique, AHitMovesItsEntryToTheFrontAndExpiredEntriesGoWhenWalkedPast) {
  StartedSolvique client(nullptr);
  client.CacheVerdict(V4(198, 51, 100, 1), 1, 0, 6, FW_ACTION_INVALID);  // expires after the hold time
  Advance(std::chrono::seconds(10));
  client.CacheVerdict(V4(198, 51, 100, 2), 2, 0, 6, FW_ACTION_ALLOW);
  Advance(std::chrono::seconds(10));
  client.CacheVerdict(V4(198, 51, 100, 3), 3, 1, 17, FW_ACTION_BLOCK_AND_RESET_CONNECTION);
  EXPECT_THAT(Entries(client), ElementsAre("198.51.100.3:3/17/in=6", "198.51.100.2:2/6/out=1", "198.51.100.1:1/6/out=0"));
  EXPECT_THAT(Entries(client, 2), ElementsAre("198.51.100.3:3/17/in=6", "198.51.100.2:2/6/out=1"));

  Advance(std::chrono::seconds(10));
  // The hit moves entry 2 to the front, ahead of entry 3, which was inserted later.
  EXPECT_EQ(client.CheckCache(V4(198, 51, 100, 2), 2, 0, 6), FW_ACTION_ALLOW);
  EXPECT_THAT(Entries(client), ElementsAre("198.51.100.2:2/6/out=1", "198.51.100.3:3/17/in=6", "198.51.100.1:1/6/out=0"));

  Advance(std::chrono::seconds(3600));  // the verdict 0 has expired, the others live a day
  // Entry 1 was cached 3630 seconds earlier with verdict 0 and has expired. The lookup still
  // leaves it in place, because the walk stops at the match before reaching it.
  EXPECT_EQ(client.CheckCache(V4(198, 51, 100, 3), 3, 1, 17), FW_ACTION_BLOCK_AND_RESET_CONNECTION);
  EXPECT_EQ(client.GetCacheSize(), 3u) << "the walk ended at the match before the expired entry";
  // Looking up the expired entry itself answers a miss and removes it.
  EXPECT_EQ(client.CheckCache(V4(198, 51, 100, 1), 1, 0, 6), FW_ACTION_INVALID);
  EXPECT_THAT(Entries(client), ElementsAre("198.51.100.3:3/17/in=6", "198.51.100.2:2/6/out=1"));

  Advance(std::chrono::seconds(86400));
  // After a day, a miss walks the whole list and every entry it passes has expired, so the cache
  // is left empty.
  EXPECT_EQ(client.CheckCache(V4(198, 51, 100, 9), 9, 0, 6), FW_ACTION_INVALID);
  EXPECT_EQ(client.GetCacheSize(), 0u);
}

TEST_F(Solvique, ARatingOfACachedEndpointReplacesItsVerdictOnly) {
  StartedSolvique client(nullptr);
  client.CacheVerdict(V4(198, 51, 100, 1), 1, 0, 6, FW_ACTION_ALLOW);
  client.CacheVerdict(V4(198, 51, 100, 2), 1, 0, 6, FW_ACTION_ALLOW);
  client.CacheVerdict(V4(198, 51, 100, 1), 1, 0, 6, FW_ACTION_BLOCK_AND_RESET_CONNECTION);
  // Caching an endpoint again leaves one entry. That entry carries the new verdict and moves to
  // the front.
  EXPECT_THAT(Entries(client), ElementsAre("198.51.100.1:1/6/out=6", "198.51.100.2:1/6/out=1"));
}

TEST_F(Solvique, TheCacheDropsItsLeastRecentlyAccessedEntryBeyondTenThousand) {
  StartedSolvique client(nullptr);
  for (USHORT port = 1; port <= CSolvique::kMaxCacheEntries; ++port) {
    client.CacheVerdict(V4(198, 51, 100, 1), port, 0, 6, FW_ACTION_ALLOW);
    // Only port 1 gets the earlier timestamp; ports 2 through kMaxCacheEntries all share the later
    // one.
    if (port == 1) Advance(std::chrono::seconds(1));
  }
  Advance(std::chrono::seconds(1));
  EXPECT_EQ(client.CheckCache(V4(198, 51, 100, 1), 1, 0, 6), FW_ACTION_ALLOW) << "the oldest, accessed again";
  client.CacheVerdict(V4(198, 51, 100, 2), 1, 0, 6, FW_ACTION_ALLOW);
  EXPECT_EQ(client.GetCacheSize(), CSolvique::kMaxCacheEntries);
  // The refresh at the line above the insertion saved port 1 from eviction, even though port 1 was
  // inserted first.
  EXPECT_EQ(client.CheckCache(V4(198, 51, 100, 1), 1, 0, 6), FW_ACTION_ALLOW);
  EXPECT_EQ(client.CheckCache(V4(198, 51, 100, 1), CSolvique::kMaxCacheEntries, 0, 6), FW_ACTION_INVALID)
      << "the least recently accessed of those inserted together at the end";
}

TEST_F(Solvique, RemovingAnAddressTakesEveryEntryOfItAndNothingElse) {
  StartedSolvique client(nullptr);
  client.CacheVerdict(V4(198, 51, 100, 1), 80, 0, 6, FW_ACTION_ALLOW);
  client.CacheVerdict(V4(198, 51, 100, 1), 53, 1, 17, FW_ACTION_BLOCK_AND_RESET_CONNECTION);
  client.CacheVerdict(MakeFireAddress(6, {198, 51, 100, 1}), 80, 0, 6, FW_ACTION_ALLOW);
  client.CacheVerdict(V4(198, 51, 100, 2), 80, 0, 6, FW_ACTION_ALLOW);
  client.RemoveCacheEntries(V4(198, 51, 100, 1));
  // Only entries whose family and bytes equal the IPv4 address are removed. The IPv6 address with
  // the same leading bytes stays and is printed in the eight-group form.
  EXPECT_THAT(Entries(client),
              ElementsAre("c633:6401:0000:0000:0000:0000:0000:0000:80/6/out=1", "198.51.100.2:80/6/out=1"));
  client.RemoveCacheEntries(V4(203, 0, 113, 1));
  // Removing an address that has no entries changes nothing.
  EXPECT_EQ(client.GetCacheSize(), 2u);
}

TEST_F(Solvique, ClearingEmptiesTheCacheAndDeletesTheFileOnlyWhenAsked) {
  const std::u16string file = CSolvique::GetCacheFilePath();
  EXPECT_EQ(file, u"C:\\ProgramData\\Halvex\\PTX\\ptxaddr.dat");
  const auto host = plat::HostPathOf(file).value();
  // The file is created beforehand so that the test can tell whether ClearCache deletes it.
  std::ofstream(host) << "cache";

  StartedSolvique client(nullptr);
  client.CacheVerdict(V4(198, 51, 100, 1), 80, 0, 6, FW_ACTION_ALLOW);
  client.ClearCache(FALSE);
  EXPECT_EQ(client.GetCacheSize(), 0u);
  EXPECT_TRUE(std::filesystem::exists(host));
  client.CacheVerdict(V4(198, 51, 100, 1), 80, 0, 6, FW_ACTION_ALLOW);
  client.ClearCache(TRUE);
  EXPECT_EQ(client.GetCacheSize(), 0u);
  EXPECT_FALSE(std::filesystem::exists(host));
  // With the file already gone, a second deleting clear must still return normally.
  client.ClearCache(TRUE);  // no file: nothing to delete
}

TEST_F(Solvique, TheThreadWaitsForItsStopEvent) {
  CSolvique client(nullptr);
  // The event is manual-reset, so it stays signalled once SetEvent is called. Stop is then
  // expected to return with the worker thread ended, after which IsRunning is false.
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  client.Start(stop);
  EXPECT_TRUE(client.IsRunning());
  SetEvent(stop);
  client.Stop();
  EXPECT_FALSE(client.IsRunning());
  CloseHandle(stop);
}

}  // namespace
