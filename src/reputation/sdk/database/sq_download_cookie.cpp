/*
 * Reads the list server's cookie from a response header and applies it to the download record.
 * _process_clinfo_cookie walks each "Set-Cookie:" line, and ProcessCookieLine checks the name and
 * takes the text between the first two quotes. ApplyCookieValue base64-decodes that text and XORs
 * it with info->key. _parse_message then splits the plain message at '|' and hands each
 * "name=value" pair to ApplyToken. Tokens write fields of sq_download_info, except disableTime,
 * which goes into the handle's download state under its progress lock.
 */
#include "reputation/sdk/database/sq_download_cookie.h"

#include <cstring>
#include <limits>
#include <string>

#include "reputation/sdk/base/drel_ascii.h"
#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/crypto/drel_base64.h"
#include "reputation/sdk/database/sq_download_coding.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/threads/drel_lock.h"

using namespace sqsdk;

namespace {

constexpr char kSetCookie[] = "Set-Cookie:";
constexpr std::size_t kSetCookieLength = sizeof kSetCookie - 1;
constexpr char kCookieName[] = "clinfo";

// A token's value: from after its '=' to its end.
struct TokenValue {
  // Neither end is terminated: end points at the '|' or terminator that closes the token, so
  // CopyValue, MessageLevel and SaturatedDecimal all stop at length().
  const char* start;
  const char* end;
  std::size_t length() const { return static_cast<std::size_t>(end - start); }
};

template <std::size_t N>
void CopyValue(char (&field)[N], TokenValue value) {
  // Truncates so a terminator still fits: a 100-byte value copied into a char[64] keeps 63 bytes.
  const std::size_t length = value.length() < N - 1 ? value.length() : N - 1;
  std::memcpy(field, value.start, length);
  field[length] = '\0';
}

std::uint32_t MessageLevel(TokenValue value) {
  const auto beginsWith = [&value](const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    // A case-insensitive prefix match: "ERROR" and "err" both give kMessageError, "Warning" gives
    // kMessageWarning, and anything else gives kMessageOther.
    return value.length() >= n && Drel_StrNICmp(value.start, prefix, n) == 0;
  };
  if (beginsWith("err")) return kMessageError;
  if (beginsWith("warn")) return kMessageWarning;
  return kMessageOther;
}

void SetDisableTime(sq_handle* handle, std::int32_t seconds) {
  // Nothing is stored without a handle or when its download state has not been created (created ==
  // 0).
  if (handle == nullptr || handle->download.created == 0) return;
  // The lock orders this write with OnStatus, which reads disableTimeSeconds under the same lock
  // to compute disabledUntil.
  drel::WriteLockGuard guard(&handle->download.progressLock);
  handle->download.disableTimeSeconds = static_cast<std::uint32_t>(seconds);
}

void ApplyToken(sq_handle* handle, const char* name, std::size_t nameLength, TokenValue value, sq_download_info* info) {
  static const char* const kNames[] = {"pSerialNumber", "msg",       "msgLevel",  "msgCode",
                                       "disableTime",   "usercount", "expiration"};
  std::size_t which = 0;
  while (which < std::size(kNames) && Drel_StrNICmp(name, kNames[which], nameLength) != 0) ++which;
  // Numbers are read only from the value's own bytes and saturate, so "usercount=99999999999"
  // stores 2147483647.
  const auto number = [&value] { return SaturatedDecimal(value.start, value.end); };
  switch (which) {
    case 0:
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Found pSerialNumber");
      // A serial that would not fit with its terminator in kDownloadTextSize is skipped whole
      // rather than truncated. The serial already in the record stays, since _parse_message does
      // not reset it.
      if (value.length() >= kDownloadTextSize) {
        SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Serial number too long (%d bytes)...skipping",
                 static_cast<int>(value.length() + 1));
        return;
      }
      CopyValue(info->serverSerial, value);
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Received serial number: '%s'", info->serverSerial);
      return;
    case 1:
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Found msg");
      CopyValue(info->serverMessage, value);
      return;
    case 2:
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Found msgLevel");
      info->messageLevel = MessageLevel(value);
      return;
    case 3:
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Found msgCode");
      info->messageCode = static_cast<std::uint32_t>(number());
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Received message code: %d",
               static_cast<int>(info->messageCode));
      return;
    case 4: {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Found disableTime");
      const std::int32_t seconds = number();
      SetDisableTime(handle, seconds);
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Received disable download for %d seconds", seconds);
      return;
    }
    case 5:
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Found usercount");
      info->userCount = static_cast<std::uint32_t>(number());
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Received user count: %d", static_cast<int>(info->userCount));
      return;
    case 6:
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Found expiration");
      CopyValue(info->expiration, value);
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Received expiration: '%s'", info->expiration);
      return;
    default:
      return;
  }
}

