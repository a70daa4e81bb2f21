/*
 * Tests the URL list: how free text is scanned for URLs, the list's argument checks and iterator,
 * and the URL list field built from a scan. Scans go through `Scan`, which collects a list via its
 * iterator. Field tests decode the single field 4 back into URLs and drive the random source with
 * a scripted one. When a scan finds more URLs than the limit, the random source decides which are
 * kept.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "reputation/sdk/base/drel_random.h"
#include "reputation/sdk/packet/rpl_message_fields.h"
#include "reputation/sdk/packet/rpl_urllist.h"
#include "reputation/sdk/tests/packet/field_list.h"
#include "reputation/sdk/tests/packet/rpl_test_util.h"
#include "reputation/sdk/tests/scripted_random.h"

namespace {

struct UrlListDeleter {
  // The list's calls return 0 on success; destroying a null list gives 1.
  void operator()(rpl_urllist* list) const { EXPECT_EQ(rpl_urllist_destroy(list), 0); }
};
using UrlList = std::unique_ptr<rpl_urllist, UrlListDeleter>;

std::vector<std::string> Listed(rpl_urllist* list) {
  std::vector<std::string> urls;
  rpl_urllist_iter* iter = rpl_urllist_iter_create(list);
  std::uint32_t length = 0;
  while (const char* url = rpl_urllist_iter_next(iter, &length)) {
    // The reported length must match the text up to its NUL, so each stored URL is terminated.
    EXPECT_EQ(std::string(url).size(), length);
    urls.emplace_back(url, length);
  }
  EXPECT_EQ(rpl_urllist_iter_destroy(iter), 0);
  return urls;
}

// With the defaults, a maximum of 0 and a budget of -1, the count and the total length of the URLs
// are not bounded.
std::vector<std::string> Scan(const std::string& text, std::uint32_t maximum = 0, std::int32_t budget = -1) {
  UrlList list(rpl_urllist_create());
  EXPECT_EQ(rpl_urllist_extract(list.get(), text.data(), static_cast<std::uint32_t>(text.size()), maximum, budget), 0);
  return Listed(list.get());
}

struct ScanCase {
  const char* name;
  std::string text;
  std::vector<std::string> urls;
};

void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

class UrlScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(UrlScan, FindsTheUrls) { EXPECT_EQ(Scan(GetParam().text), GetParam().urls); }

// Cases show that a URL is kept only when a terminating character follows it, that spaces inside
// quotes stay in the URL, and that a 5000-character path is cut so the URL keeps 4095 characters.
INSTANTIATE_TEST_SUITE_P(
    Texts, UrlScan,
    ::testing::Values(
        ScanCase{"SchemeWordEndedByLineFeed", "see http://example.com/a\n", {"http://example.com/a"}},
        ScanCase{"OpenAtTheEndIsDropped", "see http://example.com/a", {}},
        ScanCase{"ThreeCapitalWsEndedBySemicolon", "go WWW.Example.com; now", {"WWW.Example.com"}},
        ScanCase{"SchemeAtTheFirstCharacter", "http://start.example/\n", {"http://start.example/"}},
        ScanCase{"QuotedSpaceStaysAndTheClosingQuoteBeforeGreaterThan",
                 "<a href='http://exa mple.com'>",
                 {"http://exa mple.com'"}},
        ScanCase{"EverySchemeInAnyCase",
                 "HTTPS://a.b\rFtp://c\"mailto:x@y<javascript:go(1)>SCRIPT:z\\file:///etc\n",
                 {"HTTPS://a.b", "Ftp://c", "mailto:x@y", "javascript:go(1)", "SCRIPT:z", "file:///etc"}},
        ScanCase{"SpaceAndTabEndAUrlOutsideQuotes", "http://a.b c http://d.e\tf", {"http://a.b", "http://d.e"}},
        ScanCase{"NulEndsTheScan", std::string("http://a.b\0\n", 12), {}},
        ScanCase{"UnknownSchemeIsNoUrl", "gopher://x.y\nnews:z\n", {}},
        ScanCase{"SpaceOutsideAUrlClosesAQuote", "'x http://a.b c\n", {"http://a.b"}},
        ScanCase{"LongUrlIsCut", "http://" + std::string(5000, 'a') + "\n", {"http://" + std::string(4088, 'a')}}));

TEST(UrlScanLimits, MaximumAndBudgetStopTheScan) {
  const std::string text = "http://a.bc\nhttp://d.ef\nhttp://g.hi\n";
  EXPECT_EQ(Scan(text, 2), (std::vector<std::string>{"http://a.bc", "http://d.ef"}));
  // Each URL is 11 characters. Two make 22, within 25, and a third would make 33, so the scan
  // stops at two. A budget of 10 admits none.
  EXPECT_EQ(Scan(text, 0, 25), (std::vector<std::string>{"http://a.bc", "http://d.ef"})) << "11 + 11 <= 25 < 33";
  EXPECT_EQ(Scan(text, 0, 10), std::vector<std::string>{});
}

TEST(UrlScanLimits, BadArgumentsAndEmptyLists) {
  UrlList list(rpl_urllist_create());
  EXPECT_EQ(rpl_urllist_add(nullptr, "a", 1), RPL_URLLIST_INVALID);
  EXPECT_EQ(rpl_urllist_add(list.get(), nullptr, 1), RPL_URLLIST_INVALID);
  EXPECT_EQ(rpl_urllist_add(list.get(), "a", 0), RPL_URLLIST_INVALID);
  EXPECT_EQ(rpl_urllist_extract(list.get(), nullptr, 4, 0, -1), RPL_URLLIST_INVALID);
  EXPECT_EQ(rpl_urllist_extract(list.get(), "text", 0, 0, -1), RPL_URLLIST_INVALID);
  EXPECT_EQ(rpl_urllist_count(nullptr), 0u);
  EXPECT_EQ(rpl_urllist_destroy(nullptr), 1);
  EXPECT_EQ(rpl_urllist_iter_create(nullptr), nullptr);
  EXPECT_EQ(rpl_urllist_iter_destroy(nullptr), 1);
  ASSERT_EQ(rpl_urllist_add(list.get(), "one", 3), 0);
  ASSERT_EQ(rpl_urllist_add(list.get(), "three", 5), 0);
  EXPECT_EQ(rpl_urllist_total_length(list.get()), 8u);
  rpl_urllist_iter* iter = rpl_urllist_iter_create(list.get());
  std::uint32_t length = 0;
  EXPECT_STREQ(rpl_urllist_iter_at(iter, &length, 1), "three");
  EXPECT_EQ(length, 5u);
  // rpl_urllist_iter_at also moves the iterator past the index it returns, so after index 1 of 2
  // nothing is left.
  EXPECT_EQ(rpl_urllist_iter_next(iter, &length), nullptr) << "the iterator moved past the index";
  EXPECT_EQ(rpl_urllist_iter_at(iter, &length, 2), nullptr);
  // Index 0 repositions the iterator, so the following next call gives index 1.
  EXPECT_STREQ(rpl_urllist_iter_at(iter, &length, 0), "one");
  EXPECT_STREQ(rpl_urllist_iter_next(iter, &length), "three");
  rpl_urllist_iter_destroy(iter);
}

// Field 4's URLs, in the order the field holds them.
std::vector<std::string> UrlField(const std::string& text, std::int32_t limit, std::int32_t budget = -1) {
  rpl::OwnedPacket packet = sdktest::NewPacket(true);
  EXPECT_EQ(RPL_PacketAddUrlListField(packet.get(), text.data(), static_cast<std::uint32_t>(text.size()), limit, budget),
            1);
  const auto fields = sdktest::ListFields(sdktest::WholeBytes(packet.get()));
  EXPECT_EQ(sdktest::TagsOf(fields), std::vector<int>{4});
  if (fields.size() != 1) return {};
  const sdktest::Bytes& value = fields[0].value;
  // The value opens with a 16-bit length that counts every byte after it, and then holds
  // NUL-terminated URLs back to back.
  EXPECT_EQ(sdktest::Be16At(value, 0) + 2u, value.size());
  std::vector<std::string> urls;
  std::string current;
  for (std::size_t i = 2; i < value.size(); ++i) {
    if (value[i] == 0) {
      urls.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(value[i]);
    }
  }
  EXPECT_TRUE(current.empty()) << "every URL ends with its terminator";
  return urls;
}

std::string Urls(int n, std::size_t pathLength = 1) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "http://u" + std::to_string(i) + "/" + std::string(pathLength, 'p') + "\n";
  return text;
}

std::string Url(int i, std::size_t pathLength = 1) {
  return "http://u" + std::to_string(i) + "/" + std::string(pathLength, 'p');
}

class UrlListField : public ::testing::Test {
 protected:
  // The scripted source is a member of the fixture, so it is uninstalled before it is destroyed.
  // Otherwise later tests would draw from a dead object.
  ~UrlListField() override { drel::SetRandomSource(nullptr); }
  sdktest::ScriptedRandom random_;
};

TEST_F(UrlListField, MoreUrlsThanTheLimitAreDrawnWithoutRepetition) {
  drel::SetRandomSource(&random_);
  // Picks at positions 5, 0, 100 % 10 = 0, then 0 (no script): each pick's place takes the last index.
  random_.bits15 = {5, 0, 100};
  const std::vector<int> picked = {5, 0, 10, 9, 8, 7, 6, 11, 4, 3};
  std::vector<std::string> expected;
  for (int i : picked) expected.push_back(Url(i));
  EXPECT_EQ(UrlField(Urls(12), 10), expected);
  // Each of the 10 picks costs one 15-bit draw, and no 32-bit draws are made.
  EXPECT_EQ(random_.draws15, 10);
  EXPECT_EQ(random_.draws32, 0);
}

TEST_F(UrlListField, FewerUrlsThanTheLimitGoInTextOrder) {
  drel::SetRandomSource(&random_);
  std::vector<std::string> expected;
  for (int i = 0; i < 9; ++i) expected.push_back(Url(i));
  EXPECT_EQ(UrlField(Urls(9), 10), expected);
  EXPECT_EQ(random_.draws15, 0);
}

TEST_F(UrlListField, NoUrlGivesAnEmptyField) {
  EXPECT_EQ(UrlField("no links here\n", 10), std::vector<std::string>{});
  EXPECT_EQ(UrlField("", 10), std::vector<std::string>{}) << "the scan refuses an empty text";
  rpl::OwnedPacket packet = sdktest::NewPacket(true);
  // A limit of 0 makes the call fail, unlike an empty text, which still yields an empty field.
  EXPECT_EQ(RPL_PacketAddUrlListField(packet.get(), "x", 1, 0, -1), 0) << "a limit is required";
}

TEST_F(UrlListField, UrlsThatWouldPassTheFieldLengthAreLeftOut) {
  // Ten URLs of 4,095 characters: seven with their terminators fill 28,672 of the 32,765
  // bytes after the length, an eighth would not fit.
  const std::string text = Urls(10, 4095 - 10);
  std::vector<std::string> expected;
  for (int i = 0; i < 7; ++i) expected.push_back(Url(i, 4095 - 10));
  EXPECT_EQ(UrlField(text, 11), expected);
}

TEST_F(UrlListField, BudgetBoundsTheScan) {
  // Each URL is 11 characters, so a budget of 22 lets the scan find only the first two.
  EXPECT_EQ(UrlField(Urls(5), 10, 2 * 11), (std::vector<std::string>{Url(0), Url(1)}));
}

}  // namespace
