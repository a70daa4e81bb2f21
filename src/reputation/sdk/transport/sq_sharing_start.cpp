// A settings change into mode 2: the network manager starts connection sharing on its own
// thread when it finds the start request, and signals the request's event once it tried.
#include <windows.h>

#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/sharing/sq_connsharing_servinteg.h"
#include "reputation/sdk/sharing/sq_owned_handle.h"
#include "reputation/sdk/transport/sq_netmanager_state.h"
#include "reputation/sdk/transport/sq_pipe_settings.h"

using namespace sqsdk;

namespace {

constexpr DWORD kStartWaitMillis = 2000;
// How long a start the manager has already taken may still take: the transport waits up to
// ten seconds for its worker.
constexpr DWORD kTakenStartWaitMillis = 15000;

// Waits for the event; false on a time-out or a failed wait.
bool Signalled(sq_handle* handle, HANDLE event, DWORD millis) {
  const DWORD waited = WaitForSingleObject(event, millis);
  if (waited == WAIT_FAILED)
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "WaitForSingleObject failed %u",
             static_cast<unsigned>(GetLastError()));
  return waited == WAIT_OBJECT_0;
}

// Takes the request back; false when the manager has already taken it.
bool Withdrawn(sq_handle* handle) {
  void* event = SQ_CONNSHARING_SERVINTEG_NO_EVENT;
  std::uint32_t flag = 0;
  return sq_connsharing_servinteg_get_start_request(handle, &event, &flag) == 1 && flag == 1;
}

}  // namespace

int sq_netlookup_request_sharing_start(sq_handle* handle) noexcept {
  sharing::OwnedHandle event = sharing::ManualResetEvent(false);
  if (!event.valid()) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "CreateEvent failed %u", static_cast<unsigned>(GetLastError()));
    return 0;
  }
  bool answered = false;
  bool recorded = sq_connsharing_servinteg_set_start_request(handle, event.get()) == 1;
  if (recorded && sq_netmanager_wakeup(handle) == 0) answered = Signalled(handle, event.get(), kStartWaitMillis);
  if (recorded && !answered && !Withdrawn(handle)) {
    // The manager is starting the service: its answer will come, and the event must live
    // until it did.
    answered = Signalled(handle, event.get(), kTakenStartWaitMillis);
    if (!answered) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "IPC Server failed to start");
      (void)event.release();
      return 0;
    }
  }
  if (!event.close())
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "CloseHandle failed %u", static_cast<unsigned>(GetLastError()));
  if (!answered || sq_connsharing_servinteg_has_failed(handle) != 0) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "IPC Server failed to start");
    return 0;
  }
  return 1;
}
