// The local lookups of a URL rating on one core: the database test of a URL over 1,000,000 URL
// records (hits at the domain level, hits at a child below it, misses over three levels, and
// the three in turn), the TLD check over a list of 1,500 names (half of the texts known), and
// the custom-site test over 100,000 sites (hits at the domain, hits at a path child, misses).
// URLs are parsed before the clock runs; each test walks what a rating walks, digests and
// formatting included.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "reputation/sdk/api/sq_attributes_record.h"
#include "reputation/sdk/api/sq_categories.h"
#include "reputation/sdk/api/sq_sdk.h"
#include "reputation/sdk/database/sq_db_lookup.h"
#include "reputation/sdk/database/sq_testurl.h"
#include "reputation/sdk/database/sq_url_data.h"
#include "reputation/sdk/tests/database/database_builder.h"
#include "reputation/sdk/tests/url/local_lists_loader.h"
#include "reputation/sdk/url/sq_custom_sites.h"
#include "reputation/sdk/url/sq_url.h"
#include "reputation/sdk/url/sq_url_parse.h"

namespace {

constexpr std::uint32_t kLeafDomains = 500000;
constexpr std::uint32_t kParentDomains = 250000;  // each with one child: 1,000,000 records
constexpr std::uint32_t kSites = 100000;
constexpr std::uint32_t kTlds = 1500;
constexpr std::size_t kUrlsPerKind = 4096;
constexpr std::size_t kTextSize = 4096;

std::vector<std::uint32_t> CategoriesOf(std::uint32_t n) { return {2 + n % 200, 300 + n % 7}; }

// Spreads the URLs of one kind over the whole table.
std::uint32_t Spread(std::size_t i, std::uint32_t count) {
  return static_cast<std::uint32_t>((i * 2654435761u) % count);
}

// A parsed URL and what its test is to give.
struct Probe {
  sq_url* url = nullptr;
  int expected = 0;
};

// A started SDK with one handle whose database holds 1,000,000 URL records and a TLD list,
// and whose custom-site table holds 100,000 sites.
struct Lookups {
  Lookups() {
    SQ_Init();
    SQ_HandleCreate(&handle, "bench", "bench", nullptr, nullptr);
    std::vector<sdktest::UrlRow> rows;
    rows.reserve(kLeafDomains + 2 * kParentDomains);
    for (std::uint32_t n = 0; n < kLeafDomains; ++n)
      rows.push_back(sdktest::Row("site" + std::to_string(n) + ".test", CategoriesOf(n), -10));
    for (std::uint32_t n = 0; n < kParentDomains; ++n) {
      const std::string domain = "parent" + std::to_string(n) + ".test";
      rows.push_back(sdktest::Row(domain, CategoriesOf(n + 1), 0, kUrlFlagHasChildren));
      rows.push_back(sdktest::Row(domain + "/a/b", CategoriesOf(n + 2), -40));
    }
    std::vector<std::string> tlds;
    for (std::uint32_t n = 0; n < kTlds; ++n) tlds.push_back("tld" + std::to_string(n));
    sdktest::DatabaseBuilder builder;
    builder.Header({}).UrlRows(rows).Tlds(tlds).Install(handle);

    std::vector<sdktest::SiteSpec> sites;
    for (std::uint32_t n = 0; n < kSites; ++n) {
      sdktest::SiteSpec site;
      site.text = "site" + std::to_string(n) + ".test";
      site.categories = CategoriesOf(n);
      if (n % 4 == 0) {
        site.pathChildren = 1;
        sites.push_back(site);
        site.text += "/a";
        site.pathChildren = 0;
        site.categories = CategoriesOf(n + 1);
      }
      sites.push_back(site);
    }
    sdktest::LoadCustomSites(handle, sites);

    for (std::size_t i = 0; i < kUrlsPerKind; ++i) {
      domainHits.push_back(Parsed("http://www.site" + std::to_string(Spread(i, kLeafDomains)) + ".test/index.html", 1));
      childHits.push_back(Parsed("http://parent" + std::to_string(Spread(i, kParentDomains)) + ".test/a/b/c?x=1", 1));
      misses.push_back(Parsed("http://www.unknown" + std::to_string(i) + ".example/a/b", 0));
      mixed.insert(mixed.end(), {domainHits.back(), childHits.back(), misses.back()});
      siteDomainHits.push_back(Parsed("http://www.site" + std::to_string(Spread(i, kSites) | 1) + ".test/a/b", 1));
      sitePathHits.push_back(Parsed("http://site" + std::to_string(Spread(i, kSites) & ~3u) + ".test/a/b?q=1", 1));
      tldTexts.push_back(i % 2 == 0 ? "tld" + std::to_string(Spread(i, kTlds)) : "com" + std::to_string(i));
    }
    SQ_AttributesCreate(handle, &attributes);
    SQ_CategoriesCreate(handle, &categories);
  }
  Lookups(const Lookups&) = delete;
  Lookups& operator=(const Lookups&) = delete;
  ~Lookups() {
    for (sq_url* url : urls) SQ_UrlDestroy(handle, &url);
  }

