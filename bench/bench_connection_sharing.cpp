// Connection sharing's hot paths: the id allocator that numbers each forwarded request, and
// the codec of the pipe's packets.
// - Acquire and release pairs with 10,000 ids held (1 to 10,000): each pair takes the lowest
//   free id, 10,001, from the bitmap block that holds it, and gives it back. With 10,016 held
//   the id comes from the free range above, so each pair splits the range and merges it again.
// - A request (type 6) carrying 1 KiB of RPL encoded into a buffer, and that packet parsed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "reputation/sdk/base/drel_buffer.h"
#include "reputation/sdk/containers/drel_uniqueid.h"
#include "reputation/sdk/sharing/sq_connsharing_ipc_packet.h"

namespace {

// An allocator over [1, 65535] with the ids 1 to `held` taken.
struct HeldIds {
  explicit HeldIds(std::uint32_t held) {
    Drel_UniqueId_HandleCreate(&ids, 1, 0xFFFF, DREL_UNIQUEID_HANDLECREATE_FLAG_DEFAULT, 512);
    std::uint32_t id = 0;
    for (std::uint32_t n = 0; n < held; ++n) Drel_UniqueId_Acquire(ids, &id);
  }
  ~HeldIds() { Drel_UniqueId_HandleDestroy(&ids, DREL_UNIQUEID_HANDLEDESTROY_FLAG_DEFAULT); }
  HeldIds(const HeldIds&) = delete;
  HeldIds& operator=(const HeldIds&) = delete;
  Drel_UniqueIdHandle ids = DREL_UNIQUEID_HANDLE_NULL;
};

void BM_AcquireReleasePair(benchmark::State& state) {
  HeldIds held(static_cast<std::uint32_t>(state.range(0)));
  std::uint32_t id = 0;
  for (auto _ : state) {
    if (Drel_UniqueId_Acquire(held.ids, &id) != 1 || Drel_UniqueId_Release(held.ids, id) != 1) {
      state.SkipWithError("the allocator refused");
      break;
    }
    benchmark::DoNotOptimize(id);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("pairs");
}
BENCHMARK(BM_AcquireReleasePair)->Arg(10000)->Arg(10016);

// A request record with 1 KiB of RPL.
struct Request {
  Request() {
    sq_connsharing_ipc_ipcpacket_init_type(&record, SQ_CONNSHARING_IPC_TYPE_REQUEST, 0);
    auto* body = static_cast<sq_connsharing_ipc_body_request*>(record.body);
    body->timeout_us = 5000000;
    body->attempts = 3;
    std::vector<unsigned char> rpl(1024);
    for (std::size_t i = 0; i < rpl.size(); ++i) rpl[i] = static_cast<unsigned char>(i * 7);
    RPL_PacketSetData(body->rpl, rpl.data(), static_cast<std::int32_t>(rpl.size()));
  }
  ~Request() { sq_connsharing_ipc_ipcpacket_uninit(&record); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  sq_connsharing_ipc_ipcpacket record{};
};

void BM_EncodeRequest(benchmark::State& state) {
  Request request;
  Drel_Buffer* out = nullptr;
  Drel_BufferCreate(&out);
  for (auto _ : state) {
    Drel_BufferClean(out);
    if (sq_connsharing_ipc_rawpacket_create(&request.record, out) != 1) {
      state.SkipWithError("the encoder refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * Drel_BufferUnreadDataLen(out));
  Drel_BufferDestroy(&out);
}
BENCHMARK(BM_EncodeRequest);

void BM_ParseRequest(benchmark::State& state) {
  Request request;
  Drel_Buffer* in = nullptr;
  Drel_BufferCreate(&in);
  sq_connsharing_ipc_rawpacket_create(&request.record, in);
  const std::int32_t size = Drel_BufferUnreadDataLen(in);
  sq_connsharing_ipc_ipcpacket parsed{};
  for (auto _ : state) {
    Drel_BufferReadPosSet(in, 0);
    if (sq_connsharing_ipc_rawpacket_parseandcreate(in, &parsed) != SQ_CONNSHARING_IPC_PARSE_OK) {
      state.SkipWithError("the parser refused");
      break;
    }
    sq_connsharing_ipc_ipcpacket_uninit(&parsed);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * size);
  Drel_BufferDestroy(&in);
}
BENCHMARK(BM_ParseRequest);

}  // namespace
