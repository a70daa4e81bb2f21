// Sending the list server's request: every piece whole, each wait for room bounded.
#include <string_view>

#include "reputation/sdk/database/sq_download.h"
#include "reputation/sdk/net/drel_socket_errors.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// Stands in for each occurrence of the credentials in traced headers.
constexpr std::string_view kCredentialsMask = "****";

// Sends all the bytes, waiting for room at most the download's wait each time: false when a
// send fails or sends nothing, or no room comes.
bool SendWhole(Drel_Socket socket, const char* bytes, std::size_t length) {
  while (length > 0) {
    const int piece = length > 0x10000 ? 0x10000 : static_cast<int>(length);
    const int sent = Drel_SocketSend(socket, bytes, piece);
    if (sent > 0) {
      bytes += sent;
      length -= static_cast<std::size_t>(sent);
      continue;
    }
    // Only a would-block error waits for room, and only within the download's wait time. Any other
    // error, a send of 0 bytes or a wait without room ends with false.
    if (sent < 0 && Drel_SocketLastError() == drel::kSocketWouldBlock &&
        Drel_SocketSelect(socket, 0, 1, DownloadWaitMillis()) == DREL_SOCKET_WAIT_WRITABLE)
      continue;
    return false;
  }
  return true;
}

// The headers as a trace shows them: the proxy's credentials replaced by "****".
std::string HeadersForTrace(const sq_download_request& request) {
  std::string shown(request.headers.data(), request.headers.size());
  if (request.proxyCredentials.empty()) return shown;
  const std::string_view secret(request.proxyCredentials.data(), request.proxyCredentials.size());
  // The next search starts after the inserted mask, so the mask is not examined again. Empty
  // credentials return the headers unchanged.
  for (std::size_t at = shown.find(secret); at != std::string::npos; at = shown.find(secret, at + kCredentialsMask.size()))
    shown.replace(at, secret.size(), kCredentialsMask);
  return shown;
}

}  // namespace

// Sends the request line (which carries the Host header), the headers, the blank line and the
// content, in that order. Any failed piece returns 0, and the pieces before it may already have
// been sent.
int _send_request(sq_handle* handle, Drel_Socket socket, const sq_download_request& request) noexcept {
  try {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Sending request line: %s", request.requestLine.c_str());
    if (!SendWhole(socket, request.requestLine.data(), request.requestLine.size())) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Failed to send request line (%s): error %d",
               request.requestLine.c_str(), Drel_SocketLastError());
      return 0;
    }
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Sending headers: %s", HeadersForTrace(request).c_str());
    if (!SendWhole(socket, request.headers.data(), request.headers.size())) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Failed to send headers (%s): error %d",
               HeadersForTrace(request).c_str(), Drel_SocketLastError());
      return 0;
    }
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Sending end of headers marker (\\r\\n)");
    // Every header line already ends in CRLF, so this single CRLF produces the blank line that
    // ends the headers.
    if (!SendWhole(socket, "\r\n", 2)) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Failed to send end of headers marker (\\r\\n)");
      return 0;
    }
    if (!request.content.empty()) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Sending content (%s)\n", request.content.c_str());
      if (!SendWhole(socket, request.content.data(), request.content.size())) {
        SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Failed to send content: error %d", Drel_SocketLastError());
        return 0;
      }
    }
    return 1;
  } catch (...) {
    return 0;
  }
}
