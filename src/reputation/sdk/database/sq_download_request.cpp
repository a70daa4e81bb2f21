// Building the list server's request: the form of coded fields, the request line and the
// headers, directly or through an HTTP proxy.
#include <cstring>
#include <string>

#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/base/secret_bytes.h"
#include "reputation/sdk/base/drel_system.h"
#include "reputation/sdk/crypto/drel_base64.h"
#include "reputation/sdk/database/sq_download.h"
#include "reputation/sdk/database/sq_download_coding.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/threads/drel_lock.h"

using namespace sqsdk;

namespace {

// Holds a 32-bit value in decimal plus its terminator, and also the longest list mode word,
// "subscription" (12 letters).
constexpr std::size_t kNumberTextSize = 16;
constexpr std::size_t kVersionTextSize = 128;

// The listMode value of a request type, and the trace that announces the download.
void ListMode(sq_handle* handle, int type, const char* local_file, char (&mode)[kNumberTextSize]) {
  // A null file name is traced as empty text, so the %s never receives null.
  const char* file = local_file != nullptr ? local_file : "";
  switch (type) {
    case kRequestSubscription:
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Downloading subscription info");
      Drel_StrNCpy(mode, "subscription", sizeof mode);
      return;
    case kRequestInfo:
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Downloading info");
      Drel_StrNCpy(mode, "info", sizeof mode);
      return;
    case kRequestFull:
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Downloading full database and placing it in %s", file);
      Drel_StrNCpy(mode, "full", sizeof mode);
      return;
    case kRequestCurrent:
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Downloading current file and placing it in %s", file);
      Drel_StrNCpy(mode, "current", sizeof mode);
      return;
    default:
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Downloading increment %d and placing it in %s", type, file);
      Drel_SNPrintf(mode, sizeof mode, "%d", type);
      return;
  }
}

// The listType value, or null for a database type that does not exist.
const char* ListType(std::uint32_t type, std::uint32_t flags) {
  const bool second = (flags & kDownloadFlagSecondListNames) != 0;
  switch (type) {
    case 1: return "standard";
    case 2: return second ? "xls" : "xl";
    case 3: return second ? "sqs" : "sq";
    default: return nullptr;
  }
}

// A field of the form: the label and the value, or the named failure.
struct FormField {
  const char* label;
  const char* value;
  // Passed unchanged to _add_content_field together with the request's key.
  int coding;
  const char* failure;
};

// Appends each field in turn; false (after its failure trace) at the first that fails.
template <std::size_t N>
bool AppendFields(sq_handle* handle, std::string& content, const FormField (&fields)[N], const char* key) {
  for (const FormField& field : fields) {
    if (field.label == nullptr) continue;  // a field the request leaves out
    if (_add_content_field(&content, field.label, field.value, field.coding, key) != 1) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "%s", field.failure);
      return false;
    }
  }
  return true;
}

// The texts the handle supplies when the record leaves them empty.
struct RequestDefaults {
  char clientId[kDownloadIdSize] = {};
  char transactionId[kDownloadIdSize] = {};
  char version[kVersionTextSize] = {};
  char os[kDownloadShortTextSize] = {};
};

