// Receiving the list server's answer: the header within the first receive buffer, then the
// content streamed into the file while the size and age limits hold.
#include <cstring>
#include <limits>

#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/database/sq_database.h"
#include "reputation/sdk/database/sq_download.h"
#include "reputation/sdk/database/sq_download_age.h"
#include "reputation/sdk/database/sq_download_cookie.h"
#include "reputation/sdk/database/sq_download_state.h"
#include "reputation/sdk/database/sq_download_target.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/threads/drel_lock.h"

using namespace sqsdk;

namespace {

// One byte past kLargestReceive is kept spare, so every receive can be terminated with '\0' for
// the string searches on the header.
constexpr std::size_t kReceiveBufferSize = 5120;
constexpr std::size_t kLargestReceive = kReceiveBufferSize - 1;
constexpr std::size_t kReasonSize = 40;
// The message code which, together with HTTP status 400, means the server disables downloads for
// the cookie's disableTime.
constexpr std::uint32_t kDisabledMessageCode = 370;
constexpr std::uint64_t kBytesPerKiB = 1024;

// One download's answer as it arrives.
class ResponseReader {
 public:
  // A size limit of kNoLimit turns the size checks off. Otherwise the limit is in KiB, so 512
  // becomes 524288 bytes.
  ResponseReader(sq_download_info* info, std::uint32_t greatestAgeDays, std::uint32_t largestSizeKiB,
                 Drel_Socket socket, const int* file, const char* path)
      : info_(info), handle_(info->handle), socket_(socket), file_(file), path_(path != nullptr ? path : ""),
        sizeLimited_(largestSizeKiB != kNoLimit),
        sizeLimit_(static_cast<std::uint64_t>(largestSizeKiB) * kBytesPerKiB),
        age_(greatestAgeDays) {}

  int Run();

 private:
  // Ends the download with a status and a result.
  int End(std::uint32_t status, int result) {
    info_->downloadStatus = status;
    return result;
  }
  // The pass's handling of the received bytes: a result to end with, or none to go on.
  static constexpr int kGoOn = std::numeric_limits<int>::min();
  int OnHeaderBytes(std::size_t got);
  int OnHeader(std::size_t headerLength);
  int OnStatus(int status, const char* afterCode);
  int OnContent(const unsigned char* bytes, std::size_t n);
  int OnAgeBytes(const unsigned char* bytes, std::size_t n);

