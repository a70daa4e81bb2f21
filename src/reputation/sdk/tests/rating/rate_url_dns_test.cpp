// The base URL's addresses in a URL rating: resolved for the query, and used to rate the base
// URL when its name is unknown.
#include "reputation/sdk/tests/net/dns_answer_table.h"
#include "reputation/sdk/tests/rating/url_rating_fixture.h"

namespace {

using sdktest::DnsAnswerTable;
using sdktest::Row;
using sdktest::UrlRatingTest;
using States = std::vector<std::string>;

// The DNS table answers only site.test, with one A record and one AAAA record; every other name
// finds nothing.
class UrlDnsTest : public UrlRatingTest {
 public:
  void SetUp() override {
    UrlRatingTest::SetUp();
    sqsdk::SetUrlDns(handle_, true);
    table_.Add("site.test", drel::kDnsTypeA, {0, {DnsAnswerTable::A("site.test", "192.0.2.7")}});
    table_.Add("site.test", drel::kDnsTypeAaaa, {0, {DnsAnswerTable::Aaaa("site.test", "2001:db8::7")}});
  }
  // True when the state appears anywhere in the walk, whatever its position.
  bool Walked(const States& states, const std::string& state) {
    return std::find(states.begin(), states.end(), state) != states.end();
  }

  DnsAnswerTable table_;
  // Declared after table_, so it is built after the table it points to and destroyed before it.
  sdktest::ScopedDnsClient client_{&table_};
};

TEST_F(UrlDnsTest, TheResolvedAddressesTravelWithTheQuery) {
  Load({Row("known.test", {3}, 10)});
  EXPECT_EQ(RateUrl("http://site.test/", sqsdk::kUrlSkipPatterns), SQ_OK);
  EXPECT_TRUE(Walked(TakeWalk().states, "DNS Lookup"));
  const auto urls = SentUrls();
  ASSERT_EQ(urls.size(), 1u);
  // Two addresses are the A record and the AAAA record from SetUp.
  EXPECT_EQ(urls[0].addresses, 2);
}

TEST_F(UrlDnsTest, NoAddressFoundLeavesNothingToRewrite) {
  Load({Row("known.test", {3}, 10)});
  // kLocalOnly with kUrlSkipDns removed turns the DNS step back on for a local-only rating.
  EXPECT_EQ(RateUrl("http://none.test/", (kLocalOnly & ~sqsdk::kUrlSkipDns) | sqsdk::kUrlRewriteWithAddresses), SQ_OK);
  const auto walk = TakeWalk();
  EXPECT_TRUE(Walked(walk.states, "DNS Lookup"));
  EXPECT_FALSE(Walked(walk.states, "Rewrite IPv4"));
  EXPECT_TRUE(sdktest::HoldsMessage(walk.messages, "No IPs to rewrite"));
}

TEST_F(UrlDnsTest, AnAddressLiteralIsNeitherResolvedNorRewritten) {
  Load({Row("known.test", {3}, 10)});
  EXPECT_EQ(RateUrl("http://192.0.2.9/", (kLocalOnly & ~sqsdk::kUrlSkipDns) | sqsdk::kUrlRewriteWithAddresses), SQ_OK);
  const auto walk = TakeWalk();
  EXPECT_FALSE(Walked(walk.states, "DNS Lookup"));
  EXPECT_TRUE(sdktest::HoldsMessage(walk.messages, "URL is an IP, skipping DNS"));
  EXPECT_FALSE(Walked(walk.states, "Rewrite IPv4"));
  // A zero query count proves that the table was never consulted for the literal.
  EXPECT_EQ(table_.QueryCount(), 0u);
}

TEST_F(UrlDnsTest, AnUnknownNameIsRatedByItsAddress) {
  // Each case supplies the caller's address and a database row keyed by that address's text.
  const struct {
    const char* name;
    const char* family;  // of the caller's address
    const char* address;
    const char* row;
    States tail;
  } cases[] = {
      {"IPv6 only", "6", "2001:db8::5", "[2001:DB8:0:0:0:0:0:5]",
       {"Do Rewrite?", "Rewrite IPv4", "Rewrite IPv6", "Categorize Base", "Restore Domain", "Pattern Match",
        "Finish"}},
      {"IPv4 kept after the restore", "4", "192.0.2.8", "192.0.2.8",
       {"Do Rewrite?", "Rewrite IPv4", "Categorize Base", "Restore Domain", "Pattern Match", "Finish"}},
  };
  for (const auto& c : cases) {
    // Each pass reloads the database with only the address row, so name.test is unknown and only
    // its address can match.
    Load({Row(c.row, {11}, 60)});
    const Drel_Addr address =
        sdktest::AddressOf(c.family[0] == '6' ? DREL_AF_INET6 : DREL_AF_INET, c.address);
    sq_url_rating_input input{};
    input.addresses = &address;
    input.address_count = 1;
    EXPECT_EQ(RateUrl("http://name.test/", kLocalOnly | sqsdk::kUrlRewriteWithAddresses, &input), SQ_OK) << c.name;
    const States states = TakeWalk().states;
    ASSERT_GE(states.size(), c.tail.size()) << c.name;
    // The tails differ only in Rewrite IPv6: an IPv4 address passes through Rewrite IPv4 alone
    // before Categorize Base.
    EXPECT_EQ(States(states.end() - static_cast<std::ptrdiff_t>(c.tail.size()), states.end()), c.tail) << c.name;
    EXPECT_EQ(attributes_->reputation, 60) << c.name;
    EXPECT_EQ(Categories(), std::vector<std::uint32_t>{11}) << c.name;
  }
}

TEST_F(UrlDnsTest, AnUnknownNameWithSourcesKeepsItsCoercionThroughTheRewrite) {
  Load({Row("known.test", {3}, 10)});
  const Drel_Addr address = sdktest::AddressOf(DREL_AF_INET, "192.0.2.8");
  sq_url_rating_input input{};
  input.addresses = &address;
  input.address_count = 1;
  EXPECT_EQ(RateUrl("http://name.test/", kLocalOnly | sqsdk::kUrlRewriteWithAddresses | sqsdk::kUrlFindSource, &input),
            SQ_OK);
  const auto walk = TakeWalk();
  EXPECT_FALSE(Walked(walk.states, "Error"));
  EXPECT_EQ(walk.states.back(), "Finish");
  // The result flags are exactly kUrlResultApplyToChildren, with nothing else set after the
  // restore.
  EXPECT_EQ(attributes_->resultFlags, sqsdk::kUrlResultApplyToChildren);
}

TEST_F(UrlDnsTest, ALookupThatCannotStartEndsTheRating) {
  Load({Row("known.test", {3}, 10)});
  // Thread starts are made to fail while this object lives, so the DNS lookup cannot begin.
  sdktest::ScopedFailingThreadStart failing(1);
  // The cloud is skipped, so the only step that can fail is the DNS lookup.
  EXPECT_EQ(RateUrl("http://site.test/", sqsdk::kUrlSkipPatterns | sqsdk::kUrlSkipCloud), SQ_ERROR);
  const States states = TakeWalk().states;
  EXPECT_TRUE(Walked(states, "Error"));
  EXPECT_EQ(states.back(), "Finish");
}

}  // namespace
