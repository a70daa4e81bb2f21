// The address cache file and the special-address file.
#include "solvique_fixture.h"

#include "reputation/solvique_xml.h"

#include <ptxtest/file_size_limit.h>
#include <win32/files/path.h>

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using namespace solviquetest;
using ::testing::ElementsAre;

// Where the client saves and loads its address cache; HostPathOf maps it onto the test machine's
// files.
constexpr WCHAR kCacheFile[] = u"C:\\ProgramData\\Halvex\\PTX\\ptxaddr.dat";

class SolviqueFiles : public ptxtest::MachineTest {
 protected:
  // Each client here has ExchangeStarted(1) called before use, as the second client in the first
  // test does before loading.
  SolviqueFiles() { client_.ExchangeStarted(1); }

  // Writes `xml` enciphered to `path`.
  static void WriteFile(const std::u16string& path, const std::u16string& xml) {
    SolviqueXmlDocument document = CreateSolviqueXml();
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->Load(xml.c_str(), false), 0u);
    ASSERT_EQ(document->SaveEncipheredFile(path.c_str()), 0u);
  }
  // The number of `cache` elements in the cache file, -1 without a file.
  static int SavedEntries() {
    // Returns -2 when the file exists but cannot be deciphered.
    if (!std::filesystem::exists(plat::HostPathOf(kCacheFile).value())) return -1;
    SolviqueXmlDocument document = CreateSolviqueXml();
    if (document->LoadEncipheredFile(kCacheFile) != 0) return -2;
    int count = 0;
    // Counts only the root's direct children named cache.
    ForEachChildElement(document->GetRoot(), u"cache", [&](IXMLDOMElement*) { ++count; });
    return count;
  }
  // proc and in are always 6 and 0; the text is converted to UTF-16 because Load takes that form.
  static std::u16string CacheElement(const char* address, int port, int action, long long lastAccessed,
                                     long long expiration) {
    std::ostringstream text;
    text << "<cache address=\"" << address << "\" port=\"" << port << "\" proc=\"6\" in=\"0\" action=\"" << action
         << "\" lastaccessed=\"" << lastAccessed << "\" expiration=\"" << expiration << "\"/>";
    return plat::Utf8ToUtf16(text.str());
  }
  // The cache as "address:port=verdict", newest first.
  static std::vector<std::string> Entries(CSolvique& client) {
    std::vector<SolviqueCacheEntry> entries;
    // Asks for up to 20000 entries; a verdict shows as its numeric action.
    client.GetCachedAddresses(entries, 20000);
    std::vector<std::string> texts;
    for (const auto& e : entries) texts.push_back(Text(e.address) + ":" + std::to_string(e.port) + "=" + std::to_string(e.verdict));
    return texts;
  }

  RecordingLogger logger_;
  ProbedSolvique client_{&logger_};
};

// The three verdicts come back newest first, with the actions saved as 6, 1 and 0. The second
// client, which has no logger, can then answer from the loaded cache.
TEST_F(SolviqueFiles, TheCacheSurvivesASaveAndTheNextClientsFirstStart) {
  client_.CacheVerdict(V4(203, 0, 113, 1), 443, 0, 6, FW_ACTION_BLOCK_AND_RESET_CONNECTION);
  clock().Advance(std::chrono::seconds(5));
  client_.CacheVerdict(V6({0x20, 0x01, 0x0d, 0xb8}, 7), 53, 1, 17, FW_ACTION_ALLOW);
  client_.CacheVerdict(V4(203, 0, 113, 3), 80, 0, 6, FW_ACTION_INVALID);
  ASSERT_EQ(client_.Save(), S_OK);
  EXPECT_TRUE(logger_.Has("1 Saved address cache to C:\\ProgramData\\Halvex\\PTX\\ptxaddr.dat successfully"));
  EXPECT_EQ(client_.Save(), S_OK) << "nothing changed: nothing written";

  ProbedSolvique next(nullptr);
  next.ExchangeStarted(1);
  EXPECT_EQ(next.LoadCacheFile(), S_OK);
  EXPECT_THAT(Entries(next), ElementsAre("2001:0db8:0000:0000:0000:0000:0000:0007:53=1", "203.0.113.3:80=0",
                                         "203.0.113.1:443=6"));
  EXPECT_EQ(next.CheckCache(V6({0x20, 0x01, 0x0d, 0xb8}, 7), 53, 1, 17), FW_ACTION_ALLOW);
}

