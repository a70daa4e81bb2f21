/*
 * Manages the lifetime of the handle's database object. It is created with user count 1. Release
 * lowers the shared count under the write lock, and the last user unloads the database and deletes
 * the object. The loaded test only checks for a header, either under the caller's lock or under
 * the read lock.
 */
#include "reputation/sdk/database/sq_database.h"

#include <memory>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/api/sq_handle_record.h"

namespace sqsdk {

std::uint32_t DatabaseHeaderField(const unsigned char* header, std::size_t offset) noexcept {
  return drel::LoadLe32(header + offset);
}

}  // namespace sqsdk

bool sq_database_create(sq_database** out_database) noexcept { return drel::CreateLockedRecord(out_database); }

void sq_database_release(sq_handle* handle) noexcept {
  if (handle == nullptr || handle->database == nullptr) return;
  sq_database* database = handle->database;
  // The pointer is cleared first, so a handle that was not the last user no longer reaches the
  // object it gave up.
  handle->database = nullptr;
  {
    drel::WriteLockGuard guard(database->lock.get());
    if (database->userCount > 0) --database->userCount;
    if (database->userCount > 0) return;
    // The last user: the handle's traces still reach its log function while it unloads.
    handle->database = database;
    int unloaded = 0;
    sq_database_unload(handle, &unloaded);
    handle->database = nullptr;
  }
  // Deletion comes only after the guard's scope has closed, because the object owns the lock the
  // guard was holding.
  std::unique_ptr<sq_database> owned(database);
}

int sq_database_is_loaded(const sq_handle* handle) noexcept {
  return handle != nullptr && handle->database != nullptr && handle->database->header != nullptr ? 1 : 0;
}

int sq_database_is_loaded_locked(sq_handle* handle) noexcept {
  if (handle == nullptr || handle->database == nullptr) return 0;
  drel::ReadLockGuard guard(handle->database->lock.get());
  return sq_database_is_loaded(handle);
}
