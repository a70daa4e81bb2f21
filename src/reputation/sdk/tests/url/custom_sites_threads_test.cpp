// Custom-site tests on several threads while another resets the active table and fills it
// again: every test sees the whole table or none of it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "local_lists_loader.h"
#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/url/sq_custom_sites.h"
#include "url_fixture.h"

namespace {

// Four readers each run 300 site tests while a single writer empties and refills the active table
// 100 times.
constexpr int kSiteReaders = 4;
constexpr int kSiteRounds = 300;
constexpr int kTableFills = 100;

// Builds 96 entries: site<n>.test for n from 0 to 63 with categories 10+n and 200+n, and for each
// odd n pathChildren 1 plus a site<n>.test/a entry holding 500+n alone.
std::vector<sdktest::SiteSpec> ThreadSites() {
  std::vector<sdktest::SiteSpec> sites;
  for (std::uint32_t n = 0; n < 64; ++n) {
    sdktest::SiteSpec site;
    site.text = "site" + std::to_string(n) + ".test";
    site.categories = {10 + n, 200 + n};
    site.pathChildren = n % 2;
    sites.push_back(site);
    if (n % 2 == 1) {
      site.text += "/a";
      site.categories = {500 + n};
      site.pathChildren = 0;
      sites.push_back(site);
    }
  }
  return sites;
}

class CustomSitesThreads : public urltest::UrlTest {};

TEST_F(CustomSitesThreads, TestsSeeTheWholeTableOrNoneWhileItIsResetAndFilled) {
  const auto sites = ThreadSites();
  sdktest::LoadCustomSites(handle_, sites);
  struct Reader {
    sq_url* url = nullptr;
    sq_categories* categories = nullptr;
    std::vector<std::uint32_t> expected;
  };
  std::vector<Reader> readers(kSiteReaders);
  for (int r = 0; r < kSiteReaders; ++r) {
    ASSERT_EQ(SQ_UrlCreate(handle_, &readers[r].url), SQ_OK);
    ASSERT_EQ(SQ_CategoriesCreate(handle_, &readers[r].categories), SQ_OK);
    const std::uint32_t n = static_cast<std::uint32_t>(r * 14 + 1);  // odd: its path child matches
    ASSERT_EQ(Parse("http://www.site" + std::to_string(n) + ".test/a/b", 0, 0, nullptr, readers[r].url), SQ_OK);
    readers[r].expected = {500 + n};
  }

  std::atomic<int> matches{0};
  std::atomic<int> misses{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (auto& reader : readers)
    threads.emplace_back([&, reader_ = &reader] {
      std::vector<char> work1(512);
      std::vector<char> work2(512);
      for (int i = 0; i < kSiteRounds; ++i) {
        int matched = -1;
        int final_ = -1;
        const char* parameter = nullptr;
        std::int32_t length = -1;
        // The handle is shared, but each reader has its own URL, categories and work buffers, so
        // the only shared state is the table.
        if (sq_custom_sites_test(handle_, reader_->url, reader_->categories, &matched, &final_, &parameter, &length, 0,
                                 work1.data(), work2.data(), work1.size()) != 0) {
          ++wrong;
          continue;
        }
        // A miss is a test that ran while the table stood empty after a reset.
        if (matched == 0) {
          ++misses;
          continue;
        }
        const std::vector<std::uint32_t> seen(reader_->categories->items.get(),
                                              reader_->categories->items.get() + reader_->categories->count);
        // Any other set, such as the domain's 10+n and 200+n met without its path child, counts as
        // wrong.
        if (seen == reader_->expected)
          ++matches;
        else
          ++wrong;
      }
    });
  // LoadCustomSites holds the table's write lock while it puts the whole new table in place.
  threads.emplace_back([&] {
    for (int fill = 0; fill < kTableFills; ++fill) {
      sq_custom_sites_reset(handle_, sqsdk::kResetActive);
      sdktest::LoadCustomSites(handle_, sites);
    }
  });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(wrong.load(), 0);
  // Every round is a match or a miss, and at least one round must have seen the full table.
  EXPECT_EQ(matches.load() + misses.load(), kSiteReaders * kSiteRounds);
  EXPECT_GT(matches.load(), 0);
  for (auto& reader : readers) {
    SQ_CategoriesDestroy(handle_, &reader.categories);
    SQ_UrlDestroy(handle_, &reader.url);
  }
  EXPECT_EQ(sq_custom_sites_reset(handle_, sqsdk::kResetBoth), 0);
  EXPECT_EQ(handle_->lists.custom_sites_active.count, 0);
}

}  // namespace
