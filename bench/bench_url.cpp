// URL parsing and embedded URL extraction on one core. The parse runs over 1,000 URLs of 50
// to 300 characters, a tenth of them with percent escapes and a tenth with an address host
// (dotted, numeric or bracketed), in both case modes; the extraction over URLs with three
// CGI values, one of them an escaped URL and one a host name.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "reputation/sdk/api/sq_sdk.h"
#include "reputation/sdk/url/sq_url.h"
#include "reputation/sdk/url/sq_url_embedded.h"
#include "reputation/sdk/url/sq_url_parse.h"

namespace {

// One SDK session, made on first use, is shared by both benchmarks and kept for the process.
struct Session {
  Session() {
    SQ_Init();
    SQ_HandleCreate(&handle, "bench", "bench", nullptr, nullptr);
    SQ_UrlCreate(handle, &url);
  }
  sq_handle* handle = nullptr;
  sq_url* url = nullptr;
};

Session& TheSession() {
  static Session session;
  return session;
}

std::string Word(std::mt19937& random, std::size_t length) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789-";
  std::string word;
  // sizeof kLetters is 38 including the terminator, so the modulus is 36 and picks among the 26
  // letters and 10 digits only.
  for (std::size_t i = 0; i < length; ++i) word += kLetters[random() % (sizeof kLetters - 2)];
  return word;
}

std::string Host(std::mt19937& random, std::size_t n) {
  // n % 10 == 3 gives a tenth of the URLs one of five address hosts: dotted, short hex, a plain
  // number, or bracketed IPv6.
  if (n % 10 == 3) {
    const char* addresses[] = {"10.20.30.40", "0x7f.1", "3232235777", "[2001:db8::1]", "[::ffff:192.0.2.1]"};
    return addresses[random() % 5];
  }
  return "www." + Word(random, 4 + random() % 12) + ".test";
}

// A URL of about `length` characters.
std::string MakeUrl(std::mt19937& random, std::size_t n, std::size_t length) {
  // Even n uses http and odd n https; every seventh URL also gets port 8080.
  std::string url = (n % 2 == 0 ? "http://" : "https://") + Host(random, n);
  if (n % 7 == 0) url += ":8080";
  const bool escapes = n % 10 == 7;
  // Path segments of 3 to 10 characters are added while 12 characters of room remain; the
  // 11-character tail then brings the URL close to `length`, and escaped URLs add a 9-character
  // escape run after each segment.
  while (url.size() + 12 < length) {
    url += "/" + Word(random, 3 + random() % 8);
    if (escapes) url += "%7E%41%2F";
  }
  url += random() % 2 == 0 ? "/index.html" : "?q=" + Word(random, 4) + "&p=1";
  return url;
}

const std::vector<std::string>& Urls() {
  static const std::vector<std::string> urls = [] {
    // A fixed seed gives the same 1,000 URLs on every run.
    std::mt19937 random(76);
    std::vector<std::string> made;
    // Each target length is between 50 and 300 (50 + 0..250).
    for (std::size_t n = 0; n < 1000; ++n) made.push_back(MakeUrl(random, n, 50 + random() % 251));
    return made;
  }();
  return urls;
}

void BM_UrlParse(benchmark::State& state) {
  Session& session = TheSession();
  const auto& urls = Urls();
  // Arg 0 or 1 is passed straight to sq_url_parse as its case mode.
  const int upper = static_cast<int>(state.range(0));
  std::size_t i = 0;
  std::size_t characters = 0;
  for (auto _ : state) {
    const std::string& text = urls[i];
    if (sq_url_parse(session.handle, text.c_str(), nullptr, session.url, upper, 0) != SQ_OK) {
      state.SkipWithError("parse failed");
      break;
    }
    characters += text.size();
    // Wraps back to the first URL after the 1,000th.
    i = i + 1 == urls.size() ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
  // Bytes processed is the number of URL characters parsed, so the report gives characters per
  // second.
  state.SetBytesProcessed(static_cast<std::int64_t>(characters));
}
BENCHMARK(BM_UrlParse)->Arg(0)->Arg(1);

void BM_UrlEmbeddedUrls(benchmark::State& state) {
  Session& session = TheSession();
  std::vector<sq_url*> bases;
  for (int n = 0; n < 100; ++n) {
    // Each base URL carries three CGI values: u holds an escaped URL, lang a plain word and ref a
    // host name; the loop expects exactly 3 found.
    const std::string text = "http://portal.test/redirect/page" + std::to_string(n) +
                             ".html?u=http%3A%2F%2Fsite" + std::to_string(n) +
                             ".test%2Fpath%3Fid%3D7&lang=en&ref=partner" + std::to_string(n) + ".example";
    sq_url* url = nullptr;
    SQ_UrlCreate(session.handle, &url);
    // The parse result is not checked here; a base that failed to parse shows up as an extraction
    // failure in the loop.
    sq_url_parse(session.handle, text.c_str(), nullptr, url, 0, 0);
    bases.push_back(url);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    sq_url** found = nullptr;
    std::uint32_t count = 0;
    if (sq_url_embedded_urls(session.handle, bases[i], &found, &count) != SQ_OK || count != 3) {
      state.SkipWithError("extraction failed");
      break;
    }
    // Each found URL is destroyed and the array is released with std::free inside the timed loop,
    // so that cost is part of each extraction.
    for (std::uint32_t k = 0; k < count; ++k) SQ_UrlDestroy(session.handle, &found[k]);
    std::free(found);
    i = i + 1 == bases.size() ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
  // The 100 base URLs are destroyed only after the timed loop ends.
  for (sq_url* url : bases) SQ_UrlDestroy(session.handle, &url);
}
BENCHMARK(BM_UrlEmbeddedUrls);

}  // namespace