// What became of one cookie: applied, skipped (look at the next header line), or the
// processing of this response ends (memory is short, the text is no base64).
enum class CookieOutcome { kApplied, kNext, kStop };

// Decodes the quoted cookie text and applies its message.
CookieOutcome ApplyCookieValue(sq_handle* handle, const char* start, const char* end, sq_download_info* info) {
  const std::size_t length = static_cast<std::size_t>(end - start);
  std::string encoded;
  // The quoted text is copied so it is terminated for the decoder and the trace. If that copy
  // cannot be allocated, processing of the response ends.
  try {
    encoded.assign(start, length);
  } catch (...) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabaseDownload, "Failed to allocate %d bytes for encoded string",
             static_cast<int>(length + 1));
    return CookieOutcome::kStop;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "encoded cookie: '%s'", encoded.c_str());
  // Decoded base64 is shorter than its text, so length + 1 bytes hold it. The int32 bound keeps
  // the length passed to the decoder exact.
  const auto decoded = drel::MakeBytesNoThrow(length + 1);
  if (!decoded || length >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabaseDownload, "Failed to allocate %d bytes for decoded data",
             static_cast<int>(length + 1));
    return CookieOutcome::kStop;
  }
  std::int32_t count = 0;
  if (Drel_Base64Decode(encoded.c_str(), decoded.get(), static_cast<std::int32_t>(length + 1), &count) != 1) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabaseDownload, "Failed to decode encoded cookie: '%s'", encoded.c_str());
    return CookieOutcome::kStop;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Decoded %d bytes", count);
  // The count decoded bytes are XORed back with the client's key; sq_xor_bytes adds a terminator,
  // so the message can be parsed as a C string.
  const auto message = sq_xor_bytes(decoded.get(), info->key, static_cast<std::size_t>(count));
  // Only a memory failure here gives kNext, so the caller keeps looking at later Set-Cookie lines.
  if (!message) return CookieOutcome::kNext;
  _parse_message(handle, reinterpret_cast<const char*>(message.get()), info);
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Message: '%s'", info->serverMessage);
  return CookieOutcome::kApplied;
}

// One "Set-Cookie:" line from `found` to `lineEnd`.
CookieOutcome ProcessCookieLine(sq_handle* handle, const char* found, const char* lineEnd, sq_download_info* info) {
  // Blanks after the header name are skipped, so "Set-Cookie: clinfo=..." and
  // "Set-Cookie:clinfo=..." are read alike.
  const char* at = found + kSetCookieLength;
  while (at < lineEnd && (*at == ' ' || *at == '\t')) ++at;
  const auto* equals = static_cast<const char*>(std::memchr(at, '=', static_cast<std::size_t>(lineEnd - at)));
  if (equals == nullptr) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Unable to find '=' in cookie");
    return CookieOutcome::kNext;
  }
  const std::size_t nameLength = static_cast<std::size_t>(equals - at);
  // The name is compared with "clinfo" case-sensitively and may not be longer than it; any other
  // cookie leaves the caller to look at the next line.
  if (nameLength > sizeof kCookieName - 1 || std::strncmp(at, kCookieName, nameLength) != 0) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Not the clinfo cookie");
    return CookieOutcome::kNext;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Found the clinfo cookie");
  // The value is the text strictly between the first two quotes found from the '=' on. The search
  // runs on through the rest of the terminated header text.
  const char* first = std::strchr(equals, '"');
  if (first == nullptr) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Unable to find first '\"' character in cookie");
    return CookieOutcome::kNext;
  }
  const char* second = std::strchr(first + 1, '"');
  if (second == nullptr) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Unable to find second '\"' character in cookie");
    return CookieOutcome::kNext;
  }
  return ApplyCookieValue(handle, first + 1, second, info);
}

}  // namespace

