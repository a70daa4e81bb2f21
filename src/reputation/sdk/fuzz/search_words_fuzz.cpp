// Categorises the search words of an arbitrary CGI text against a small custom keyword table
// and a small database of search words, with a saved-match buffer of a few sizes: hostile
// text finds fewer words, never reads or writes outside a buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "url_fuzz_support.h"
#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/url/sq_search_words.h"
#include "reputation/sdk/url/sq_url_parse.h"

namespace {

using urlfuzz::Check;

// Words in the database's search-word section, each with list k of a set of width 2.
const char* const kDatabaseWords[] = {"RED", "SHOES", "FREE", "A"};
// These words go into the handle's active custom keyword table, with categories 900 and 901.
const char* const kCustomWords[] = {"CHEAP", "BOOTS"};

// It owns the bytes and list rows that the handle and the set point into, so it is kept in a
// static for the whole run.
struct WordDatabase {
  std::vector<unsigned char> words;
  std::vector<std::uint32_t> lists;
  sq_mapped_category_table set{};
};

WordDatabase& Words(sq_handle* handle) {
  // The lambda runs only on the first call. A later call with another handle gets the same
  // database and leaves that handle unset.
  static WordDatabase database = [handle] {
    WordDatabase made;
    std::uint32_t k = 0;
    for (const char* word : kDatabaseWords) {
      unsigned char digest[16];
      Drel_Md5String(word, digest, sizeof digest);
      // Each record is 16 bytes: the first 12 bytes of the word's MD5 digest, then the 4-byte list
      // index in host byte order. For example, "SHOES" gets list 1.
      made.words.insert(made.words.end(), digest, digest + 12);
      const std::uint32_t list = k++;
      made.words.insert(made.words.end(), reinterpret_cast<const unsigned char*>(&list),
                        reinterpret_cast<const unsigned char*>(&list) + 4);
      // Row k of the width-2 set holds 300 + k and 0, so the database words map to categories 300
      // to 303.
      made.lists.insert(made.lists.end(), {300 + list, 0});
    }
    // One record whose list lies past the set.
    made.words.insert(made.words.end(), 16, 0xFF);
    made.set.data = reinterpret_cast<unsigned char*>(made.lists.data());
    made.set.width = 2;
    // Eight values in rows of two make 4 rows, while the 0xFF record's index is not one of 0 to 3.
    made.set.count = made.lists.size() / 2;
    // These pointers stay valid when made is returned, because a moved vector keeps its buffer.
    handle->database->keyword = {made.words.data(), made.words.data() + made.words.size()};
    auto& keywords = handle->lists.keywords_active;
    keywords.entries = std::make_unique<sq_custom_keyword[]>(2);
    for (int i = 0; i < 2; ++i) {
      Drel_Md5String(kCustomWords[i], keywords.entries[i].key, sizeof keywords.entries[i].key);
      keywords.entries[i].categories = std::make_unique<std::uint32_t[]>(1);
      keywords.entries[i].categories[0] = 900 + static_cast<std::uint32_t>(i);
      keywords.entries[i].category_count = 1;
    }
    // This keeps the two custom entries in ascending order of their first 12 key bytes.
    if (std::memcmp(keywords.entries[0].key, keywords.entries[1].key, 12) > 0)
      std::swap(keywords.entries[0], keywords.entries[1]);
    keywords.count = 2;
    keywords.capacity = 2;
    return made;
  }();
  return database;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  sq_handle* handle = urlfuzz::Handle();
  WordDatabase& database = Words(handle);
  // The text stops at the first NUL, because it is joined into a C string for the parser.
  const std::string cgi(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  sq_url* url = nullptr;
  Check(SQ_UrlCreate(handle, &url) == SQ_OK);
  if (sq_url_parse(handle, ("http://search.test/s?" + cgi).c_str(), nullptr, url, 0, 0) == SQ_OK) {
    sq_categories* categories = nullptr;
    Check(SQ_CategoriesCreate(handle, &categories) == SQ_OK);
    // The explicit length of 9 keeps the embedded NULs, which a C-string constructor would stop
    // at.
    const std::string parameters("q\0P\0\0text", 9);
    for (std::size_t saved_size : {std::size_t{1}, std::size_t{16}, std::size_t{256}}) {
      for (std::size_t area : {std::size_t{4}, std::size_t{64}}) {
        std::vector<char> saved(saved_size, '\0');
        // The work area is three times area + 1 bytes: 15 bytes for area 4.
        std::vector<char> work(3 * (area + 1));
        Check(sq_categorize_search_words(handle, url, categories, parameters.data(), parameters.size(), 0,
                                         &database.set, saved.data(), saved.size(), work.data(), area) == 0);
        // With a saved size of 1 the buffer must stay empty; every size must stay NUL-terminated.
        Check(std::strlen(saved.data()) < saved_size);
      }
    }
    // The range 300 to 901 covers the database lists' 300 to 303 and the custom words' 900 and
    // 901. Any other category, such as one from the record past the set, ends the run.
    for (std::int32_t i = 0; i < categories->count; ++i)
      Check(categories->items[i] >= 300 && categories->items[i] <= 901);
    SQ_CategoriesDestroy(handle, &categories);
  }
  SQ_UrlDestroy(handle, &url);
  return 0;
}
