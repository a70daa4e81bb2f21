// Unloading the handle's database: every table goes back to whoever supplied it.
#include <cstdlib>
#include <cstring>

#include "reputation/sdk/base/drel_file.h"
#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/database/sq_database.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// Releases one table through the loader's free function, when the table is there.
void FreeTable(sq_handle* handle, sq_database& database, sq_database_table& table, const char* what) {
  // Absent tables are skipped, so a second unload or a partly loaded database frees nothing twice.
  if (table.start == nullptr) return;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "%s", what);
  // Without a loader free function the block is not released here, but the table is still cleared.
  if (database.freeFunction != nullptr) database.freeFunction(table.start);
  // With both pointers reset, later lookups and later unloads see the table as absent.
  table = {};
}

void FreeMappedCategoryTables(sq_handle* handle, sq_database& database) {
  if (database.mappedCategoryTables == nullptr) return;
  for (std::uint32_t i = 0; i < database.mappedCategoryTableCount; ++i) {
    // This is a reference to the array entry, so nulling it also clears the array's slot.
    sq_mapped_category_table*& slot = database.mappedCategoryTables[i];
    if (slot == nullptr) continue;
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "freeing mapped_category_table memory");
    std::free(slot->data);
    *slot = {};
    std::free(slot);
    slot = nullptr;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "freeing mapped_category_table memory array");
  std::free(database.mappedCategoryTables);
  database.mappedCategoryTables = nullptr;
  database.mappedCategoryTableCount = 0;
}

}  // namespace

void sq_database_unload(sq_handle* handle, int* out_flag) noexcept {
  if (handle == nullptr || handle->database == nullptr) return;
  sq_database& database = *handle->database;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "Attempting to free database for handle %p", static_cast<void*>(handle));
  // A reset expiry means no expiry time survives the database it belonged to.
  database.expiryTime = 0;
  FreeTable(handle, database, database.categoryList, "freeing category list table memory");
  FreeTable(handle, database, database.category, "freeing category table memory");
  FreeTable(handle, database, database.categoryMap, "freeing category map table memory");
  FreeTable(handle, database, database.urlIndex, "freeing url index table memory");
  FreeTable(handle, database, database.urlException, "freeing url exception table memory");
  FreeTable(handle, database, database.reputation, "freeing reputation table table memory");
  FreeTable(handle, database, database.searchSite, "freeing search site table memory");
  FreeTable(handle, database, database.keyword, "freeing keyword table memory");
  FreeMappedCategoryTables(handle, database);
  FreeTable(handle, database, database.tld, "freeing TLD table memory");
  // Each of the 16 chunks gets its own trace text. The 32-byte buffer holds the longest one,
  // "freeing URL data chunk 15".
  for (int chunk = 0; chunk < kUrlDataChunks; ++chunk) {
    char what[32];
    Drel_SNPrintf(what, sizeof what, "freeing URL data chunk %d", chunk);
    FreeTable(handle, database, database.urlData[chunk], what);
  }
  if (database.header != nullptr) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "freeing database header memory");
    // In mode 4 the header belongs to someone else, so only the pointer is dropped and the memory
    // is neither wiped nor freed.
    if (database.loadMode != kLoadModeHeaderNotOwned) {
      std::memset(database.header, 0, kDatabaseHeaderSize);
      std::free(database.header);
    }
    database.header = nullptr;
  }
  if (database.descriptor >= 0) {
    Drel_FileClose(&database.descriptor);
    // Resetting to -1 keeps a later unload from closing the descriptor again.
    database.descriptor = -1;
  }
  // The flag is set on every path that gets past the null checks, whether or not anything was
  // loaded.
  if (out_flag != nullptr) *out_flag = 1;
}
