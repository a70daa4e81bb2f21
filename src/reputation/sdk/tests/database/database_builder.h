// Fills a handle's database object as a loader would: a 44-byte header at its offsets, tables
// released through a free function that counts what it is given, category sets, a file.
// Tests of the lookups add their sections through Table().
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reputation/sdk/database/sq_database.h"

namespace sdktest {

// The header's fields; the bytes not named here stay 0.
struct DatabaseHeaderFields {
  std::uint32_t checksum = 0;
  std::uint32_t created = 0;
  std::uint32_t serial = 0;
  std::uint32_t flags = 0;
};

std::vector<unsigned char> DatabaseHeaderBytes(const DatabaseHeaderFields& fields);

// The free function the builder installs: frees with the C run time and counts each block.
class FreedBlocks {
 public:
  static void Free(void* block);
  // How often each block was given back since the last take.
  static std::map<const void*, int> Take();
};

// One text the URL sections know, as the lookups find it through the MD5 digest of the text.
// Flags beyond the four a URL record holds (or the search-site bit 0x1, or a path id) make
// the row an exception record.
struct UrlRow {
  std::string text;
  std::vector<std::uint32_t> categories;
  std::int8_t reputation = 0;
  std::uint16_t flags = 0;
  std::uint32_t pathId = 0;
  bool notRated = false;  // its category list starts with 1
};

inline UrlRow Row(std::string text, std::vector<std::uint32_t> categories, std::int8_t reputation = 0,
                  std::uint16_t flags = 0, std::uint32_t path_id = 0) {
  UrlRow row;
  row.text = std::move(text);
  row.categories = std::move(categories);
  row.reputation = reputation;
  row.flags = flags;
  row.pathId = path_id;
  return row;
}
inline UrlRow UnratedRow(std::string text, std::int8_t reputation, std::uint16_t flags = 0) {
  UrlRow row = Row(std::move(text), {}, reputation, flags);
  row.notRated = true;
  return row;
}

class DatabaseBuilder {
 public:
  // A header the object owns (load mode 1, allocated with malloc).
  DatabaseBuilder& Header(const DatabaseHeaderFields& fields);
  // A header the object does not own (load mode 4): the caller keeps the memory.
  DatabaseBuilder& BorrowedHeader(unsigned char* header);
  // A table holding a copy of the bytes (allocated with malloc, released by the free function).
  DatabaseBuilder& Table(sq_database_table sq_database::*table, const std::vector<unsigned char>& bytes);
  DatabaseBuilder& UrlDataChunk(int chunk, const std::vector<unsigned char>& bytes);
  // Category-set slots: a record with a data block for each true, a null slot for each false.
  DatabaseBuilder& CategorySets(const std::vector<bool>& slots);
  // The URL index, the 16 chunks of URL records, the exceptions with their base and the
  // reputations of the rows, and one category set (`width` slots a list) of their lists.
  DatabaseBuilder& UrlRows(const std::vector<UrlRow>& rows);
  DatabaseBuilder& CategorySet(std::uint32_t width, std::uint32_t id);
  // Search-site records: a site's text and the name of its search parameter.
  DatabaseBuilder& SearchSites(const std::vector<std::pair<std::string, std::string>>& sites);
  // The TLD list: the digests of the names.
  DatabaseBuilder& Tlds(const std::vector<std::string>& names);
  // Search-word records in the given order, each with a list of the category set.
  DatabaseBuilder& SearchWords(const std::vector<std::pair<std::string, std::vector<std::uint32_t>>>& words);
  DatabaseBuilder& Descriptor(int descriptor);
  DatabaseBuilder& Expiry(std::uint64_t seconds);

  // Puts everything into the handle's object under its write lock; the blocks it made, in
  // the order made.
  std::vector<const void*> Install(sq_handle* handle);

 private:
  unsigned char* header_ = nullptr;
  bool headerOwned_ = true;
  std::vector<std::pair<sq_database_table sq_database::*, std::vector<unsigned char>>> tables_;
  std::vector<std::pair<int, std::vector<unsigned char>>> chunks_;
  std::vector<bool> categorySets_;
  bool hasCategorySets_ = false;
  int descriptor_ = -1;
  std::uint64_t expiry_ = 0;
  DatabaseHeaderFields fields_;
  // The category lists the rows and words use, in list-number order.
  std::uint32_t AddCategoryList(const std::vector<std::uint32_t>& list);
  std::vector<std::vector<std::uint32_t>> categoryLists_;
  std::map<std::vector<std::uint32_t>, std::uint32_t> categoryListNumbers_;
  std::uint32_t categoryWidth_ = 8;
  std::uint32_t categorySetId_ = 0;
  std::uint32_t exceptionBase_ = 0;
  bool hasHeader_ = false;
};

}  // namespace sdktest