// Values in the record take precedence and the handle supplies the rest. Returns false when
// product type or version is empty in both places, when the SDK version cannot be read, or when a
// field fails to append.
bool BuildContent(sq_handle* handle, std::uint32_t list_serial, sq_download_info& info,
                  const char* list_type, const char* list_mode, std::string& content) {
  RequestDefaults defaults;
  // The ids are copied under the state's mutex. When none of the state's objects exist, both ids
  // stay empty.
  if (handle->download.created != 0) {
    drel::MutexGuard guard(&handle->download.mutex);
    Drel_StrNCpy(defaults.clientId, handle->download.clientId, sizeof defaults.clientId);
    Drel_StrNCpy(defaults.transactionId, handle->download.transactionId, sizeof defaults.transactionId);
  }
  const char* productType = info.productType[0] != '\0' ? info.productType : handle->identity.productName;
  if (productType[0] == '\0') {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabaseDownload, "No product type specified and no default in handle");
    return false;
  }
  const char* productVersion = info.productVersion[0] != '\0' ? info.productVersion : handle->identity.productVersion;
  if (productVersion[0] == '\0') {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabaseDownload, "No product version specified and no default in handle");
    return false;
  }
  // The SDK version text comes from the handle's info query into a bounded buffer. Failure there
  // ends the build.
  if (SQ_HandleInfoGet(handle, 8, defaults.version, sizeof defaults.version) != SQ_OK) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Failed to get SDK API version string");
    return false;
  }
  const char* os = info.osName;
  if (os[0] == '\0') {
    // Only when the record gives no OS name is the system's name read into the defaults.
    Drel_GetOSVersionName(defaults.os, sizeof defaults.os);
    os = defaults.os;
  }
  char listSerial[kNumberTextSize];
  // Decimal text, e.g. serial 1234 gives "1234". The user count below is formatted the same way.
  Drel_SNPrintf(listSerial, sizeof listSerial, "%u", list_serial);
  char userCount[kNumberTextSize];
  Drel_SNPrintf(userCount, sizeof userCount, "%u", info.userCount);
  // `distributesTo` may be null, and only a non-empty value adds its field.
  const bool distributes = info.distributesTo != nullptr && info.distributesTo[0] != '\0';
  // A null label drops a field: pSerialNumber without a server serial, distributesTo when empty,
  // and userCount when it is 0. downloadAPI is plain, serialNumber is base64 and every other field
  // is coded with the key.
  const FormField fields[] = {
      {"downloadAPI=", "1.1", kFieldPlain, "Failed to add downloadAPI to content"},
      {"&serialNumber=", info.key, kFieldBase64, "Failed to add serialNumber to content"},
      {info.serverSerial[0] != '\0' ? "&pSerialNumber=" : nullptr, info.serverSerial, kFieldKeyCoded,
       "Failed to add pSerialNumber to content"},
      {"&listVersion=", "4.0", kFieldKeyCoded, "Failed to add listVersion to content"},
      {"&listType=", list_type, kFieldKeyCoded, "Failed to add listType to content"},
      {"&listSerial=", listSerial, kFieldKeyCoded, "Failed to add listSerial to content"},
      {"&SDKVersion=", defaults.version, kFieldKeyCoded, "Failed to add SDKVersion to content"},
      {"&listMode=", list_mode, kFieldKeyCoded, "Failed to add listMode to content"},
      {"&clientID=", defaults.clientId, kFieldKeyCoded, "Failed to add clientID to content"},
      {"&transactionID=", defaults.transactionId, kFieldKeyCoded, "Failed to add transactionID to content"},
      {"&productType=", productType, kFieldKeyCoded, "Failed to add productType to content"},
      {"&productVersion=", productVersion, kFieldKeyCoded, "Failed to add productVersion to content"},
      {"&OS=", os, kFieldKeyCoded, "Failed to add OS to content"},
      {distributes ? "&distributesTo=" : nullptr, info.distributesTo, kFieldKeyCoded,
       "Failed to add distributesTo to content"},
      {info.userCount != 0 ? "&userCount=" : nullptr, userCount, kFieldKeyCoded, "Failed to add userCount to content"},
  };
  return AppendFields(handle, content, fields, info.key);
}

// "user:password" in base64; empty when it cannot be encoded.
SecretText BasicCredentials(const sq_download_info& info) {
  const std::size_t userLength = strnlen(info.proxyUser, sizeof info.proxyUser);
  const std::size_t passwordLength = strnlen(info.proxyPassword, sizeof info.proxyPassword);
  drel::SecretBytes pair(info.proxyUser, info.proxyUser + userLength);
  pair.push_back(':');
  pair.insert(pair.end(), info.proxyPassword, info.proxyPassword + passwordLength);
  // 4n/3 + 8 covers base64's 4 * ceil(n / 3) characters. Example: n = 10 gives 13 + 8 = 21 bytes,
  // where 16 are needed.
  SecretText encoded(4 * pair.size() / 3 + 8, '\0');
  const int written = Drel_Base64Encode(pair.data(), static_cast<std::int32_t>(pair.size()), encoded.data(),
                                        static_cast<std::int32_t>(encoded.size()));
  // A result of 0 or less leaves the text empty, which BuildTarget treats as failure.
  encoded.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return encoded;
}

