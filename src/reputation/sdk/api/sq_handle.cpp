/*
 * Creates and destroys SDK handles. SQ_HandleCreate builds the handle inside a unique_ptr, so
 * every early return frees it. It then fills the identity, database, lists, throttle, DNS and
 * download defaults, sets the magic and registers the handle before handing the pointer out.
 * SQ_HandleDestroy stops the network manager and sharing, waits for DNS lookups, releases modules,
 * lists and download locks, unregisters and then deletes. IsLiveHandle accepts a pointer only
 * between registration and unregistration.
 */
#include <memory>

#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/api/sq_client_id.h"
#include "reputation/sdk/api/sq_dns.h"
#include "reputation/sdk/database/sq_database.h"
#include "reputation/sdk/database/sq_download_state.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/sharing/sq_connsharing_servinteg.h"
#include "reputation/sdk/transport/sq_netmanager.h"
#include "reputation/sdk/transport/sq_pipe_settings.h"
#include "reputation/sdk/rating/sq_session.h"
#include "reputation/sdk/rating/sq_sqcache.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/url/sq_custom_sites.h"
#include "reputation/sdk/url/sq_url_patterns.h"

using namespace sqsdk;

namespace {

template <std::size_t N>
void CopyIntoField(char (&field)[N], const char* text) {
  // A null text leaves the zero-filled field empty; the copy is bounded by the field's size N.
  if (text != nullptr) Drel_StrNCpy(field, text, N);
}

void ResetTraceLevels(sq_handle& handle) {
  for (auto& level : handle.traceLevels) level.store(kDefaultTraceLevel, std::memory_order_relaxed);
}

}  // namespace

// The destructor runs on every failed create once the handle exists, so the database is let go on
// those paths as well.
sq_handle::~sq_handle() { sq_database_release(this); }

extern "C" {

int SQ_HandleCreate(sq_handle** out_handle, const char* serial, const char* client_id, const char* product_name,
                    const char* product_version) noexcept {
  // Cleared first so the caller sees null after any failure below.
  if (out_handle == nullptr) return SQ_ERROR;
  *out_handle = nullptr;
  auto handle = drel::MakeNoThrow<sq_handle>();
  if (!handle) return SQ_NOMEM;

  SqIdentity& identity = handle->identity;
  CopyIntoField(identity.serial, serial);
  // Without a caller's client id, one is generated into the handle.
  if (client_id != nullptr)
    CopyIntoField(identity.clientId, client_id);
  else
    sq_generate_client_id(handle.get());
  CopyIntoField(identity.productName, product_name);
  CopyIntoField(identity.productVersion, product_version);
  // From here each early return deletes the handle through the unique_ptr, running its destructor.
  if (!sq_database_create(&handle->database)) return SQ_NOMEM;

  if (!handle->lists.Create()) return SQ_NOMEM;
  if (sq_throttle_init(handle.get()) != 0 || !handle->statistics.lock.created() ||
      !handle->netmanager.sequenceLock.created())
    return SQ_ERROR;

  ResetTraceLevels(*handle);
  // The handle is the callback's context; the callback checks it is live on every call.
  handle->dns.Install(sq_default_dns_func, handle.get());
  handle->downloadFunction = sq_database_download_func_default;
  Drel_AddrClear(&handle->network.serverAddresses[0]);
  Drel_AddrClear(&handle->network.serverAddresses[1]);
  // Without its download state the downloads fail; without the process's result cache the
  // handle still works, its lookups then miss.
  sq_downloadthread_locks_init(handle.get());
  sq_sqcache_init(handle.get());
  // Without its rating modules too: the ratings then fail.
  sq_rating_modules_init(handle.get());

  sq_pipekey_init(&handle->network.pipeKey);
  // Set before registering, because IsLiveHandle requires both the registry entry and this magic.
  handle->magic = kHandleMagic;
  sq_netstats_reset(handle.get());
  // RegisterHandle fails only when memory is short; only the rating modules need undoing at this
  // point.
  if (!RegisterHandle(handle.get())) {
    sq_rating_modules_cleanup(handle.get());
    return SQ_ERROR;
  }
  // Both connection kinds start accessible, with no back-off.
  if (sq_netmanager_reset_connection_kinds(handle.get()) != 1 ||
      sq_connsharing_servinteg_on_handle_create(handle.get()) != 1) {
    // Unregistered first so no other call can take the handle while the rest is torn down.
    UnregisterHandle(handle.get());
    sq_rating_modules_cleanup(handle.get());
    sq_downloadthread_locks_destroy(handle.get());
    return SQ_ERROR;
  }
  *out_handle = handle.release();
  return SQ_OK;
}

int SQ_HandleDestroy(sq_handle** handle) noexcept {
  if (handle == nullptr || !IsLiveHandle(*handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(*handle, kAreaHandle, "args(%p)", static_cast<void*>(*handle));
  // The manager completes what it holds and the lookups finish, then the queue ends what is
  // left: callbacks still see a live handle.
  if (sq_netmanager_running(*handle)) sq_netmanager_stop(*handle);
  // Sharing stops before its record goes (the manager's end stops it too, unless it failed).
  sq_stop_sharing_if_service(*handle);
  sq_connsharing_servinteg_on_handle_destroy(*handle);
  (*handle)->dns.FinishLookups();
  sq_rating_modules_cleanup(*handle);
  sq_database_release(*handle);
  sq_custom_search_keywords_reset(*handle, kResetBoth);
  sq_custom_sites_reset(*handle, kResetBoth);
  sq_patterns_reset(*handle, kResetBoth);
  (*handle)->downloadFunction = nullptr;
  sq_downloadthread_locks_destroy(*handle);
  // From here IsLiveHandle refuses the pointer.
  UnregisterHandle(*handle);
  sq_pipekey_release(&(*handle)->network.pipeKey, kPipeKeyReleaseAll);
  std::unique_ptr<sq_handle> owned(*handle);
  *handle = nullptr;
  // The magic is zeroed before the unique_ptr deletes the handle at return.
  owned->magic = 0;
  return SQ_OK;
}

}  // extern "C"