namespace sqsdk {

std::int32_t SaturatedDecimal(const char* text, const char* end) noexcept {
  const char* at = text;
  while (at < end && drel::IsAsciiSpace(static_cast<unsigned char>(*at))) ++at;
  bool negative = false;
  // A sign is accepted only right after the white space; "-12" sets negative and leaves 12 to be
  // read.
  if (at < end && (*at == '+' || *at == '-')) negative = *at++ == '-';
  std::int64_t value = 0;
  // Accumulating in 64 bits and capping at 2^31 keeps value * 10 from overflowing while still
  // allowing the most negative int32. "-2147483648" returns INT32_MIN, and "2147483648" or any
  // larger number returns INT32_MAX.
  constexpr std::int64_t kLimit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
  for (; at < end && *at >= '0' && *at <= '9'; ++at) {
    value = value * 10 + (*at - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(value >= kLimit ? kLimit - 1 : value);
}

}  // namespace sqsdk

const char* _get_token(sq_handle*, const char* text, const char** out_end, char delimiter) noexcept {
  const char* end = text;
  while (*end != '\0' && *end != delimiter) ++end;
  if (out_end != nullptr) *out_end = end;
  return text;
}

void _parse_message(sq_handle* handle, const char* message, sq_download_info* info) noexcept {
  if (message == nullptr || info == nullptr) return;
  // These fields are reset first, so values from an earlier message do not survive a message that
  // lacks them; serverSerial is not reset.
  info->messageLevel = kMessageOther;
  info->messageCode = 0;
  info->userCount = 0;
  info->serverMessage[0] = '\0';
  info->expiration[0] = '\0';
  const char* at = message;
  while (*at != '\0') {
    const char* end = nullptr;
    const char* token = _get_token(handle, at, &end, '|');
    // Tokens without '=' are skipped. The name ends at the first '=', so the value may itself
    // contain '='.
    const auto* equals = static_cast<const char*>(std::memchr(token, '=', static_cast<std::size_t>(end - token)));
    if (equals != nullptr)
      ApplyToken(handle, token, static_cast<std::size_t>(equals - token), TokenValue{equals + 1, end}, info);
    // Steps past the '|' but never past the terminator. In "a=1||b=2" the empty token between the
    // two bars has no '=' and is skipped.
    at = *end == '\0' ? end : end + 1;
  }
}

void _process_clinfo_cookie(sq_handle* handle, const char* header_text, sq_download_info* info) noexcept {
  if (header_text == nullptr || info == nullptr) return;
  const char* at = header_text;
  const char* found = nullptr;
  // Each search starts after the previous line's \r\n, and the header name matches regardless of
  // case.
  while (Drel_StrIStr(at, kSetCookie, &found) == 1) {
    // A Set-Cookie line must end with \r\n; without one, no later header is examined.
    const char* lineEnd = std::strstr(found, "\r\n");
    if (lineEnd == nullptr) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "No end of line marker in cookie '%s'...skipping", found);
      return;
    }
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Found Set-Cookie header");
    // Stops at the first cookie that is applied or that returns kStop; only kNext moves on to a
    // later Set-Cookie line.
    if (ProcessCookieLine(handle, found, lineEnd, info) != CookieOutcome::kNext) return;
    at = lineEnd + 2;
  }
}