// Host, port and path fall back to the defaults. Through a proxy the connection goes to the proxy
// and the request line names an absolute URL. Returns 1, or 0 when the proxy credentials cannot be
// encoded. It must run after the content is built, since it reads the content's size.
int BuildTarget(sq_handle* handle, sq_download_info& info, sq_download_request& request) {
  const char* host = info.serverHost[0] != '\0' ? info.serverHost : kDefaultListServerHost;
  const std::uint16_t port = info.serverPort != 0 ? info.serverPort : kDefaultListServerPort;
  const char* path = info.path[0] != '\0' ? info.path : kDefaultListPath;
  while (*path == '/') ++path;
  // A proxy is used only with both a port and a host. Either one alone means a direct connection.
  const bool viaProxy = info.proxyPort != 0 && info.proxyHost[0] != '\0';
  char portText[kNumberTextSize];
  Drel_SNPrintf(portText, sizeof portText, "%u", static_cast<unsigned>(port));
  if (viaProxy) {
    request.host = info.proxyHost;
    request.port = info.proxyPort;
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Downloading from %s:%d via proxy %s:%d", host, port,
             info.proxyHost, info.proxyPort);
    request.requestLine = std::string("POST http://") + host + ":" + portText + "/" + path + " HTTP/1.0\r\n";
  } else {
    request.host = host;
    request.port = port;
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Downloading from %s:%d with no proxy", host, port);
    request.requestLine = std::string("POST /") + path + " HTTP/1.0\r\n";
  }
  // The Host header is appended to the request line's text, so it goes out with that line. It
  // names the list server even when a proxy is used.
  request.requestLine.append("Host: ").append(host).append("\r\n");
  if (viaProxy && info.proxyUser[0] != '\0') {
    // The credentials are kept in the request so the sender can mask them in its traces.
    request.proxyCredentials = BasicCredentials(info);
    if (request.proxyCredentials.empty()) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Failed to add Proxy-Authorization header");
      return 0;
    }
    request.headers.append("Proxy-Authorization: Basic ").append(request.proxyCredentials).append("\r\n");
  }
  // With empty content no Content-Length header is sent.
  if (!request.content.empty())
    request.headers.append("Content-Length: ").append(std::to_string(request.content.size())).append("\r\n");
  return 1;
}

}  // namespace

// Resets the output, fills a missing key from the handle's serial, then builds the list mode, list
// type, content and target in turn. Returns 0 for a null argument or a failure, kDownloadRefused
// for an unknown database type, and otherwise BuildTarget's result.
int _prepare_request(sq_handle* handle, std::uint32_t download_flags, std::uint32_t list_serial,
                     const char* local_file, sq_download_info* info, int request_type,
                     sq_download_request* out_request) noexcept {
  if (handle == nullptr || info == nullptr || out_request == nullptr) return 0;
  try {
    *out_request = sq_download_request{};
    if (info->key[0] == '\0') {
      // The whole key array is cleared first, so the bytes past the copied serial are zero. The
      // caller's record keeps the filled key.
      std::memset(info->key, 0, sizeof info->key);
      Drel_StrNCpy(info->key, handle->identity.serial, sizeof info->key);
    }
    char listMode[kNumberTextSize];
    // The announcing trace is written before the database type is checked, so a refused request
    // still logs it.
    ListMode(handle, request_type, local_file, listMode);
    const char* listType = ListType(info->databaseType, download_flags);
    if (listType == nullptr) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabaseDownload, "Invalid database type (%d) requested",
               static_cast<int>(info->databaseType));
      return kDownloadRefused;
    }
    // The content must exist before BuildTarget, which sizes the Content-Length header from it.
    if (!BuildContent(handle, list_serial, *info, listType, listMode, out_request->content)) return 0;
    return BuildTarget(handle, *info, *out_request);
  } catch (...) {
    // Exceptions, such as a failed string allocation, become 0 so that none escape the noexcept
    // boundary.
    return 0;
  }
}