TEST_F(SolviqueFiles, ExpiredEntriesAreNotSavedAndAnEmptyCacheRemovesTheFile) {
  // This verdict lives an hour (3600 s, as the loader test shows for action 0), so after 3601 s it
  // is not saved, leaving a root with no cache elements.
  client_.CacheVerdict(V4(203, 0, 113, 1), 443, 0, 6, FW_ACTION_INVALID);
  clock().Advance(std::chrono::seconds(3601));
  ASSERT_EQ(client_.Save(), S_OK);
  EXPECT_EQ(SavedEntries(), 0) << "a root without entries";

  client_.CacheVerdict(V4(203, 0, 113, 2), 443, 0, 6, FW_ACTION_ALLOW);
  // Once the cache is cleared, saving removes the file instead of writing an empty one.
  client_.ClearCache(FALSE);
  ASSERT_EQ(client_.Save(), S_OK);
  EXPECT_EQ(SavedEntries(), -1);
}

TEST_F(SolviqueFiles, ASaveThatFailsAfterItsTemporaryFileLeavesTheOldFileWhole) {
  client_.CacheVerdict(V4(203, 0, 113, 1), 443, 0, 6, FW_ACTION_ALLOW);
  ASSERT_EQ(client_.Save(), S_OK);
  const auto host = plat::HostPathOf(kCacheFile).value();
  std::ifstream in(host, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // 200 more entries make the new file longer than the 100-byte limit below.
  for (USHORT port = 1; port <= 200; ++port) client_.CacheVerdict(V4(203, 0, 113, 2), port, 0, 6, FW_ACTION_ALLOW);
  // The disk fills up after 100 bytes of the new file.
  HRESULT result;
  {
    // Only the write of the temporary file is cut off; the old file must keep every byte it had.
    const ptxtest::FileSizeLimit full(100);
    ASSERT_TRUE(full.active());
    result = client_.Save();
  }

  EXPECT_TRUE(FAILED(result));
  EXPECT_TRUE(logger_.Has("4 HVXML failed to save address cache to C:\\ProgramData\\Halvex\\PTX\\ptxaddr.dat"));
  std::ifstream again(host, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before);
}

TEST_F(SolviqueFiles, EntriesReadGetTheirLifetimeOrAreSkipped) {
  // Times are read in the client's own clock units, so "now" comes from SolviqueNow rather than
  // the system clock.
  const long long now = SolviqueNow();
  std::u16string xml = u"<sqcache>";
  xml += CacheElement("203.0.113.1", 1, 6, 0, 0);         // lives a day from now
  xml += CacheElement("203.0.113.2", 2, 0, 0, 0);         // an hour
  xml += CacheElement("203.0.113.3", 3, 1, now - 10, now);  // expires now: skipped
  xml += CacheElement("203.0.113.4", 4, 1, 0, now + 50);  // no last access: renewed
  xml += CacheElement("host.example", 5, 1, now, now + 50);  // no address: skipped
  // Without an expiration this entry is skipped; only three entries survive the load.
  xml += u"<cache address=\"203.0.113.6\" port=\"6\" proc=\"6\" in=\"0\" action=\"1\" lastaccessed=\"1\"/>";
  // 70000 is above the largest port, so the entry is skipped.
  xml += CacheElement("203.0.113.7", 70000, 1, now, now + 50);  // no port: skipped
  xml += u"</sqcache>";
  WriteFile(CSolvique::GetCacheFilePath(), xml);
  EXPECT_EQ(client_.LoadCacheFile(), S_OK);
  std::vector<SolviqueCacheEntry> entries;
  client_.GetCachedAddresses(entries, 100);
  ASSERT_EQ(entries.size(), 3u);
  std::map<std::string, long long> lifetimes;
  // Lifetime is expiration minus last access. Action 6 without times gets a day, action 0 an hour,
  // and an entry without a last access is renewed to a day.
  for (const auto& e : entries) lifetimes[Text(e.address)] = e.expiration - e.lastAccess;
  EXPECT_EQ(lifetimes["203.0.113.1"], 86400);
  EXPECT_EQ(lifetimes["203.0.113.2"], 3600);
  EXPECT_EQ(lifetimes["203.0.113.4"], 86400);
}

TEST_F(SolviqueFiles, APlantedFileGivesAtMostTheLimitAndOneEntryPerEndpoint) {
  const long long now = SolviqueNow();
  std::u16string xml = u"<sqcache>";
  // 50000 entries on one address with ports 1 to 50000, accessed in port order, so port 1 is the
  // oldest and port 50000 the newest.
  for (int i = 0; i < 50000; ++i) xml += CacheElement("203.0.113.1", i % 60000 + 1, 1, now - 50000 + i, now + 600);
  xml += CacheElement("198.51.100.1", 80, 6, now - 100, now + 600);
  xml += CacheElement("198.51.100.1", 80, 1, now - 1, now + 600);  // the newest access wins
  xml += CacheElement("198.51.100.1", 80, 6, now - 50, now + 600);
  xml += u"</sqcache>";
  WriteFile(CSolvique::GetCacheFilePath(), xml);
  EXPECT_EQ(client_.LoadCacheFile(), S_OK);
  // Loading stops at kMaxCacheEntries by keeping the newest accesses. For the three copies of one
  // endpoint, the one accessed at now - 1 wins, so its ALLOW is kept over the two blocks.
  EXPECT_EQ(client_.GetCacheSize(), CSolvique::kMaxCacheEntries);
  EXPECT_EQ(client_.CheckCache(V4(198, 51, 100, 1), 80, 0, 6), FW_ACTION_ALLOW);
  EXPECT_EQ(client_.CheckCache(V4(203, 0, 113, 1), 50000, 0, 6), FW_ACTION_ALLOW) << "the newest kept";
  EXPECT_EQ(client_.CheckCache(V4(203, 0, 113, 1), 1, 0, 6), FW_ACTION_INVALID) << "the oldest dropped";
}

TEST_F(SolviqueFiles, ADamagedOrMissingCacheFileLeavesTheCacheEmpty) {
  // A missing file gives FILE_NOT_FOUND; 100 bytes of 'x' fail to decipher. Neither leaves an
  // entry.
  EXPECT_EQ(client_.LoadCacheFile(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  std::ofstream(plat::HostPathOf(kCacheFile).value()) << std::string(100, 'x');
  EXPECT_TRUE(FAILED(client_.LoadCacheFile()));
  EXPECT_EQ(client_.GetCacheSize(), 0u);
}

class SolviqueSpecialFile : public SolviqueFiles {
 protected:
  void Load(const std::u16string& entries) {
    // Wraps the entries in a special root, enciphers them like the real file and expects the load
    // to succeed.
    WriteFile(CSolvique::GetSpecialAddressFilePath(), u"<special>" + entries + u"</special>");
    EXPECT_TRUE(client_.LoadSpecialAddresses());
  }
};

TEST_F(SolviqueSpecialFile, EntriesAddRangesPrefixesAndDomains) {
  EXPECT_EQ(CSolvique::GetSpecialAddressFilePath(), u"C:\\Program Files\\Halvex\\PTX\\ptxsqsa.dat");
  EXPECT_FALSE(client_.LoadSpecialAddresses()) << "no file";
  Load(uR"(<entry domain="" from="192.0.2.10" to="192.0.2.20"/>)"
       uR"(<entry domain="" from="198.51.100.7" to=""/>)"
       uR"(<entry domain="" from="2001:db8::" to="" prefix="32"/>)"
       uR"(<entry domain="*.example.test" from="203.0.113.1" to=""/>)"
       uR"(<entry from="203.0.113.2"/>)"
       uR"(<entry domain="" from="not an address" to=""/>)");
  const auto& entries = client_.SpecialEntries();
  // The 15 built-in entries come first. The file adds three address entries: a range, a single
  // address and a prefix. The domain entry, the entry without a domain attribute and the
  // unparsable address add none.
  ASSERT_EQ(entries.size(), 18u);
  // flagOrPrefix is 1 for a range, 0 for a single IPv4 address, and the prefix length for an IPv6
  // prefix.
  EXPECT_EQ(entries[15].flagOrPrefix, 1u) << "a range";
  EXPECT_EQ(entries[16].flagOrPrefix, 0u) << "a single address";
  EXPECT_EQ(entries[17].flagOrPrefix, 32u);
  EXPECT_EQ(client_.SpecialDomains().back(), u"*.example.test");
  EXPECT_EQ(client_.SpecialDomains().size(), 5u);
  const struct {
    FireAddress address;
    bool special;
  } cases[] = {
      {V4(192, 0, 2, 15), true},          {V4(192, 0, 2, 21), false},
      {V4(198, 51, 100, 7), true},        {V4(198, 51, 100, 8), false},
      {V4(203, 0, 113, 1), false},        {V4(203, 0, 113, 2), false},
      {V6({0x20, 0x01, 0x0d, 0xb8, 0, 1}, 1), true},  // 2001:db8:1::1
      {V6({0x20, 0x01, 0x0d, 0xb9}, 1), false},       // 2001:db9::1
  };
  // The range is inclusive (15 lies inside 10 to 20), and the /32 matches 2001:db8:1::1 but not
  // 2001:db9::1. Addresses given beside a domain, or without one, are not special.
  for (const auto& c : cases) EXPECT_EQ(client_.IsSpecialAddress(c.address), c.special) << Text(c.address);
  EXPECT_TRUE(logger_.Has("3 [SqSDK] Special domain added: *.example.test"));
  EXPECT_TRUE(logger_.Has("3 [SqSDK] Special address added: domain: from: 2001:db8::, to: , prefix: 32"));
}

TEST_F(SolviqueSpecialFile, AnIPv6EntryWithoutAPrefixIsOneAddress) {
  Load(uR"(<entry domain="" from="2001:db8::5" to=""/>)");
  // An IPv6 address without a prefix gets 128, so only that exact address matches.
  EXPECT_EQ(client_.SpecialEntries().back().flagOrPrefix, 128u);
  EXPECT_TRUE(client_.IsSpecialAddress(V6({0x20, 0x01, 0x0d, 0xb8}, 5)));
  EXPECT_FALSE(client_.IsSpecialAddress(V6({0x20, 0x01, 0x0d, 0xb8}, 6)));
}

TEST_F(SolviqueSpecialFile, ADamagedFileIsLoggedAndOnlyTheBuiltInListsStay) {
  CSolvique::GetSpecialAddressFilePath();
  std::ofstream(plat::HostPathOf(CSolvique::GetSpecialAddressFilePath()).value()) << std::string(100, 'x');
  // A file that cannot be deciphered fails the load, keeps only the 15 built-in entries and logs a
  // level-4 line with the path.
  EXPECT_FALSE(client_.LoadSpecialAddresses());
  EXPECT_EQ(client_.SpecialEntries().size(), 15u);
  EXPECT_TRUE(logger_.Has("4 [SqSDK] Failed to load special addresses from C:\\Program Files\\Halvex\\PTX\\ptxsqsa.dat"));
}

}  // namespace
