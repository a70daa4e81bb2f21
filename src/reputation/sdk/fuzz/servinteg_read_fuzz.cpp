// Feeds the sharing service arbitrary chunks from three clients, as the pipe server hands it
// what each client wrote, and plays the network manager for every request it relays: the
// manager refuses it, completes it inside the send, answers it, or holds it until the end.
// No read may leave a buffer, nothing may leak, and no request may be answered twice.
//
// Input: chunks of [control byte][u16 big-endian length][bytes]. Control bits 0-1 the client
// (0 to 2), bits 2-3 what the manager does with the requests of this chunk, bit 4 the client
// leaves after the chunk (and a new one takes its place).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "reputation/sdk/api/sq_sdk.h"
#include "reputation/sdk/base/drel_buffer.h"
#include "reputation/sdk/packet/rpl_packet.h"
#include "reputation/sdk/sharing/sq_connsharing_ipc_packet.h"
#include "reputation/sdk/sharing/sq_connsharing_servinteg.h"
#include "reputation/sdk/sharing/sq_connsharing_servinteg_record.h"
#include "reputation/sdk/transport/sq_netmanager.h"

namespace {

using ptxfuzz::Check;

enum class Manager { kAnswer, kRefuse, kCompleteInCall, kHold };

struct Relayed {
  sq_net_completion completion;
  std::uint16_t kind;
  void* user;
  RPL_Packet* request;
};

// What the manager holds and what the clients were answered, for one input.
struct Run {
  Manager mode = Manager::kAnswer;
  std::vector<Relayed> pending;
  std::vector<Relayed> held;
  // Requests relayed (and not refused) and responses written, by client and packet id.
  std::map<std::pair<sq_ipc_transport_client*, std::uint32_t>, int> relayed;
  std::map<std::pair<sq_ipc_transport_client*, std::uint32_t>, int> answered;
};

Run* current = nullptr;
sq_handle* handle = nullptr;

// Counts the responses written to each client, by packet id.
std::uint32_t Sink(void*, sq_ipc_transport_client* client, const void* bytes, std::uint32_t length) {
  Drel_Buffer* buffer = nullptr;
  Check(Drel_BufferCreate(&buffer) == 1);
  Check(Drel_BufferAddData(buffer, bytes, static_cast<std::int32_t>(length)) == 1);
  sq_connsharing_ipc_ipcpacket packet;
  sq_connsharing_ipc_ipcpacket_init(&packet);
  Check(sq_connsharing_ipc_rawpacket_parseandcreate(buffer, &packet) == SQ_CONNSHARING_IPC_PARSE_OK);
  Check(Drel_BufferUnreadDataLen(buffer) == 0);
  if (packet.type == SQ_CONNSHARING_IPC_TYPE_RESPONSE) ++current->answered[{client, packet.packet_id}];
  sq_connsharing_ipc_ipcpacket_uninit(&packet);
  Drel_BufferDestroy(&buffer);
  return 0;
}

// The answer of a request: its bytes back (the service passes them on as they are).
RPL_Packet* Answer(RPL_Packet* request) {
  RPL_Packet* answer = nullptr;
  const unsigned char* bytes = nullptr;
  std::int32_t length = 0;
  Check(RPL_PacketInit(&answer) == 1);
  Check(RPL_PacketGetWhole(request, &bytes, &length) == 1);
  if (length > 0) Check(RPL_PacketSetData(answer, bytes, length) == 1);
  return answer;
}

int Send(sq_handle* h, std::uint16_t kind, std::uint32_t sequence, RPL_Packet* packet, sq_net_completion completion,
         std::uint32_t, std::int32_t, std::uint32_t, void* user) {
  Check(sequence == 0 && kind != 0 && packet != nullptr && user != nullptr);
  const auto* relay = static_cast<const sharing::Relay*>(user);
  if (current->mode != Manager::kRefuse) ++current->relayed[{relay->client, relay->packetId}];
  switch (current->mode) {
    case Manager::kRefuse: return SQ_NETSEND_REFUSED;
    case Manager::kCompleteInCall: completion(h, kind, sequence, user, SQ_TIMEOUT, packet, nullptr); return SQ_NETSEND_COMPLETED;
    case Manager::kHold: current->held.push_back({completion, kind, user, packet}); return SQ_NETSEND_QUEUED;
    case Manager::kAnswer: current->pending.push_back({completion, kind, user, packet}); return SQ_NETSEND_QUEUED;
  }
  return SQ_NETSEND_REFUSED;
}

int Stop(sq_handle*) { return 0; }

void CompleteAll(std::vector<Relayed>& requests, std::int32_t status) {
  for (const Relayed& r : std::exchange(requests, {}))
    r.completion(handle, r.kind, 0, r.user, status, r.request, status == SQ_OK ? Answer(r.request) : nullptr);
}

sq_connsharing_servinteg_instancedata* Setup() {
  ptxfuzz::MachineRootForRun("servinteg_read_fuzz");
  Check(SQ_Init() == SQ_OK);
  Check(SQ_HandleCreate(&handle, "serial", "client", "p", "v") == SQ_OK);
  SQ_LogFunctionSet(handle, [](std::uint32_t, std::uint32_t, const char*) {});
  static const sq_netmanager_ops ops = {Send, Stop};
  sq_netmanager_attach(handle, &ops);
  Check(sharing::ServeThrough(handle, Sink, nullptr));
  return sharing::RecordOf(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static sq_connsharing_servinteg_instancedata* record = Setup();
  Run run;
  current = &run;
  int slots[3][2] = {};
  int generation[3] = {0, 0, 0};
  const auto client = [&](int n) { return reinterpret_cast<sq_ipc_transport_client*>(&slots[n][generation[n]]); };
  bool left[3] = {false, false, false};
  for (int n = 0; n < 3; ++n) Check(sq_connsharing_servinteg_connect(record, client(n)) == 1);

  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t control = data[at];
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(data[at + 1] << 8 | data[at + 2]),
                                                     size - at - 3);
    const int n = control % 3;
    run.mode = static_cast<Manager>((control >> 2) & 3);
    const sq_ipc_transport_callback_datatype_read chunk{client(n), data + at + 3, static_cast<std::uint32_t>(length)};
    // Whatever the bytes, the service goes on (a stream it cannot follow is dropped).
    Check(sq_connsharing_servinteg_read(record, &chunk) == 1);
    CompleteAll(run.pending, SQ_OK);
    if ((control & 0x10) != 0 && generation[n] == 0) {
      Check(sq_connsharing_servinteg_disconnect(record, client(n)) == 1);
      left[n] = true;
      generation[n] = 1;
      Check(sq_connsharing_servinteg_connect(record, client(n)) == 1);
    }
    at += 3 + length;
  }
  CompleteAll(run.held, SQ_ERROR);
  for (int n = 0; n < 3; ++n) Check(sq_connsharing_servinteg_disconnect(record, client(n)) == 1);
  // Every request the manager took is answered once while its client stays, at most once
  // after it left; nothing else is answered.
  for (const auto& [key, count] : run.answered) Check(run.relayed.count(key) != 0);
  for (const auto& [key, count] : run.relayed) {
    const int answered = run.answered.count(key) != 0 ? run.answered.at(key) : 0;
    bool gone = false;
    for (int n = 0; n < 3; ++n) gone = gone || (left[n] && key.first == reinterpret_cast<sq_ipc_transport_client*>(&slots[n][0]));
    Check(gone ? answered <= count : answered == count);
  }
  current = nullptr;
  return 0;
}
