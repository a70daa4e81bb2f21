// The URL rating session's entries: how a result moves an entry and merges into the session,
// and the saved domain of the base URL.
#include "reputation/sdk/rating/sq_rateurl.h"
#include "reputation/sdk/tests/rating/url_rating_fixture.h"
#include "reputation/sdk/url/sq_url_parse.h"
#include "reputation/sdk/url/sq_url_record.h"

namespace {

class UrlSessionTest : public sdktest::UrlRatingTest {
 public:
  void SetUp() override {
    UrlRatingTest::SetUp();
    // The session is assembled by hand: magic, handle and both entry lists must be set before any
    // _url_session_ call.
    session_.magic = sqsdk::kUrlSessionMagic;
    session_.handle = handle_;
    ASSERT_EQ(Drel_ListCreate(&session_.matched), 1);
    ASSERT_EQ(Drel_ListCreate(&session_.unrated), 1);
    // The base is added with a last argument of 1, and parsed_ is freed just after; Embedded, by
    // contrast, hands its URL over.
    ASSERT_EQ(_url_session_add(&session_, Parsed("http://base.test/"), nullptr, nullptr, SQ_FOUNDBY_NONE, 1), 0);
    ASSERT_EQ(SQ_UrlDestroy(handle_, &parsed_), SQ_OK);
  }
  void TearDown() override {
    // Frees parsed_ only when a test left one unclaimed.
    if (parsed_ != nullptr) SQ_UrlDestroy(handle_, &parsed_);
    UrlRatingTest::TearDown();
  }
  sq_url* Parsed(const char* text) {
    EXPECT_EQ(SQ_UrlCreate(handle_, &parsed_), SQ_OK);
    EXPECT_EQ(sq_url_parse(handle_, text, nullptr, parsed_, 1, 0), SQ_OK);
    return parsed_;
  }
  // An embedded entry (the session takes the URL).
  sq_url_session_entry* Embedded(const char* text) {
    sq_url* url = Parsed(text);
    // Clearing parsed_ keeps TearDown from freeing the URL that the session now holds.
    parsed_ = nullptr;
    EXPECT_EQ(_url_session_add(&session_, url, nullptr, nullptr, SQ_FOUNDBY_NONE, 0), 0);
    sq_url_session_entry* last = nullptr;
    // The new entry is the last one in the unrated list.
    for (auto* entry = _url_list_first(session_.unrated); entry != nullptr;
         entry = _url_list_next(session_.unrated, entry))
      last = entry;
    return last;
  }
  static bool InList(Drel_List* list, const sq_url_session_entry* wanted) {
    for (auto* entry = _url_list_first(list); entry != nullptr; entry = _url_list_next(list, entry))
      if (entry == wanted) return true;
    return false;
  }
  static std::int32_t Count(Drel_List* list) {
    // Returns -1 when Drel_ListCount sets nothing.
    std::int32_t count = -1;
    Drel_ListCount(list, &count);
    return count;
  }

  sq_url_session session_;
  sq_url* parsed_ = nullptr;
};

TEST_F(UrlSessionTest, AFirstResultMovesAnEmbeddedEntryOnlyWithAKnownReputation) {
  const struct {
    std::int32_t reputation;
    std::uint32_t origin;
    bool moved;
    bool merged;
  } cases[] = {
      {SQ_REPUTATION_UNKNOWN, sqsdk::kFoundByCustomSite, false, true},
      {30, sqsdk::kFoundByCustomSite, true, true},
      {SQ_REPUTATION_UNKNOWN, sqsdk::kFoundByDatabase, false, false},  // the cloud's answer will merge
      {30, SQ_FOUNDBY_SQCACHE_STALE, true, false},
  };
  // Network lookups are on, which is what lets a database origin with an unknown reputation wait
  // for the cloud to merge its answer.
  handle_->network.lookups = sqsdk::kSwitchOn;
  for (const auto& c : cases) {
    sq_url_session_entry* entry = Embedded("http://e.test/");
    sq_attributes attributes;
    attributes.reputation = c.reputation;
    sq_categories categories;
    // Each case adds category 40 plus its origin, so the merge check looks only at this case's
    // category.
    ASSERT_EQ(SQ_CategoriesCategoryAdd(handle_, &categories, 40 + c.origin), SQ_OK);
    EXPECT_EQ(_url_session_entry_update(entry, &categories, &attributes, c.origin), 0);
    EXPECT_EQ(entry->origin, c.origin);
    EXPECT_EQ(entry->attributes.reputation, c.reputation) << "stored in any case";
    EXPECT_EQ(InList(session_.matched, entry), c.moved)
        << c.reputation << " " << c.origin;
    EXPECT_EQ(sq_categories_category_is_member(handle_, &session_.categories, 40 + c.origin) == 1, c.merged)
        << c.reputation << " " << c.origin;
  }
}

TEST_F(UrlSessionTest, AnUpdateWithoutOriginChangesNothing) {
  sq_url_session_entry* entry = Embedded("http://e.test/");
  sq_attributes attributes;
  attributes.reputation = 50;
  EXPECT_EQ(_url_session_entry_update(entry, nullptr, &attributes, SQ_FOUNDBY_NONE), 0);
  EXPECT_EQ(entry->origin, SQ_FOUNDBY_NONE);
  // The reputation stays at SQ_REPUTATION_UNKNOWN, and the entry remains the single unrated one.
  EXPECT_EQ(entry->attributes.reputation, SQ_REPUTATION_UNKNOWN);
  EXPECT_EQ(session_.reputationSet, 0u);
  EXPECT_EQ(Count(session_.unrated), 1);
}

TEST_F(UrlSessionTest, ASecondSaveKeepsTheFirstDomain) {
  ASSERT_EQ(_url_session_save_original_domain(&session_), 0);
  ASSERT_EQ(_url_session_modify_base_domain(&session_, "192.0.2.1"), 0);
  EXPECT_STREQ(session_.base->url->Domain(), "192.0.2.1");
  // The second save runs after the domain was changed, yet the saved domain stays the first one,
  // BASE.TEST (the parser upper-cases it).
  ASSERT_EQ(_url_session_save_original_domain(&session_), 0);
  EXPECT_STREQ(session_.originalDomain.get(), "BASE.TEST");
  ASSERT_EQ(_url_session_restore_original_domain(&session_), 0);
  EXPECT_STREQ(session_.base->url->Domain(), "BASE.TEST");
  // With a null domain, the modify call returns 1.
  EXPECT_EQ(_url_session_modify_base_domain(&session_, nullptr), 1);
}

}  // namespace
