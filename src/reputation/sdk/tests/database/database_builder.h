// Fills a handle's database object as a loader would: a 44-byte header at its offsets, tables
// released through a free function that counts what it is given, category sets, a file.
// Tests of the lookups add their sections through Table().
#pragma once

#include <cstdint>
#include <map>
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
  bool hasHeader_ = false;
};

}  // namespace sdktest
