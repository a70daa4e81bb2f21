// The pipe connection's part in the network manager's wait: the events it adds before the
// wait, and the work it makes of them afterwards.
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/sharing/sq_csnetipc_record.h"
#include "reputation/sdk/transport/sq_net_waitset.h"
#include "reputation/sdk/transport/sq_netmanager.h"

using namespace sqsdk;

namespace csnetipc {
namespace {

constexpr char kPrepare[] = "sq_csnetipc_connection_preparewait";
constexpr char kProcess[] = "sq_csnetipc_connection_processwaitresult";
// The event code pushed to the network manager when this connection has something to read.
constexpr int kEventReadReady = 4;

enum class Signal { kYes, kNo, kFailed };

// Whether the event is signalled, without waiting (logged when the test fails).
Signal Signalled(sq_handle* handle, HANDLE event) {
  switch (WaitForSingleObject(event, 0)) {
    case WAIT_OBJECT_0: return Signal::kYes;
    case WAIT_TIMEOUT: return Signal::kNo;
    case WAIT_FAILED:
      CSNETIPC_LOG(handle, SQ_LOG_ERROR, kProcess,
                   "sq_csnetipc_connection_processwaitresult(): WaitForSingleObject() failed -- this should not happen");
      return Signal::kFailed;
    default:
      CSNETIPC_LOG(handle, SQ_LOG_ERROR, kProcess,
                   "sq_csnetipc_connection_processwaitresult(): unexpected return value from WaitForSingleObject()");
      return Signal::kFailed;
  }
}

bool PushReadReady(sq_handle* handle, std::uint32_t connectionId) {
  // The read-ready event carries no payload; the reader finds the bytes in the connection itself.
  if (sq_net_push_event(handle, connectionId, kEventReadReady, nullptr, 0) == 1) return true;
  CSNETIPC_LOG(handle, SQ_LOG_ERROR, kProcess,
               "sq_csnetipc_connection_processwaitresult(): sq_net_push_event( 'read_ready' ) failed");
  return false;
}

}  // namespace
}  // namespace csnetipc

using namespace csnetipc;

extern "C" {

int sq_csnetipc_connection_preparewait(sq_handle* handle, uint32_t connection_id, sq_csnetipc_connection* connection,
                                       sq_net_waitset* set, int* out_poll) noexcept {
  if (!ValidHandle(handle)) return 0;
  // out_poll is always cleared; this connection never asks for polling.
  if (out_poll != nullptr) *out_poll = 0;
  if (sq_csnetipc_connection_can_read_operationalstate(handle, connection_id, connection, 1) != 1) return 0;
  // With parsed data waiting, only the always-signalled parse event is added, so the wait ends at
  // once; the read and write events are left out for this round.
  if (connection->dataReady != 0) {
    if (sq_net_waitset_add(set, connection->parseEvent.get(), nullptr, nullptr) != 1) {
      CSNETIPC_LOG(handle, SQ_LOG_ERROR, kPrepare,
                   "failed to add wait event (for processing data already read) to waitable variables");
      return 0;
    }
    return 1;
  }
  // The read and write events are added only while their operations are pending. With neither
  // pending nothing is added, and the call still returns 1.
  if (connection->readPending != 0 && sq_net_waitset_add(set, connection->readEvent.get(), nullptr, nullptr) != 1) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kPrepare, "failed to add wait event (for reading) to waitable variables");
    return 0;
  }
  if (connection->writePending != 0 && sq_net_waitset_add(set, connection->writeEvent.get(), nullptr, nullptr) != 1) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kPrepare, "failed to add wait event (for writing) to waitable variables");
    return 0;
  }
  return 1;
}

// wait_result is ignored: each event is tested directly, so the order in which the wait reported
// them does not matter. Returns 0 only when a test or a push fails.
int sq_csnetipc_connection_processwaitresult(sq_handle* handle, uint32_t connection_id,
                                             sq_csnetipc_connection* connection, int wait_result) noexcept {
  (void)wait_result;
  if (!ValidHandle(handle)) return 0;
  if (Valid(connection) == nullptr) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kProcess, "invalid connection data");
    return 0;
  }
  if (connection->dataReady != 0) {
    // Buffered data is reported without testing the read event; the receive call takes in any
    // finished read itself.
    if (!PushReadReady(handle, connection_id)) return 0;
  } else if (connection->readPending != 0) {
    const Signal read = Signalled(handle, connection->readEvent.get());
    if (read == Signal::kFailed) return 0;
    // A signalled read event only reports read-ready; its bytes are taken in by the next receive
    // through processpendingread.
    if (read == Signal::kYes && !PushReadReady(handle, connection_id)) return 0;
  }
  if (connection->writePending != 0) {
    const Signal written = Signalled(handle, connection->writeEvent.get());
    if (written == Signal::kFailed) return 0;
    // A finished write that failed or came out short marks the connection WRITE_FAILED, which
    // still allows reads, and the call still returns 1.
    if (written == Signal::kYes && !CheckPendingWrite(handle, *connection, kProcess))
      SetError(*connection, SQ_CSNETIPC_STATE_WRITE_FAILED);
  }
  return 1;
}

}  // extern "C"