  sq_download_info* info_;
  sq_handle* handle_;
  Drel_Socket socket_;
  const int* file_;
  const char* path_;
  const bool sizeLimited_;
  const std::uint64_t sizeLimit_;
  DownloadAgeCheck age_;
  std::unique_ptr<unsigned char[]> buffer_;
  // Until the header is complete, receives append at have_. After that, every receive starts again
  // at the buffer's start and have_ is read only once, in OnHeader.
  std::size_t have_ = 0;  // header bytes in the buffer
  bool headerFound_ = false;
  // Set only by a valid Content-Length header. Without one, the content ends when the server
  // closes the connection.
  bool lengthKnown_ = false;
  std::int64_t length_ = 0;
  std::int64_t received_ = 0;  // content bytes
};

int ResponseReader::Run() {
  buffer_ = drel::MakeBytesNoThrow(kReceiveBufferSize);
  if (!buffer_) {
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload, "Failed to allocate memory for receive buffer");
    return End(kDownloadLocalFailure, kDownloadRetryable);
  }
  for (;;) {
    // Cancellation is checked before every wait, so it takes effect after at most one more wait
    // and receive.
    if (sq_download_cancel_requested(handle_)) return End(kDownloadCancelled, kDownloadCancelledResult);
    if (lengthKnown_) {
      // With a known length, the loop ends as soon as that many content bytes have arrived,
      // without waiting for the server to close.
      if (received_ >= length_) {
        SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload, "Received %lld bytes of %lld, closing connection",
                 static_cast<long long>(received_), static_cast<long long>(length_));
        return kDownloadComplete;
      }
      // Progress is reported only for a known length, as received_ out of length_, with both cast
      // to 32 bits.
      if (headerFound_)
        sq_download_progress_set_substep(handle_, static_cast<std::uint32_t>(received_),
                                         static_cast<std::uint32_t>(length_));
    }
    // Any wait that ends without readable data counts as a timeout, which can be retried.
    if (Drel_SocketSelect(socket_, 1, 0, DownloadWaitMillis()) != DREL_SOCKET_WAIT_READABLE) {
      SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload, "Download timed out waiting for response");
      return End(kDownloadTimedOut, kDownloadRetryable);
    }
    // Before the header is complete, reads fill the space after have_; afterwards each read reuses
    // the whole buffer. A read never asks past the announced length: with 100 bytes left, at most
    // 100 are requested.
    std::size_t room = headerFound_ ? kLargestReceive : kLargestReceive - have_;
    if (lengthKnown_ && static_cast<std::uint64_t>(length_ - received_) < room)
      room = static_cast<std::size_t>(length_ - received_);
    unsigned char* into = headerFound_ ? buffer_.get() : buffer_.get() + have_;
    const int got = Drel_SocketRecv(socket_, into, static_cast<int>(room));
    if (got < 0) {
      SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload,
               "Download received an error while reading  from its socket: %d", Drel_SocketLastError());
      return End(kDownloadLocalFailure, kDownloadRetryable);
    }
    // got is at most room, which is at most kLargestReceive, so the terminator always fits in the
    // buffer.
    into[got] = '\0';
    // A close is normal only after the header, and only when no length was announced or all
    // announced bytes arrived.
    if (got == 0) {
      if (!headerFound_) {
        SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload,
                 "Download socket was closed before the entire response header was received");
        return End(kDownloadTimedOut, kDownloadRetryable);
      }
      if (!lengthKnown_ || received_ >= length_) {
        SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload, "Download socket has been closed");
        return kDownloadComplete;
      }
      SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload,
               "Download socket was closed before all data could be received (%lld of %lld bytes were received)",
               static_cast<long long>(received_), static_cast<long long>(length_));
      return End(kDownloadTimedOut, kDownloadRetryable);
    }
    const int outcome = headerFound_ ? OnContent(buffer_.get(), static_cast<std::size_t>(got))
                                     : OnHeaderBytes(static_cast<std::size_t>(got));
    if (outcome != kGoOn) return outcome;
  }
}

int ResponseReader::OnHeaderBytes(std::size_t got) {
  have_ += got;
  const char* text = reinterpret_cast<const char*>(buffer_.get());
  // The blank line \r\n\r\n ends the header; the length passed on includes those four bytes.
  const char* end = std::strstr(text, "\r\n\r\n");
  if (end != nullptr) return OnHeader(static_cast<std::size_t>(end - text) + 4);
  // A strlen shorter than have_ means a zero byte arrived before the header's end.
  if (have_ >= kLargestReceive || std::strlen(text) < have_) {
    // The header must be text and arrive within the first buffer.
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload,
             "Download response header is not complete text within its first %u bytes", static_cast<unsigned>(have_));
    return End(kDownloadLocalFailure, kDownloadRetryable);
  }
  return kGoOn;
}

