// Search-word categorisation: tokens of both modes, the phrase expansion, the saved words
// and the categories taken from the custom keywords and the database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_lists_loader.h"
#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/tests/database/database_builder.h"
#include "reputation/sdk/tests/trace_messages.h"
#include "reputation/sdk/url/sq_search_words.h"
#include "url_fixture.h"

namespace {

// The tokens of a value in one mode, with a quoted mark.
std::vector<std::string> TokensOf(const std::string& value, int mode) {
  std::vector<std::string> tokens;
  const char* cursor = value.c_str();
  char token[64];
  while (*cursor != '\0') {
    int quoted = 0;
    if (_get_token(nullptr, value.c_str(), mode, token, sizeof token, &cursor, &quoted) == nullptr) break;
    tokens.push_back(std::string(token) + (quoted != 0 ? " (quoted)" : ""));
  }
  return tokens;
}

TEST(SearchWordTokens, WordsPhrasesSignsAndJoinedLetters) {
  const struct {
    const char* value;
    int mode;
    std::vector<std::string> tokens;
  } cases[] = {
      {"cheap \"red shoes\" -boots", kTokenModeWords, {"cheap", "red shoes (quoted)"}},
      {"f r e e stuff", kTokenModeJoin, {"free"}},
      {"f r e e stuff", kTokenModeWords, {"f", "r", "e", "e", "stuff"}},
      {"+++", kTokenModeWords, {}},
      {"+word ~other", kTokenModeWords, {"word", "other"}},
      {"a b -c d", kTokenModeJoin, {"ab", "d"}},
      {"..word.. next", kTokenModeWords, {"word", "next"}},
      {"'single quoted' x", kTokenModeWords, {"single quoted (quoted)", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(TokensOf(c.value, c.mode), c.tokens) << c.value << " mode " << c.mode;
}

TEST(SearchWordTokens, SavedMatchesAppendOnlyWhenTheyFit) {
  char saved[24] = "";
  _save_cgi_match(nullptr, saved, sizeof saved, "q", 1, "WORD1", 1);
  _save_cgi_match(nullptr, saved, sizeof saved, "q", 0, "WORD2", 0);
  _save_cgi_match(nullptr, saved, sizeof saved, "p", 0, "WORD3", 1);
  EXPECT_STREQ(saved, "q=WORD1%20WORD2&p=WORD3");
  _save_cgi_match(nullptr, saved, sizeof saved, "p", 0, "X", 0);
  EXPECT_STREQ(saved, "q=WORD1%20WORD2&p=WORD3") << "no room left";
}

class SearchWordsTest : public urltest::UrlTest {
 protected:
  void SetUp() override {
    UrlTest::SetUp();
    ASSERT_EQ(SQ_CategoriesCreate(handle_, &wordCategories_), SQ_OK);
    sdktest::DatabaseBuilder()
        .Header({})
        .CategorySet(4, 0)
        .SearchWords({{"WORD1", {301}}, {"WORD2", {302, 303}}, {"WORD3", {304}}, {"RED", {305}}, {"FREE", {306}}})
        .Install(handle_);
  }
  void TearDown() override {
    SQ_CategoriesDestroy(handle_, &wordCategories_);
    sq_database_unload(handle_, nullptr);
    UrlTest::TearDown();
  }
  // The categories and saved text of categorising the URL's words for the search parameters.
  std::pair<std::vector<std::uint32_t>, std::string> Categorise(const std::string& text,
                                                                const std::string& parameters,
                                                                std::uint32_t flags = 0, std::size_t saved_size = 128) {
    EXPECT_EQ(Parse(text), SQ_OK);
    SQ_CategoriesCategoryRemoveAll(handle_, wordCategories_);
    std::vector<char> saved(saved_size, '\0');
    std::vector<char> work(3 * 257);
    EXPECT_EQ(sq_categorize_search_words(handle_, url_, wordCategories_, parameters.data(), parameters.size(), flags,
                                         handle_->database->mappedCategoryTables[0], saved.data(), saved.size(),
                                         work.data(), 256),
              0);
    return {{wordCategories_->items.get(), wordCategories_->items.get() + wordCategories_->count},
            std::string(saved.data())};
  }

  sq_categories* wordCategories_ = nullptr;
};

TEST_F(SearchWordsTest, DatabaseWordsAreSavedPerParameter) {
  const std::string parameters("q\0p", 3);
  auto [categories, saved] = Categorise("http://search.test/s?q=WORD1+WORD2&lang=en&P=WORD3", parameters);
  EXPECT_EQ(categories, (std::vector<std::uint32_t>{301, 302, 303, 304}));
  EXPECT_EQ(saved, "q=WORD1%20WORD2&P=WORD3");
  EXPECT_EQ(Categorise("http://search.test/s?q=WORD1+WORD2", parameters, 0, 12).second, "q=WORD1")
      << "a word that does not fit is dropped";
}

TEST_F(SearchWordsTest, PhraseWordsAndJoinedLettersAreTried) {
  const std::string parameters("q", 1);
  EXPECT_EQ(Categorise("http://s.test/?q=cheap+%22RED+shoes%22+-boots", parameters).first,
            std::vector<std::uint32_t>{305});
  EXPECT_EQ(Categorise("http://s.test/?q=F+R+E+E+stuff", parameters).first, std::vector<std::uint32_t>{306});
  EXPECT_EQ(Categorise("http://s.test/?q=%22a+%27RED+x%27+b%22", parameters).first, std::vector<std::uint32_t>{})
      << "a phrase inside a phrase is not expanded";
}

TEST_F(SearchWordsTest, CustomKeywordsComeFirstAndFlagsSkipEitherSource) {
  sdktest::LoadCustomKeywords(handle_, {{"WORD1", {900}}});
  const std::string parameters("q", 1);
  auto [categories, saved] = Categorise("http://s.test/?q=WORD1+WORD3", parameters);
  EXPECT_EQ(categories, (std::vector<std::uint32_t>{304, 900}));
  EXPECT_EQ(saved, "q=WORD3") << "only database words are saved";
  EXPECT_EQ(Categorise("http://s.test/?q=WORD1+WORD3", parameters, kRateSkipCustomKeywords).first,
            (std::vector<std::uint32_t>{301, 304}));
  EXPECT_EQ(Categorise("http://s.test/?q=WORD1+WORD3", parameters, kRateSkipDatabaseWords).first,
            std::vector<std::uint32_t>{900});
  EXPECT_TRUE(
      Categorise("http://s.test/?q=WORD1", parameters, kRateSkipCustomKeywords | kRateSkipDatabaseWords).first.empty());
}

TEST_F(SearchWordsTest, CorruptListNumberFindsNothing) {
  handle_->database->mappedCategoryTables[0]->count = 1;
  EXPECT_TRUE(Categorise("http://s.test/?q=WORD3", std::string("q", 1)).first.empty());
}

}  // namespace
