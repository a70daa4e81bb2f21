// One database download: the request built from the handle's facts and the record, one
// connection to the list server (or its proxy), the answer into a temporary file beside
// the target that replaces it only when the download is complete.
#include "reputation/sdk/database/sq_download.h"

#include <atomic>

#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/database/sq_database.h"
#include "reputation/sdk/database/sq_download_target.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/net/drel_socket_errors.h"
#include "reputation/sdk/threads/drel_lock.h"
#include "reputation/sdk/transport/sq_net_resolve.h"

using namespace sqsdk;

namespace {

// Wait override set by tests, where 0 or less means the usual wait. It is atomic because a test
// may set it while downloads read it.
std::atomic<int> downloadWaitForTests{0};

// What the download reads from the handle's database object.
struct DatabaseFacts {
  // These defaults apply when the handle has no database object: the second names flag, no age
  // limit and no size limit.
  std::uint32_t flags = kDownloadFlagSecondListNames;
  std::uint32_t greatestAgeDays = kNoLimit;
  std::uint32_t largestSizeKiB = kNoLimit;
  std::uint32_t listSerial = 0;
};

DatabaseFacts ReadDatabaseFacts(sq_handle* handle) {
  DatabaseFacts facts;
  sq_database* database = handle->database;
  if (database == nullptr) return facts;
  drel::ReadLockGuard guard(database->lock.get());
  facts.flags = database->downloadFlags;
  facts.greatestAgeDays = database->greatestAgeDays;
  facts.largestSizeKiB = database->largestSizeKiB;
  // The list serial stays 0 while no database is loaded.
  if (database->header != nullptr) facts.listSerial = DatabaseHeaderField(database->header, kHeaderSerialOffset);
  return facts;
}

// Records the ids this request carries: the handle's client id and the time in seconds.
void StampRequestIds(sq_handle* handle) {
  Drel_TimeVal now{};
  Drel_GetTimeOfDay(&now, nullptr);
  sq_download_state& state = handle->download;
  // The time is read first. When the state is not marked created, nothing is recorded and its
  // mutex is left alone.
  if (state.created == 0) return;
  drel::MutexGuard guard(&state.mutex);
  Drel_StrNCpy(state.clientId, handle->identity.clientId, sizeof state.clientId);
  // The transaction id is the current time in whole seconds, written in decimal.
  Drel_SNPrintf(state.transactionId, sizeof state.transactionId, "%u", now.seconds);
}

// The sockets module and the connection of one download, closed however it ends.
class DownloadConnection {
 public:
  // The destructor runs on every return path of RunDownload, so no early failure leaks the socket
  // or the module initialisation.
  ~DownloadConnection() {
    if (Drel_SocketIsValid(&socket_)) {
      // A complete answer was read to its end; otherwise nothing more is wanted from the peer.
      if (orderly_)
        Drel_SocketClose(&socket_);
      else
        Drel_SocketCloseHandle(&socket_);
    }
    if (started_) Drel_SocketCleanup();
  }
  // started_ is true only when initialisation returned 1, so cleanup only balances a successful
  // start.
  bool Start() { return started_ = Drel_SocketInit() == 1; }
  Drel_Socket* slot() { return &socket_; }
  void CloseInOrder() { orderly_ = true; }