  Probe Parsed(const std::string& text, int expected) {
    sq_url* url = nullptr;
    SQ_UrlCreate(handle, &url);
    if (sq_url_parse(handle, text.c_str(), nullptr, url, 0, 0) != SQ_OK) std::abort();
    urls.push_back(url);
    return {url, expected};
  }

  sq_handle* handle = nullptr;
  sq_attributes* attributes = nullptr;
  sq_categories* categories = nullptr;
  std::vector<sq_url*> urls;
  std::vector<Probe> domainHits;
  std::vector<Probe> childHits;
  std::vector<Probe> misses;
  std::vector<Probe> mixed;  // a domain hit, a child hit and a miss in turn
  std::vector<Probe> siteDomainHits;
  std::vector<Probe> sitePathHits;
  std::vector<std::string> tldTexts;
};

Lookups& TheLookups() {
  static Lookups lookups;
  return lookups;
}

// Runs the test over the probes round and round; each must give what its probe expects.
template <class Test>
void RunProbes(benchmark::State& state, const std::vector<Probe>& probes, Test test) {
  std::size_t i = 0;
  std::int64_t wrong = 0;
  for (auto _ : state) {
    wrong += test(probes[i].url) != probes[i].expected ? 1 : 0;
    if (++i == probes.size()) i = 0;
  }
  if (wrong != 0) state.SkipWithError("a lookup did not give what was expected");
  state.SetItemsProcessed(state.iterations());
}

void TestUrls(benchmark::State& state, std::vector<Probe> Lookups::*probes) {
  Lookups& lookups = TheLookups();
  std::vector<char> text1(kTextSize);
  std::vector<char> text2(kTextSize);
  RunProbes(state, lookups.*probes, [&](const sq_url* url) {
    lookups.attributes->reputationSource = 0;
    const char* parameter = nullptr;
    std::int32_t length = 0;
    int disable = 0;
    return _testurl(lookups.handle, url, lookups.attributes, lookups.categories, &parameter, &length, &disable, 0,
                    kAnyCategorySet, 0, text1.data(), text2.data(), text1.size());
  });
}

void BM_TestUrlDomainHit(benchmark::State& state) { TestUrls(state, &Lookups::domainHits); }
void BM_TestUrlChildHit(benchmark::State& state) { TestUrls(state, &Lookups::childHits); }
void BM_TestUrlMiss(benchmark::State& state) { TestUrls(state, &Lookups::misses); }
void BM_TestUrlMixed(benchmark::State& state) { TestUrls(state, &Lookups::mixed); }
BENCHMARK(BM_TestUrlDomainHit);
BENCHMARK(BM_TestUrlChildHit);
BENCHMARK(BM_TestUrlMiss);
BENCHMARK(BM_TestUrlMixed);

void BM_CheckTld(benchmark::State& state) {
  Lookups& lookups = TheLookups();
  std::size_t i = 0;
  std::int64_t known = 0;
  for (auto _ : state) {
    known += sq_check_tld(lookups.handle, lookups.tldTexts[i].c_str());
    if (++i == lookups.tldTexts.size()) i = 0;
  }
  if (known * 4 < state.iterations()) state.SkipWithError("too few known TLDs");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckTld);

void TestSites(benchmark::State& state, std::vector<Probe> Lookups::*probes) {
  Lookups& lookups = TheLookups();
  std::vector<char> work1(kTextSize);
  std::vector<char> work2(kTextSize);
  RunProbes(state, lookups.*probes, [&](const sq_url* url) {
    int matched = 0;
    int isFinal = 0;
    const char* parameter = nullptr;
    std::int32_t length = 0;
    sq_custom_sites_test(lookups.handle, url, lookups.categories, &matched, &isFinal, &parameter, &length, 0,
                         work1.data(), work2.data(), work1.size());
    return matched;
  });
}

void BM_CustomSiteDomainHit(benchmark::State& state) { TestSites(state, &Lookups::siteDomainHits); }
void BM_CustomSitePathHit(benchmark::State& state) { TestSites(state, &Lookups::sitePathHits); }
void BM_CustomSiteMiss(benchmark::State& state) { TestSites(state, &Lookups::misses); }
BENCHMARK(BM_CustomSiteDomainHit);
BENCHMARK(BM_CustomSitePathHit);
BENCHMARK(BM_CustomSiteMiss);

}  // namespace
