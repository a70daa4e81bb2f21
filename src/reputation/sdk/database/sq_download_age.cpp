/*
 * Checks a download's creation date against a greatest age in days while its bytes arrive. A check
 * built with 0xFFFFFFFF is off and passes everything. Otherwise each received piece goes to Add,
 * which collects bytes, drops leading signature blocks, identifies a full or update database by
 * its four-byte magic and compares now minus the create date with the limit. Once any outcome
 * other than pending is reached, collecting stops and every later Add passes.
 */
#include "reputation/sdk/database/sq_download_age.h"

#include <cstring>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/database/sq_database.h"
#include "reputation/sdk/database/sq_sigblock.h"
#include "reputation/sdk/api/sq_trace.h"

namespace sqsdk {
namespace {

// Example: a 30-day limit becomes 2,592,000 seconds.
constexpr std::uint64_t kSecondsPerAgeDay = 86400;
// At least five bytes must be collected before the four-byte magic is compared.
constexpr std::size_t kMagicCheckBytes = 5;

// The kinds of downloaded data that carry a create date.
struct DatedKind {
  unsigned char magic[4];
  // The check stays pending until this many bytes are collected, even though the date ends
  // earlier.
  std::size_t needed;      // bytes before the date can be read
  std::size_t dateOffset;
  const char* found;
};

constexpr DatedKind kFullDatabase = {{'4', 'V', 'R', 'Z'}, 45, 16, "Download is a full db"};
constexpr DatedKind kUpdateDatabase = {{'4', 'U', 'R', 'Z'}, 61, 12, "Download is an update db"};

}  // namespace

DownloadAgeCheck::DownloadAgeCheck(std::uint32_t greatest_age_days) noexcept
    : pending_(greatest_age_days != kNoLimit),
      limitSeconds_(static_cast<std::uint64_t>(greatest_age_days) * kSecondsPerAgeDay),
      limitDays_(greatest_age_days) {}

DownloadAgeCheck::Outcome DownloadAgeCheck::Add(sq_handle* handle, const unsigned char* bytes, std::size_t n) noexcept {
  if (!pending_) return Outcome::kPassed;
  try {
    // A failed append ends the check as out of memory rather than letting the exception leave this
    // noexcept method.
    collected_.insert(collected_.end(), bytes, bytes + n);
  } catch (...) {
    return Outcome::kNoMemory;
  }
  const Outcome outcome = Check(handle);
  // Data whose age is still unknown after kAgeBufferLimit bytes ends the download instead of
  // buffering without end.
  if (outcome == Outcome::kPending && collected_.size() >= kAgeBufferLimit) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabaseDownload,
             "Age of data downloaded could not be determined within its first %u bytes, download aborted.",
             static_cast<unsigned>(collected_.size()));
    pending_ = false;
    return Outcome::kUndetermined;
  }
  if (outcome != Outcome::kPending) {
    pending_ = false;
    // Swapping with an empty vector gives back the buffer's memory, not just its contents.
    std::vector<unsigned char>().swap(collected_);
  }
  return outcome;
}

DownloadAgeCheck::Outcome DownloadAgeCheck::Check(sq_handle* handle) {
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Age checking enabled, but not checked yet, checking content.");
  std::int64_t block;
  // Each positive result is the length of a leading signature block to drop before checking again.
  // A negative result keeps the check pending until more bytes arrive.
  while ((block = _check_sigblock_buffer(handle, collected_.data(), static_cast<std::int64_t>(collected_.size()))) > 0) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Sig block found, skipping over it..");
    collected_.erase(collected_.begin(), collected_.begin() + block);
  }
  if (block < 0 || collected_.size() < kMagicCheckBytes) return Outcome::kPending;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Checking magic");
  const DatedKind* kind = nullptr;
  for (const DatedKind* candidate : {&kFullDatabase, &kUpdateDatabase})
    if (std::memcmp(collected_.data(), candidate->magic, sizeof candidate->magic) == 0) kind = candidate;
  std::uint32_t age = 0;
  if (kind != nullptr) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "%s", kind->found);
    if (collected_.size() < kind->needed) return Outcome::kPending;
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Grabbing create date");
    const std::uint32_t created = drel::LoadLe32(collected_.data() + kind->dateOffset);
    if (kind == &kFullDatabase)
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "create date = %d", static_cast<int>(created));
    // A zero create date keeps the check pending, so it ends only when the buffer limit is
    // reached.
    if (created == 0) return Outcome::kPending;
    Drel_TimeVal now{};
    Drel_GetTimeOfDay(&now, nullptr);
    // Example: now 1,000,000 and created 900,000 give an age of 100,000 seconds, which passes a
    // 2-day limit of 172,800.
    age = now.seconds - created;
  } else {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Download is unknown, current file or other");
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Got create date, checking age");
  // Only an age strictly greater than the limit fails; an age equal to it passes.
  if (age > limitSeconds_) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload,
             "Age of data downloaded (%d seconds) exceeds database security maximum (%llu seconds (%u days)), "
             "download aborted.",
             static_cast<int>(age), static_cast<unsigned long long>(limitSeconds_), limitDays_);
    return Outcome::kTooOld;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload,
           "Age of data downloaded (%d seconds) does not exceed database security maximum (%llu seconds( %u days)), "
           "download continuing.",
           static_cast<int>(age), static_cast<unsigned long long>(limitSeconds_), limitDays_);
  return Outcome::kPassed;
}

}  // namespace sqsdk
