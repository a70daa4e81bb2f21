// The age check of a download: the data's create date is read from its first bytes, after
// any signature blocks, and the data must not be older than the limit. Until the date is
// known the content is collected here, at most 1 MiB of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reputation/sdk/api/sq_sdk.h"

namespace sqsdk {

// The most content kept while the create date is unknown.
inline constexpr std::size_t kAgeBufferLimit = 1 << 20;

class DownloadAgeCheck {
 public:
  enum class Outcome { kPending, kPassed, kTooOld, kUndetermined, kNoMemory };

  // An age limit in days; kNoLimit means no check at all.
  explicit DownloadAgeCheck(std::uint32_t greatest_age_days) noexcept;

  bool pending() const { return pending_; }
  // Adds content bytes and checks again while the date is unknown: kPending while more data
  // is needed, kPassed once the data is young enough (nothing is collected from then on),
  // kTooOld, kUndetermined when 1 MiB did not tell the date, kNoMemory. Each finding is
  // traced through the handle.
  Outcome Add(sq_handle* handle, const unsigned char* bytes, std::size_t n) noexcept;

 private:
  Outcome Check(sq_handle* handle);

  bool pending_;
  std::uint64_t limitSeconds_ = 0;
  std::uint32_t limitDays_ = 0;
  std::vector<unsigned char> collected_;  // the content not yet skipped
};

}  // namespace sqsdk
