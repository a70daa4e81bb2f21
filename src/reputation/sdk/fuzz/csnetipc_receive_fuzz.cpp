// Feeds a sharing client's pipe connection arbitrary chunks as a service might write them,
// and receives after each chunk into buffers of several sizes, as the network manager does
// until there is no whole packet left. No read may leave a buffer and nothing may leak; every
// result must be one a receive may give, with a result record that fits it; a failure ends
// the connection for good, and a connection that failed buffers nothing more.
//
// Input: chunks of [control byte][u16 big-endian length][bytes]. Control bits 0-1 choose the
// receive buffer's size (1, 16, 100 or 65,536 bytes). The bytes are the plain stream: the
// target masks them as the service does before the connection takes them in.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "reputation/sdk/api/sq_sdk.h"
#include "reputation/sdk/sharing/sq_csnetipc_record.h"
#include "reputation/sdk/sharing/sq_ipc_stream_mask.h"

namespace {

using ptxfuzz::Check;

sq_handle* Setup() {
  ptxfuzz::MachineRootForRun("csnetipc_receive_fuzz");
  Check(SQ_Init() == SQ_OK);
  sq_handle* handle = nullptr;
  Check(SQ_HandleCreate(&handle, "serial", "client", "p", "v") == SQ_OK);
  return handle;
}

constexpr std::uint32_t kSizes[] = {1, 16, 100, 65536};

// Receives until no whole packet is left or the connection failed; false once it failed.
bool ReceiveAll(sq_handle* handle, sq_csnetipc_connection& connection, std::uint32_t size) {
  std::vector<unsigned char> buffer(size);
  for (int i = 0; i < 100000; ++i) {
    sq_csnetipc_result result{};
    std::uint32_t length = 0;
    const int got = csnetipc::ReceiveBuffered(handle, connection, buffer.data(), size, &length, &result);
    if (got == -2) return true;
    if (got == -1) {
      Check(connection.state == SQ_CSNETIPC_STATE_FAILED);
      Check(result.kind == SQ_CSNETIPC_RESULT_ERROR);
      Check(result.reason == SQ_CSNETIPC_REASON_GENERAL || result.reason == SQ_CSNETIPC_REASON_PACKET);
      return false;
    }
    Check(got >= 0 && static_cast<std::uint32_t>(got) <= size);
    Check(connection.state == SQ_CSNETIPC_STATE_ESTABLISHED);
    if (result.kind == SQ_CSNETIPC_RESULT_STATUS) {
      Check(got == 1 && length == 0 && result.result_code <= 1);
    } else {
      Check(result.kind == SQ_CSNETIPC_RESULT_NONE && length == static_cast<std::uint32_t>(got));
    }
  }
  Check(false);  // every packet takes bytes out of the buffer: the loop ends long before
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static sq_handle* handle = Setup();
  sq_csnetipc_connection connection;
  connection.magic = csnetipc::kMagic;
  connection.state = SQ_CSNETIPC_STATE_ESTABLISHED;
  Check(Drel_BufferCreate(&connection.received) == 1);
  bool open = true;
  for (std::size_t at = 0; open && at + 3 <= size;) {
    const std::uint8_t control = data[at];
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(data[at + 1] << 8 | data[at + 2]),
                                                     size - at - 3);
    std::vector<unsigned char> chunk(data + at + 3, data + at + 3 + length);
    at += 3 + length;
    sq_ipc_stream_mask(chunk.data(), chunk.size(), SQ_IPC_STREAM_MASK_APPLY);
    Check(csnetipc::TakeIn(connection, chunk.data(), static_cast<std::uint32_t>(chunk.size())));
    open = ReceiveAll(handle, connection, kSizes[control & 3]);
  }
  if (!open) Check(Drel_BufferUnreadDataLen(connection.received) <= 65600 * 2);
  Drel_BufferDestroy(&connection.received);
  connection.magic = 0;
  return 0;
}