int ResponseReader::OnHeader(std::size_t headerLength) {
  headerFound_ = true;
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload, "The header is %d bytes long", static_cast<int>(headerLength));
  char* text = reinterpret_cast<char*>(buffer_.get());
  // The cookie and the length are looked for in the header alone, never in content bytes.
  const unsigned char firstContentByte = buffer_[headerLength];
  // The byte this terminator overwrites was saved just above and is put back before OnContent sees
  // the content.
  text[headerLength] = '\0';
  _process_clinfo_cookie(handle_, text, info_);
  const char* lineEnd = std::strchr(text, '\r');
  const char* space = std::strchr(text, ' ');
  // The status code follows the first space, which must lie on the first line; "HTTP/1.1 200
  // OK\r\n" gives 200.
  if (space == nullptr || (lineEnd != nullptr && space > lineEnd)) {
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload,
             "Failed to parse response status line.  Unable to locate status code.");
    return End(kDownloadTimedOut, kDownloadRetryable);
  }
  const char* digits = space + 1;
  while (*digits == ' ') ++digits;
  if (*digits < '0' || *digits > '9') {
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload, "Failed to extract status code from response status line.");
    return End(kDownloadLocalFailure, kDownloadRetryable);
  }
  const char* afterCode = digits;
  while (*afterCode >= '0' && *afterCode <= '9') ++afterCode;
  const int status = SaturatedDecimal(digits, afterCode);
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload, "Reponse status is: %d", status);
  info_->httpStatus = static_cast<std::uint32_t>(status);
  // Any status other than 200 ends the download through OnStatus. The cookie has already been
  // applied by then, so its message code is available there.
  if (status != 200) return OnStatus(status, afterCode);

  std::int32_t length = 0;
  const int found = _get_content_length(text, &length);
  if (found < 0) {
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload, "Download response has an invalid Content-Length");
    return End(kDownloadLocalFailure, kDownloadRetryable);
  }
  // found is 0 when the header has no Content-Length and 1 when it has a valid one.
  lengthKnown_ = found == 1;
  length_ = length;
  // A known length above the limit is refused before any content is written. With a 512 KiB limit
  // (524288 bytes), a Content-Length of 600000 is refused.
  if (lengthKnown_ && sizeLimited_ && sizeLimit_ < static_cast<std::uint64_t>(length_)) {
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload,
             "Size of requested download (%d bytes) exceeds database security maximum (%llu bytes), download aborted.",
             length, static_cast<unsigned long long>(sizeLimit_));
    return End(kDownloadTooLarge, kDownloadRefused);
  }
  buffer_[headerLength] = firstContentByte;
  // Content that came with the header counts as received, but never past the announced length.
  std::size_t content = have_ - headerLength;
  if (lengthKnown_ && static_cast<std::uint64_t>(length_) < content) content = static_cast<std::size_t>(length_);
  // When only the header is in the buffer, nothing is written and the next receive continues.
  return content == 0 ? kGoOn : OnContent(buffer_.get() + headerLength, content);
}

int ResponseReader::OnStatus(int status, const char* afterCode) {
  while (*afterCode == ' ') ++afterCode;
  char reason[kReasonSize];
  Drel_StrNCpy(reason, afterCode, sizeof reason);
  reason[std::strcspn(reason, "\r")] = '\0';
  info_->downloadStatus = kDownloadHttpStatus;
  // messageCode 370 comes from the cookie parsed in OnHeader. With status 400, downloads are
  // disabled until now plus the cookie's disableTime; 600 seconds means ten minutes from now.
  if (status == 400 && info_->messageCode == kDisabledMessageCode) {
    Drel_TimeVal now{};
    Drel_GetTimeOfDay(&now, nullptr);
    std::int32_t seconds = 0;
    // Without a valid handle whose download state has been created, seconds stays 0 and nothing is
    // stored, yet the result still reports disabled.
    if (ValidHandle(handle_) && handle_->download.created != 0) {
      sq_download_state& state = handle_->download;
      drel::WriteLockGuard guard(&state.progressLock);
      seconds = static_cast<std::int32_t>(state.disableTimeSeconds);
      state.disabledUntil = now;
      Drel_TimeAddMicros(&state.disabledUntil, static_cast<std::int64_t>(seconds) * 1000000);
    }
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload, "Downloads disabled for %d  seconds", seconds);
    return End(kDownloadDisabled, kDownloadDisabledByServer);
  }
  // 408, 500, 502, 503 and 504 give a retryable result, and every other status is refused. Both
  // paths leave downloadStatus at kDownloadHttpStatus.
  switch (status) {
    case 408:
    case 500:
    case 502:
    case 503:
    case 504:
      SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload, "Response status was %d (%s) instead of 200", status, reason);
      return kDownloadRetryable;
    default:
      SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaDatabaseDownload, "Response status was %d (%s) instead of 200", status,
               reason);
      return kDownloadRefused;
  }
}