 private:
  bool started_ = false;
  bool orderly_ = false;
  Drel_Socket socket_ = DREL_INVALID_SOCKET;
};

// Records the status in the caller's record and passes the result through, so each failure path is
// one return.
int EndDownload(sq_download_info* info, std::uint32_t status, int result) {
  info->downloadStatus = status;
  return result;
}

// Connects within the download's wait: the socket stays non-blocking.
bool ConnectWithin(Drel_Socket socket, const Drel_Addr& address) {
  if (!Drel_SocketSetNonBlocking(socket)) return false;
  if (Drel_SocketConnect(socket, &address) == 1) return true;
  // A non-blocking connect usually reports would-block. The socket is then waited on for up to
  // DownloadWaitMillis before the connect counts as failed.
  return Drel_SocketLastError() == drel::kSocketWouldBlock && Drel_SocketWaitConnected(socket, DownloadWaitMillis()) == 1;
}

int RunDownload(const char* local_file, int request_type, sq_download_info* info) {
  sq_handle* handle = info->handle;
  DownloadConnection connection;
  if (!connection.Start()) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabaseDownload, "Failed to initialize sockets module");
    return EndDownload(info, kDownloadLocalFailure, kDownloadNoConnection);
  }
  StampRequestIds(handle);
  const DatabaseFacts facts = ReadDatabaseFacts(handle);

  // The statuses are reset before the request is built, so nothing from an earlier download
  // survives.
  info->downloadStatus = kDownloadOk;
  info->httpStatus = 0;
  sq_download_request request;
  const int built = _prepare_request(handle, facts.flags, facts.listSerial, local_file, info, request_type, &request);
  if (built != 1) {
    // Only a refused request, a database type outside 1 to 3, is traced as an error. Other build
    // failures are traced as information.
    SQ_TRACE(handle, built == kDownloadRefused ? SQ_LOG_ERROR : SQ_LOG_INFO, kAreaDatabaseDownload,
             "Failed to build download request string");
    return EndDownload(info, kDownloadLocalFailure, built);
  }

  DownloadTarget target;
  // The target file is opened before any network work, so a file failure never costs a lookup or a
  // connection.
  if (local_file != nullptr) {
    if (!target.Open(local_file)) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Failed to open local download file '%s'", local_file);
      return EndDownload(info, kDownloadFileFailure, kDownloadRetryable);
    }
  } else if (request_type != kRequestSubscription) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "NULL local_file parameter for request type: %d", request_type);
    return EndDownload(info, kDownloadLocalFailure, kDownloadRetryable);
  }

  Drel_Addr address;
  if (Drel_AddrClear(&address) != 1) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabaseDownload, "Cannot reset IP address");
    return EndDownload(info, kDownloadLocalFailure, kDownloadNoConnection);
  }
  std::int32_t error = 0;
  // A failed name lookup is reported as -1, because no connection ever existed.
  if (!sq_network_resolve_server(request.host.c_str(), 1, &address, 1, request.port, nullptr, &error)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabaseDownload, "Failed to look up host '%s': error %d", request.host.c_str(),
             error);
    return EndDownload(info, kDownloadLookupFailed, kDownloadNoConnection);
  }
  // The socket is made for the address family the lookup produced.
  if (Drel_SocketCreate(connection.slot(), address.family) != 1) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Failed to create a socket");
    return EndDownload(info, kDownloadLocalFailure, kDownloadRetryable);
  }
  if (!ConnectWithin(*connection.slot(), address)) {
    char text[64] = {};
    Drel_AddrToString(&address, text, sizeof text);
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabaseDownload, "Failed to connect a socket to %s:%hu: error %d", text,
             request.port, Drel_SocketLastError());
    return EndDownload(info, kDownloadConnectFailed, kDownloadNoConnection);
  }
  if (_send_request(handle, *connection.slot(), request) != 1) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabaseDownload, "Failed to send download request");
    return EndDownload(info, kDownloadLocalFailure, kDownloadRetryable);
  }
  // A target is passed only when a local file was given. Without one, the answer's content is only
  // read.
  const int result = ReceiveIntoTarget(info, facts.greatestAgeDays, facts.largestSizeKiB, *connection.slot(),
                                       local_file != nullptr ? &target : nullptr, local_file);
  // Only a complete answer is closed in order; every other end drops the connection.
  if (result == kDownloadComplete) connection.CloseInOrder();
  return result;
}

}  // namespace

namespace sqsdk {

void SetDownloadWaitForTests(int milliseconds) noexcept { downloadWaitForTests.store(milliseconds); }

int ReceiveIntoTarget(sq_download_info* info, std::uint32_t greatest_age_days, std::uint32_t largest_size_kib,
                      Drel_Socket socket, DownloadTarget* target, const char* local_file) noexcept {
  // The answer is written into the target's temporary file descriptor.
  const int result = _receive_response(info, greatest_age_days, largest_size_kib, socket,
                                       target != nullptr ? target->descriptor() : nullptr, local_file);
  if (target == nullptr) return result;
  // Any result short of complete removes the temporary file, so the previous local file stays as
  // it was.
  if (result != kDownloadComplete) {
    target->Discard();
    return result;
  }
  // A failed replacement turns a complete download into a retryable 0 with a file failure status.
  if (!target->Commit()) {
    SQ_TRACE(info->handle, SQ_LOG_ERROR, kAreaDatabaseDownload,
             "Failed to put the download in place of local file '%s'", local_file != nullptr ? local_file : "");
    return EndDownload(info, kDownloadFileFailure, kDownloadRetryable);
  }
  return result;
}

int DownloadWaitMillis() noexcept {
  const int wait = downloadWaitForTests.load();
  // Example: a test value of 0 or -5 gives the usual 300000 ms.
  return wait > 0 ? wait : kDownloadWaitMillis;
}

}  // namespace sqsdk

int sq_database_download_func_default(const char* local_file, int request_type, sq_download_info* info) noexcept {
  // A null record leaves nowhere to write a status, so only -1 is returned.
  if (info == nullptr) return kDownloadNoConnection;
  if (!IsLiveHandle(info->handle)) return EndDownload(info, kDownloadLocalFailure, kDownloadNoConnection);
  SQ_TRACE_ENTER(info->handle, kAreaDatabaseDownload, "args(%s, %d, %p)", local_file != nullptr ? local_file : "(null)",
                 request_type, static_cast<void*>(info));
  int result;
  try {
    result = RunDownload(local_file, request_type, info);
  } catch (...) {
    result = EndDownload(info, kDownloadLocalFailure, kDownloadRetryable);
  }
  return TraceExit(info->handle, kAreaDatabaseDownload, __func__, result);
}
