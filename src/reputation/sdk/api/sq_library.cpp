/*
 * Starts and ends process-wide services. Each step of SQ_Init records a flag only when it
 * succeeds, so SQ_Cleanup undoes exactly the steps that succeeded, in reverse order. A failed step
 * stops the chain and triggers that cleanup. TraceLock hands out the trace mutex only while its
 * flag is set.
 */
#include "reputation/sdk/api/sq_library.h"

#include <atomic>

#include "reputation/sdk/base/drel_mmap.h"
#include "reputation/sdk/api/sq_sdk.h"
#include "reputation/sdk/tls/drel_sslcompat.h"
#include "reputation/sdk/transport/sq_ipc_transport_lib.h"
#include "reputation/sdk/rating/sq_sqcache.h"

namespace sqsdk {
namespace {

struct Library {
  std::atomic<std::uint32_t> flags{0};
  Drel_Mutex traceLock;
};

Library& LibraryState() {
  static Library library;
  return library;
}

}  // namespace

std::uint32_t InitFlags() { return LibraryState().flags.load(std::memory_order_acquire); }

Drel_Mutex* TraceLock() { return (InitFlags() & kInitLogLock) != 0 ? &LibraryState().traceLock : nullptr; }

}  // namespace sqsdk

using namespace sqsdk;

extern "C" {

int SQ_Init(void) noexcept {
  auto& s = LibraryState();
  // Any set flag counts as started. Init calls are not counted, so one cleanup undoes every
  // earlier init.
  if (s.flags.load() != 0) return SQ_OK;
  const auto step = [&](bool ok, std::uint32_t flag) {
    if (ok) s.flags.fetch_or(flag);
    return ok;
  };
  // The && chain short-circuits: if the SSL step fails, the IPC step never runs and only the first
  // three flags are set.
  const bool started = step(Drel_MutexCreate(&s.traceLock) != 0, kInitLogLock) &&
                       step(Drel_MemTrackInit() != 0, kInitMemTrack) &&
                       step(Drel_MmapTrackInit() != 0, kInitMmapTrack) &&
                       step(Drel_SSLCOMPAT_Init(0) != 0, kInitSslCompat) &&
                       step(sq_ipc_transport_lib_init() != 0, kInitIpc | kInitSqCache);
  if (started) return SQ_OK;
  SQ_Cleanup();
  return SQ_ERROR;
}

int SQ_Cleanup(void) noexcept {
  auto& s = LibraryState();
  const std::uint32_t flags = s.flags.load();
  if (flags == 0) return SQ_OK;
  if ((flags & kInitSqCache) != 0) sq_sqcache_cleanup();
  if ((flags & kInitIpc) != 0) sq_ipc_transport_lib_cleanup();
  if ((flags & kInitSslCompat) != 0) Drel_SSLCOMPAT_Cleanup();
  if ((flags & kInitMmapTrack) != 0) Drel_MmapTrackCleanup();
  if ((flags & kInitMemTrack) != 0) Drel_MemTrackCleanup();
  // No record is produced once the flag is gone, so the lock can go after it.
  s.flags.store(0);
  // The mutex is destroyed after the flags are cleared, so TraceLock already returns null by then.
  if ((flags & kInitLogLock) != 0) Drel_MutexDestroy(&s.traceLock);
  return SQ_OK;
}

}  // extern "C"
