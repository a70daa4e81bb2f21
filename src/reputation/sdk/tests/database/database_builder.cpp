/*
 * Builds the blocks a test puts into a handle's database object and installs them under the
 * object's write lock. The setters only record what to build. Install() mallocs a copy of each
 * header, table and chunk, points the object's members at those copies, and sets the object's free
 * function to FreedBlocks::Free. Free counts each block in a mutex-guarded map shared by all
 * threads until Take() moves the counts out. Install returns the blocks it made, in the order it
 * made them.
 */
#include "reputation/sdk/tests/database/database_builder.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/api/sq_handle_record.h"

namespace sdktest {
namespace {

// Function-local statics, so the lock and the counts exist before the first free from any thread.
std::mutex& FreedLock() {
  static std::mutex lock;
  return lock;
}

std::map<const void*, int>& FreedCounts() {
  static std::map<const void*, int> counts;
  return counts;
}

unsigned char* MallocCopy(const std::vector<unsigned char>& bytes) {
  // An empty vector still gets a 1-byte block, so an empty table has a block of its own for the
  // free function to count.
  auto* block = static_cast<unsigned char*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

// A table is a half-open range: end is start plus size, so a 0-byte table has its start equal to
// its end.
sq_database_table TableOf(unsigned char* block, std::size_t size) { return {block, block + size}; }

}  // namespace

std::vector<unsigned char> DatabaseHeaderBytes(const DatabaseHeaderFields& fields) {
  // The header starts all zero; only the four fields are written, each as a little-endian 32-bit
  // word at its offset.
  std::vector<unsigned char> bytes(sqsdk::kDatabaseHeaderSize, 0);
  drel::StoreLe32(bytes.data() + sqsdk::kHeaderChecksumOffset, fields.checksum);
  drel::StoreLe32(bytes.data() + sqsdk::kHeaderCreationTimeOffset, fields.created);
  drel::StoreLe32(bytes.data() + sqsdk::kHeaderSerialOffset, fields.serial);
  drel::StoreLe32(bytes.data() + sqsdk::kHeaderFlagsOffset, fields.flags);
  return bytes;
}

void FreedBlocks::Free(void* block) {
  {
    // Counting happens under the lock, and the lock is dropped before std::free, so the free
    // itself is not serialized.
    std::lock_guard guard(FreedLock());
    ++FreedCounts()[block];
  }
  std::free(block);
}

std::map<const void*, int> FreedBlocks::Take() {
  std::lock_guard guard(FreedLock());
  // Moving out of the shared map hands the caller every count recorded so far.
  return std::move(FreedCounts());
}

DatabaseBuilder& DatabaseBuilder::Header(const DatabaseHeaderFields& fields) {
  fields_ = fields;
  hasHeader_ = true;
  headerOwned_ = true;
  return *this;
}

DatabaseBuilder& DatabaseBuilder::BorrowedHeader(unsigned char* header) {
  header_ = header;
  hasHeader_ = true;
  // A borrowed header is never copied, so it does not appear among the blocks Install returns.
  headerOwned_ = false;
  return *this;
}

DatabaseBuilder& DatabaseBuilder::Table(sq_database_table sq_database::*table, const std::vector<unsigned char>& bytes) {
  tables_.emplace_back(table, bytes);
  return *this;
}

DatabaseBuilder& DatabaseBuilder::UrlDataChunk(int chunk, const std::vector<unsigned char>& bytes) {
  chunks_.emplace_back(chunk, bytes);
  return *this;
}

DatabaseBuilder& DatabaseBuilder::CategorySets(const std::vector<bool>& slots) {
  categorySets_ = slots;
  hasCategorySets_ = true;
  return *this;
}

DatabaseBuilder& DatabaseBuilder::Descriptor(int descriptor) {
  descriptor_ = descriptor;
  return *this;
}

DatabaseBuilder& DatabaseBuilder::Expiry(std::uint64_t seconds) {
  expiry_ = seconds;
  return *this;
}

std::vector<const void*> DatabaseBuilder::Install(sq_handle* handle) {
  std::vector<const void*> made;
  sq_database& database = *handle->database;
  drel::WriteLockGuard guard(database.lock.get());
  // The free function is set before any block is installed, so the object's free function is the
  // counter for every table and chunk made here.
  database.freeFunction = FreedBlocks::Free;
  if (hasHeader_) {
    if (headerOwned_) {
      // An owned header is a malloc copy of the encoded fields and is returned among the made
      // blocks.
      database.header = MallocCopy(DatabaseHeaderBytes(fields_));
      database.loadMode = sqsdk::kLoadModeOwned;
      made.push_back(database.header);
    } else {
      database.header = header_;
      database.loadMode = sqsdk::kLoadModeHeaderNotOwned;
    }
  }
  for (const auto& [table, bytes] : tables_) {
    unsigned char* block = MallocCopy(bytes);
    // table is a member pointer, so one loop fills whichever of the object's table members each
    // entry names.
    database.*table = TableOf(block, bytes.size());
    made.push_back(block);
  }
  for (const auto& [chunk, bytes] : chunks_) {
    unsigned char* block = MallocCopy(bytes);
    database.urlData[chunk] = TableOf(block, bytes.size());
    made.push_back(block);
  }
  // The packed category set is built only when lists were gathered and CategorySets() was not
  // called; explicit sets take its place.
  if (!categoryLists_.empty() && !hasCategorySets_) {
    // Each list is a row of categoryWidth_ slots of 4 bytes. Two lists at width 8 take 64 bytes,
    // with slot i of list n at (n * 8 + i) * 4. Short lists stay zero-padded, and longer ones are
    // cut at the width.
    std::vector<unsigned char> bytes(categoryLists_.size() * categoryWidth_ * 4, 0);
    for (std::size_t n = 0; n < categoryLists_.size(); ++n)
      for (std::size_t i = 0; i < categoryLists_[n].size() && i < categoryWidth_; ++i)
        std::memcpy(bytes.data() + (n * categoryWidth_ + i) * 4, &categoryLists_[n][i], 4);
    // A one-slot array holding the single record.
    auto** slots = static_cast<sq_mapped_category_table**>(std::calloc(1, sizeof(void*)));
    auto* record = static_cast<sq_mapped_category_table*>(std::calloc(1, sizeof(sq_mapped_category_table)));
    record->data = MallocCopy(bytes);
    record->width = categoryWidth_;
    record->id = categorySetId_;
    record->count = categoryLists_.size();
    slots[0] = record;
    database.mappedCategoryTables = slots;
    database.mappedCategoryTableCount = 1;
    made.insert(made.end(), {record, record->data, slots});
  }
  database.exceptionBase = exceptionBase_;
  if (hasCategorySets_) {
    // One extra zeroed slot past the last; the count set below leaves it out. Slots for false stay
    // null.
    auto** slots = static_cast<sq_mapped_category_table**>(std::calloc(categorySets_.size() + 1, sizeof(void*)));
    for (std::size_t i = 0; i < categorySets_.size(); ++i) {
      if (!categorySets_[i]) continue;
      auto* record = static_cast<sq_mapped_category_table*>(std::calloc(1, sizeof(sq_mapped_category_table)));
      // Each record carries a 4-byte block holding 1 at width 1, with its slot index as its id.
      record->data = MallocCopy({1, 0, 0, 0});
      record->width = 1;
      record->id = static_cast<std::uint32_t>(i);
      slots[i] = record;
      made.push_back(record);
      made.push_back(record->data);
    }
    database.mappedCategoryTables = slots;
    database.mappedCategoryTableCount = static_cast<std::uint32_t>(categorySets_.size());
    made.push_back(slots);
  }
  // Descriptor and expiry are copied every time, so their defaults -1 and 0 overwrite whatever the
  // object held.
  database.descriptor = descriptor_;
  database.expiryTime = expiry_;
  return made;
}

}  // namespace sdktest
