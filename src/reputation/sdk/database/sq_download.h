// Downloading the reputation database from the vendor's list server: one HTTP/1.0 POST,
// directly or through an HTTP proxy, whose answer streams into a local file while the
// database's size and age limits hold. The request's fields travel in the client's key
// coding and the server answers with its "clinfo" cookie.
#pragma once

#include <cstdint>
#include <string>

#include "reputation/sdk/base/secret_bytes.h"
#include "reputation/sdk/net/drel_socket.h"
#include "reputation/sdk/api/sq_sdk.h"

namespace sqsdk {

inline constexpr std::size_t kDownloadTextSize = 80;
inline constexpr std::size_t kDownloadPathSize = 1024;
inline constexpr std::size_t kDownloadShortTextSize = 20;
inline constexpr std::size_t kServerMessageSize = 1024;

// The list server asked for when the record names none. Its vendor's host is not known
// here: a name that never resolves stands in until it is.
inline constexpr char kDefaultListServerHost[] = "updatelist.solvique.invalid";
inline constexpr std::uint16_t kDefaultListServerPort = 80;
inline constexpr char kDefaultListPath[] = "cgi-bin/updatelist";

// Request types besides an increment's number.
inline constexpr int kRequestSubscription = -4;
inline constexpr int kRequestInfo = -3;
inline constexpr int kRequestFull = -2;
inline constexpr int kRequestCurrent = -1;

// Download statuses.
enum DownloadStatus : std::uint32_t {
  kDownloadOk = 0,
  kDownloadLocalFailure = 1,
  kDownloadTimedOut = 2,
  kDownloadFileFailure = 3,
  kDownloadConnectFailed = 4,
  kDownloadLookupFailed = 5,
  kDownloadHttpStatus = 6,
  kDownloadCancelled = 7,
  kDownloadDisabled = 8,
  kDownloadTooLarge = 9,
  kDownloadTooOld = 10,
};

// Results of the download function.
inline constexpr int kDownloadComplete = 1;
inline constexpr int kDownloadRetryable = 0;
inline constexpr int kDownloadRefused = 255;
inline constexpr int kDownloadDisabledByServer = 254;
inline constexpr int kDownloadCancelledResult = 7;
inline constexpr int kDownloadNoConnection = -1;

// Message levels of the server's cookie.
inline constexpr std::uint32_t kMessageError = 3;
inline constexpr std::uint32_t kMessageWarning = 4;
inline constexpr std::uint32_t kMessageOther = 5;

// How long the download waits for the connection, for room to send and for each receive.
inline constexpr int kDownloadWaitMillis = 300000;
// Tests only: another wait (0 restores the usual one).
void SetDownloadWaitForTests(int milliseconds) noexcept;
int DownloadWaitMillis() noexcept;

class DownloadTarget;

}  // namespace sqsdk

// The request: filled by the caller, completed and updated by the download.
struct sq_download_info {
  sq_handle* handle = nullptr;
  char serverHost[sqsdk::kDownloadTextSize] = {};  // empty: the default list server
  std::uint16_t serverPort = 0;                    // 0: 80
  char proxyHost[sqsdk::kDownloadTextSize] = {};   // used with a proxy port other than 0
  std::uint16_t proxyPort = 0;
  char proxyUser[sqsdk::kDownloadTextSize] = {};  // not empty: Basic proxy credentials
  char proxyPassword[sqsdk::kDownloadTextSize] = {};
  char path[sqsdk::kDownloadPathSize] = {};         // empty: "cgi-bin/updatelist"
  char key[sqsdk::kDownloadTextSize] = {};          // empty: the handle's serial
  char serverSerial[sqsdk::kDownloadTextSize] = {};  // from the last cookie
  std::uint32_t databaseType = 0;                    // 1, 2 or 3
  char productType[sqsdk::kDownloadTextSize] = {};           // empty: the handle's product name
  char productVersion[sqsdk::kDownloadShortTextSize] = {};   // empty: the handle's product version
  char osName[sqsdk::kDownloadShortTextSize] = {};           // empty: the system's version name
  const char* distributesTo = nullptr;                       // the caller's, sent when not empty
  std::uint32_t userCount = 0;
  char expiration[sqsdk::kDownloadTextSize] = {};
  std::uint32_t downloadStatus = 0;
  std::uint32_t httpStatus = 0;
  char serverMessage[sqsdk::kServerMessageSize] = {};
  std::uint32_t messageLevel = sqsdk::kMessageOther;
  std::uint32_t messageCode = 0;
};

// The handle's download function.
using sq_database_download_func = int (*)(const char* local_file, int request_type, sq_download_info* info);

// Downloads what the request type asks for into `local_file` (request type -4 may go
// without one). The file is written beside the target and takes its place only once the
// download is complete; otherwise the target stays as it was. Results: 1 complete, 0 failed
// (may be retried), 255 refused or aborted, 254 disabled by the server, 7 cancelled, -1
// failed before a connection existed (and for a null record); the record says why.
int sq_database_download_func_default(const char* local_file, int request_type, sq_download_info* info) noexcept;

// Text that may carry the proxy's credentials: overwritten before its memory goes back.
using SecretText = std::basic_string<char, std::char_traits<char>, drel::WipingAllocator<char>>;

// The request's texts and where it goes.
struct sq_download_request {
  std::string host;
  std::uint16_t port = 0;
  std::string requestLine;  // the request line and the Host header
  SecretText headers;
  std::string content;
  SecretText proxyCredentials;  // the base64 text the headers carry, kept out of traces
};

// Builds the request for `info`: 1; 0 when a field cannot be added or a product text is
// missing; 255 for a database type other than 1, 2 and 3.
int _prepare_request(sq_handle* handle, std::uint32_t download_flags, std::uint32_t list_serial,
                     const char* local_file, sq_download_info* info, int request_type,
                     sq_download_request* out_request) noexcept;

// Sends the request line, the headers, the end of the headers and the content, each whole
// within the download's wait: 1, or 0.
int _send_request(sq_handle* handle, Drel_Socket socket, const sq_download_request& request) noexcept;

// Receives the answer into the open file (none: the content is only read), keeping the size
// limit (KiB) and the age limit (days; each 0xFFFFFFFF for none): the download's result,
// with the record's statuses set.
int _receive_response(sq_download_info* info, std::uint32_t greatest_age_days, std::uint32_t largest_size_kib,
                      Drel_Socket socket, const int* local_file, const char* local_file_path) noexcept;

namespace sqsdk {

// Receives the answer into the target's temporary file (no target: the content is only read)
// and puts the file in the target's place only when the download is complete; otherwise the
// temporary file is removed and the target stays as it was. The download's result.
int ReceiveIntoTarget(sq_download_info* info, std::uint32_t greatest_age_days, std::uint32_t largest_size_kib,
                      Drel_Socket socket, DownloadTarget* target, const char* local_file) noexcept;

}  // namespace sqsdk

// Finds "Content-Length: " (any case) in the received header text: 1 with the value, 0 when
// there is none, -1 when its value is not a number from 0 to 2,147,483,647.
int _get_content_length(const char* text, std::int32_t* out_length) noexcept;