int ResponseReader::OnContent(const unsigned char* bytes, std::size_t n) {
  received_ += static_cast<std::int64_t>(n);
  // A known length was already checked against the limit in OnHeader. Without one, the running
  // total is checked on every receive, so the download stops on the read that crosses the limit.
  if (!lengthKnown_ && sizeLimited_ && sizeLimit_ < static_cast<std::uint64_t>(received_)) {
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload,
             "Amount of data downloaded (%lld bytes) exceeds database security maximum (%llu bytes), download aborted.",
             static_cast<long long>(received_), static_cast<unsigned long long>(sizeLimit_));
    return End(kDownloadTooLarge, kDownloadRefused);
  }
  // Without a file the content is only counted and age-checked. With one, the bytes are written
  // before they reach the age check.
  if (file_ != nullptr && !WriteWhole(*file_, bytes, n)) {
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload, "Failed to write %d bytes to local file '%s'",
             static_cast<int>(n), path_);
    return End(kDownloadFileFailure, kDownloadRetryable);
  }
  // Once the age check is no longer pending, its collected bytes are no longer added to, and
  // content only goes to the file.
  return age_.pending() ? OnAgeBytes(bytes, n) : kGoOn;
}

int ResponseReader::OnAgeBytes(const unsigned char* bytes, std::size_t n) {
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload, "Age checking enabled, but not checked yet, appending data.");
  // Every other outcome, kTooOld or kUndetermined, refuses the download as too old.
  switch (age_.Add(handle_, bytes, n)) {
    case DownloadAgeCheck::Outcome::kPending:
    case DownloadAgeCheck::Outcome::kPassed:
      return kGoOn;
    case DownloadAgeCheck::Outcome::kNoMemory:
      SQ_TRACE(handle_, SQ_LOG_INFO, kAreaDatabaseDownload, "Failed to allocate memory for content buffer");
      return End(kDownloadLocalFailure, kDownloadRetryable);
    default:
      return End(kDownloadTooOld, kDownloadRefused);
  }
}

}  // namespace

int _receive_response(sq_download_info* info, std::uint32_t greatest_age_days, std::uint32_t largest_size_kib,
                      Drel_Socket socket, const int* local_file, const char* local_file_path) noexcept {
  // Without a record there is nowhere to store a status, so a separate result is returned.
  if (info == nullptr) return kDownloadNoConnection;
  // Any exception thrown while reading becomes a retryable local failure.
  try {
    ResponseReader reader(info, greatest_age_days, largest_size_kib, socket, local_file, local_file_path);
    return reader.Run();
  } catch (...) {
    info->downloadStatus = kDownloadLocalFailure;
    return kDownloadRetryable;
  }
}

// Returns 0 when the text has no "Content-Length: ", -1 when the value is not a decimal that fits
// int32 followed only by blanks and the line end, and 1 with the value stored otherwise.
// "Content-Length: 2048\r\n" stores 2048.
int _get_content_length(const char* text, std::int32_t* out_length) noexcept {
  if (text == nullptr || out_length == nullptr) return 0;
  const char* found = nullptr;
  // The search ignores case but requires the space after the colon.
  if (Drel_StrIStr(text, "Content-Length: ", &found) != 1) return 0;
  const char* at = found + std::strlen("Content-Length: ");
  while (*at == ' ' || *at == '\t') ++at;
  const char* digits = at;
  std::int64_t value = 0;
  for (; *at >= '0' && *at <= '9'; ++at) {
    value = value * 10 + (*at - '0');
    // Stops at the first digit that pushes the value past INT32_MAX, so "99999999999" gives -1
    // instead of overflowing.
    if (value > std::numeric_limits<std::int32_t>::max()) return -1;
  }
  if (at == digits) return -1;
  while (*at == ' ' || *at == '\t') ++at;
  // Only blanks may follow the digits before the line end; "12abc" is rejected.
  if (*at != '\r' && *at != '\n' && *at != '\0') return -1;
  *out_length = static_cast<std::int32_t>(value);
  return 1;
}
