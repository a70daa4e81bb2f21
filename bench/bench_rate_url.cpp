// URL ratings through SQ_RateUrl on one handle: the text parsed and rated locally (a database
// hit of 4,096 domains, the cloud skipped), answered from the result cache (the URLs cached
// by an earlier run against the cloud double), and against the cloud double on loopback with
// the cache skipped and 40 ratings in flight (40 threads, each waiting for its own); the last
// gives ratings per second and the median and 99th percentile latency (per thread, averaged).
#include <benchmark/benchmark.h>
#include <ptxtest/loopback_cloud.h>
#include <ptxtest/test_pki.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "reputation/sdk/api/sq_categories.h"
#include "reputation/sdk/database/sq_db_lookup.h"
#include "reputation/sdk/rating/sq_rate.h"
#include "reputation/sdk/rating/sq_rateurl.h"
#include "reputation/sdk/tests/database/database_builder.h"
#include "reputation/sdk/transport/sq_netlookup.h"

namespace {

using Clock = std::chrono::steady_clock;
// Every generated host name ends in `n % kDomains`, so all 4,096 URLs of each kind are distinct
// and any larger index wraps back to one of them.
constexpr std::uint32_t kDomains = 4096;
constexpr int kInFlight = 40;
// Local ratings skip the cloud, DNS and patterns. The cloud flags drop only the cloud skip, so a
// URL outside the database goes to the loopback cloud double.
constexpr std::uint32_t kLocalFlags = sqsdk::kUrlSkipCloud | sqsdk::kUrlSkipDns | sqsdk::kUrlSkipPatterns;
constexpr std::uint32_t kCloudFlags = sqsdk::kUrlSkipDns | sqsdk::kUrlSkipPatterns;

// The hosts here are the ones the database rows are built from: n = 4097 gives site1.test, a
// database hit.
std::string KnownUrl(std::uint32_t n) { return "http://site" + std::to_string(n % kDomains) + ".test/a/b?x=1"; }
// These hosts are never added to the database, so only the cloud double or the cache can rate
// them.
std::string CloudUrl(std::uint32_t n) { return "http://cloud" + std::to_string(n % kDomains) + ".test/p"; }

// The reputation goes into the first two bytes, high byte first; 40 gives 0x00 then 0x28. The
// remaining bytes are fixed.
std::string UrlResultValue(std::int16_t reputation) {
  const auto r = static_cast<std::uint16_t>(reputation);
  return std::string{static_cast<char>(r >> 8), static_cast<char>(r & 0xFF), 0, 0, 0, 0, 0, 1, 0, 5};
}

// A started SDK with one handle: a database of the known domains, the cloud double answering
// every URL query with reputation 40 in category 5.
struct UrlRater {
  UrlRater() {
    SQ_Init();
    SQ_HandleCreate(&handle, "serial", "client", "bench", "1.0");
    std::vector<sdktest::UrlRow> rows;
    for (std::uint32_t n = 0; n < kDomains; ++n) rows.push_back(sdktest::Row("site" + std::to_string(n) + ".test", {7}, 20));
    sdktest::DatabaseBuilder builder;
    builder.Header({.flags = kHeaderFlagTldList}).UrlRows(rows).Tlds({"test"}).Expiry(0xFFFFFFFFull).Install(handle);
    cloud.SetGroupAnswer(sqsdk::kUrlQueryGroup, {{12, UrlResultValue(40)}});
    const std::string ca = ptxtest::TestPki::Get().Ca().CertificatePem();
    SQ_NetLookupSettings settings{};
    settings.size = sizeof settings;
    settings.flags = SQ_NETLOOKUP_MODE;
    settings.mode = SQ_NETLOOKUP_MODE_NETWORK;
    // `ok` holds only when both configuration calls return 1. The local benchmark does not check
    // it, because its flags never reach the cloud.
    ok = SQ_NetLookupConfigureSettingsExtended(handle, &settings) == 1 &&
         SQ_NetLookupConfigureInternal(handle, "device", "127.0.0.1", cloud.port(), nullptr, 0, nullptr, 0, ca.c_str(),
                                       static_cast<std::uint32_t>(ca.size())) == 1;
  }
  // A function-local static is built once, even when the 40 cloud threads call this together. The
  // SDK, database and cloud double then stay up for every benchmark that follows.
  static UrlRater& Get() {
    static UrlRater rater;
    return rater;
  }
  ptxtest::LoopbackCloud cloud;
  sq_handle* handle = nullptr;
  bool ok = false;
};

// One caller's objects.
struct Caller {
  explicit Caller(sq_handle* handle) : handle(handle) {
    SQ_AttributesCreate(handle, &attributes);
    SQ_CategoriesCreate(handle, &categories);
  }
  // The objects are destroyed in the reverse order of their creation in the constructor.
  ~Caller() {
    SQ_CategoriesDestroy(handle, &categories);
    SQ_AttributesDestroy(handle, &attributes);
  }
  int Rate(const std::string& url, std::uint32_t flags) {
    return SQ_RateUrl(handle, url.c_str(), flags, nullptr, categories, attributes, nullptr);
  }
  sq_handle* handle;
  sq_attributes* attributes = nullptr;
  sq_categories* categories = nullptr;
};

std::vector<std::string> Texts(std::string (*make)(std::uint32_t)) {
  std::vector<std::string> texts;
  for (std::uint32_t n = 0; n < kDomains; ++n) texts.push_back(make(n));
  return texts;
}

// Texts are used round-robin. A failed rating is counted in `failures` rather than ending the run,
// so the rate still includes it.
void RateAll(benchmark::State& state, const std::vector<std::string>& texts, std::uint32_t flags) {
  UrlRater& rater = UrlRater::Get();
  Caller caller(rater.handle);
  std::size_t i = 0;
  int failures = 0;
  for (auto _ : state) {
    if (caller.Rate(texts[i++ % texts.size()], flags) != SQ_OK) ++failures;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["ratings_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["failures"] = failures;
}

void BM_RateUrlLocal(benchmark::State& state) { RateAll(state, Texts(KnownUrl), kLocalFlags); }
BENCHMARK(BM_RateUrlLocal)->MinTime(2.0);

void BM_RateUrlCached(benchmark::State& state) {
  UrlRater& rater = UrlRater::Get();
  if (!rater.ok) {
    state.SkipWithError("the handle could not be configured");
    return;
  }
  const std::vector<std::string> texts = Texts(CloudUrl);
  {
    Caller caller(rater.handle);
    for (const std::string& text : texts) caller.Rate(text, kCloudFlags);  // fills the cache
  }
  RateAll(state, texts, kCloudFlags);
}
BENCHMARK(BM_RateUrlCached)->MinTime(2.0);

double Percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0;
  // The index is floor(fraction × size), clamped to the last element. With 200 values, 0.5 gives
  // 100 and 0.99 gives 198. nth_element reorders `values` in place.
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

void BM_RateUrlCloud(benchmark::State& state) {
  UrlRater& rater = UrlRater::Get();
  if (!rater.ok) {
    state.SkipWithError("the handle could not be configured");
    return;
  }
  Caller caller(rater.handle);
  const std::vector<std::string> texts = Texts(CloudUrl);
  // Only thread 0 traces, and only when the variable is set. Logging is raised for URL rating
  // during one uncached rating, then set back to errors.
  if (state.thread_index() == 0 && std::getenv("PTX_BENCH_URL_TRACE") != nullptr) {
    SQ_LogLevelSet(rater.handle, SQ_LOG_INFO, sqsdk::kAreaUrlRating);
    caller.Rate("http://traced.test/", kCloudFlags | SQ_RATE_SKIP_CACHE);
    SQ_LogLevelSet(rater.handle, SQ_LOG_ERROR, sqsdk::kAreaUrlRating);
  }
  std::vector<double> latencies;
  // Each thread starts 97 URLs further along, so thread 3 starts at 291 and the threads ask for
  // different URLs at once.
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 97;
  int failures = 0;
  for (auto _ : state) {
    // Latency is measured around each call, including failed ones, and is kept per thread in
    // microseconds.
    const Clock::time_point start = Clock::now();
    if (caller.Rate(texts[i++ % texts.size()], kCloudFlags | SQ_RATE_SKIP_CACHE) != SQ_OK) ++failures;
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["ratings_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // Each thread's own median and 99th percentile are averaged over the threads. They are not
  // percentiles of the pooled latencies.
  state.counters["median_us"] = benchmark::Counter(Percentile(latencies, 0.5), benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] = benchmark::Counter(Percentile(latencies, 0.99), benchmark::Counter::kAvgThreads);
  state.counters["failures"] = failures;
}
BENCHMARK(BM_RateUrlCloud)->Threads(kInFlight)->UseRealTime()->MinTime(3.0);

}  // namespace
