// The pipe connection's record and the helpers its parts share.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/base/drel_buffer.h"
#include "reputation/sdk/sharing/sq_csnetipc.h"
#include "reputation/sdk/sharing/sq_owned_handle.h"

struct sq_csnetipc_connection {
  std::uint32_t magic = 0;
  sharing::OwnedHandle pipe;
  std::int32_t state = SQ_CSNETIPC_STATE_NEW;
  Drel_Buffer* received = nullptr;  // unmasked bytes not parsed yet
  unsigned char chunk[SQ_CSNETIPC_READ_CHUNK] = {};
  std::uint32_t readPending = 0;
  std::uint32_t writePending = 0;
  sharing::OwnedHandle writeEvent;
  sharing::OwnedHandle readEvent;
  OVERLAPPED writeOverlapped{};
  OVERLAPPED readOverlapped{};
  // Signalled from creation on and never reset: in the wait set while parsed data waits, so
  // that the wait returns at once.
  sharing::OwnedHandle parseEvent;
  std::uint32_t dataReady = 0;
  // The masked packet of the write in flight, kept until the write completes.
  std::unique_ptr<unsigned char[]> sendBytes;
  std::uint32_t sendLength = 0;
};

namespace csnetipc {

inline constexpr std::uint32_t kMagic = 0x43504943;  // "CIPC"

// The connection when it is one.
inline sq_csnetipc_connection* Valid(sq_csnetipc_connection* connection) {
  return connection != nullptr && connection->magic == kMagic ? connection : nullptr;
}

// One message of the transport area under `function`'s name.
#define CSNETIPC_LOG(handle, level, function, ...)                                                              \
  do {                                                                                                        \
    if (::sqsdk::TraceWanted((handle), (level), ::sqsdk::kAreaTransport))                                     \
      ::sqsdk::TraceRecord((handle), (level), ::sqsdk::kAreaTransport, (function), SQ_SOURCE_FILE, __LINE__, \
                           __VA_ARGS__);                                                                      \
  } while (0)

// Moves the state towards failure: 3 unless it is 4 already; 4 for anything else.
void SetError(sq_csnetipc_connection& connection, std::int32_t state);

// Takes bytes read from the pipe into the receive buffer, unmasked; false when there is no
// room.
bool TakeIn(sq_csnetipc_connection& connection, const unsigned char* bytes, std::uint32_t length);

// Parses one packet of what the receive buffer holds, as a receive does once it took in
// what arrived (the results of sq_csnetipc_networkfunction_receive).
int ReceiveBuffered(sq_handle* handle, sq_csnetipc_connection& connection, unsigned char* buffer, std::uint32_t size,
                    std::uint32_t* outLength, sq_csnetipc_result* result);

// Finishes a write whose overlapped status no longer says pending; false when it failed.
bool CheckPendingWrite(sq_handle* handle, sq_csnetipc_connection& connection, const char* function);

}  // namespace csnetipc
