// Tests a few fixed URLs against a database whose sections are cut from the input: a small
// header gives each section's length; the URL index is written from (prefix, value) pairs.
// Whatever the sections hold, a lookup finds a record or nothing and never reads outside a
// section.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "url_fuzz_support.h"
#include "reputation/sdk/api/sq_attributes_record.h"
#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/database/sq_testurl.h"
#include "reputation/sdk/database/sq_url_data.h"
#include "reputation/sdk/url/sq_url_parse.h"

namespace {

using urlfuzz::Check;

// A section as an exact heap block, so that a read past it is seen.
struct Section {
  // Owns length + 1 bytes, so even an empty section has a non-null pointer; the extra byte lies
  // outside Table(), whose end is bytes + size.
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
  sq_database_table Table() const { return {bytes.get(), bytes.get() + size}; }
};

// Takes the next `length` bytes, or only what is left, and moves `data` and `left` past them: with
// left 10 and length 25, the section gets 10 bytes and left becomes 0, so every later section is
// empty.
Section Cut(const std::uint8_t*& data, std::size_t& left, std::size_t length) {
  if (length > left) length = left;
  Section section;
  section.bytes = std::make_unique<unsigned char[]>(length + 1);
  std::memcpy(section.bytes.get(), data, length);
  section.size = length;
  data += length;
  left -= length;
  return section;
}

const char* const kUrls[] = {"http://www.site.test/a/b?x=1:2&y=2", "https://a.b.site.test:8443/p",
                             "http://10.0.0.1/", "ftp://test/"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHeader = 14;  // seven u16 lengths
  // Inputs shorter than the seven lengths are skipped, and so are inputs over 65536 bytes.
  if (size < kHeader || size > 1 << 16) return 0;
  std::uint16_t lengths[7];
  // The lengths are read in host byte order from the first 14 bytes.
  std::memcpy(lengths, data, sizeof lengths);
  const std::uint8_t* at = data + kHeader;
  std::size_t left = size - kHeader;
  Section pairs = Cut(at, left, lengths[0]);
  Section records = Cut(at, left, lengths[1]);
  Section exceptions = Cut(at, left, lengths[2]);
  Section reputations = Cut(at, left, lengths[3]);
  // Rounded down to a multiple of 4, so 13 becomes 12.
  Section lists = Cut(at, left, lengths[4] & ~3u);
  Section sites = Cut(at, left, lengths[5]);
  const std::uint32_t width = lengths[6] % 9;

  // 65537 entries, so index[prefix + 1] stays in range even when the prefix is 65535.
  std::vector<std::uint32_t> index(65537, 0);
  // Each 6-byte pair is a u16 prefix and a u32 value; a tail under 6 bytes is ignored, and a later
  // pair with the same prefix overwrites an earlier one.
  for (std::size_t p = 0; p + 6 <= pairs.size; p += 6) {
    std::uint16_t prefix;
    std::uint32_t value;
    std::memcpy(&prefix, pairs.bytes.get() + p, 2);
    std::memcpy(&value, pairs.bytes.get() + p + 2, 4);
    index[prefix] = value;
    // The next bucket gets the value plus its low three bits, so 13 gives 13 + 5 = 18.
    index[prefix + 1u] = value + (value & 7);
  }
  // The handle is made once per process and shared by every run, so whatever this run sets on its
  // database has to be undone before it returns.
  sq_handle* handle = urlfuzz::Handle();
  sq_database& database = *handle->database;
  sq_mapped_category_table set{};
  set.data = lists.bytes.get();
  set.width = width;
  // With width 0 the count stays 0 instead of dividing by zero; otherwise 12 bytes at width 3 give
  // 12 / 4 / 3 = 1.
  set.count = width == 0 ? 0 : lists.size / 4 / width;
  sq_mapped_category_table* sets[1] = {&set};
  database.urlIndex = {reinterpret_cast<unsigned char*>(index.data()),
                       reinterpret_cast<unsigned char*>(index.data() + index.size())};
  // Every chunk holds the same records: the index decides which part each bucket names.
  for (auto& chunk : database.urlData) chunk = records.Table();
  database.urlException = exceptions.Table();
  database.reputation = reputations.Table();
  database.exceptionBase = lengths[6];
  database.searchSite = sites.Table();
  database.mappedCategoryTables = sets;
  database.mappedCategoryTableCount = 1;

  for (const char* text : kUrls) {
    sq_url* url = nullptr;
    sq_attributes* attributes = nullptr;
    sq_categories* categories = nullptr;
    Check(SQ_UrlCreate(handle, &url) == SQ_OK);
    Check(SQ_AttributesCreate(handle, &attributes) == SQ_OK);
    Check(SQ_CategoriesCreate(handle, &categories) == SQ_OK);
    Check(sq_url_parse(handle, text, "named.site.test", url, 0, 0) == SQ_OK);
    std::vector<char> text1(1024);
    std::vector<char> text2(1024);
    const char* parameter = nullptr;
    std::int32_t length = 0;
    int disable = 0;
    for (int embedded : {0, 1}) {
      const int found = _testurl(handle, url, attributes, categories, &parameter, &length, &disable,
                                 kRateKeepSourceTexts, kAnyCategorySet, embedded, text1.data(), text2.data(),
                                 text1.size());
      Check(found == 0 || found == 1);
      const auto* name = reinterpret_cast<const unsigned char*>(parameter);
      // A returned parameter name must point into the search-site section, including its end.
      if (name != nullptr) Check(name >= sites.Table().start && name + length <= sites.Table().end);
    }
    SQ_CategoriesDestroy(handle, &categories);
    SQ_AttributesDestroy(handle, &attributes);
    SQ_UrlDestroy(handle, &url);
  }
  // The sections and the index are freed when this run returns, so clearing these fields keeps the
  // shared handle from pointing into freed memory on the next run.
  database.urlIndex = {};
  for (auto& chunk : database.urlData) chunk = {};
  database.urlException = {};
  database.reputation = {};
  database.searchSite = {};
  database.mappedCategoryTables = nullptr;
  database.mappedCategoryTableCount = 0;
  return 0;
}
