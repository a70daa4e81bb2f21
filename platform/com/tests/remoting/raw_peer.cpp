/*
 * Provides the test helpers for speaking to an exporter directly: reading an object reference out
 * of a packet file, capturing the request bytes a real proxy builds for an ITestCalc call, and
 * RawPeer, which frames and sends messages by hand and reads replies only when asked. RawPeer
 * hands out call ids from one counter shared by every message it sends. Incoming bytes collect in
 * received_ across Next calls, so a frame that arrives in pieces, or together with the next one,
 * is split correctly. Every wait is bounded by ptxtest::kPatience.
 */
#include "raw_peer.h"

#include <com/remoting/marshal.h>
#include <ptxtest/patience.h>
#include <win32/kernel/waitable.h>

#include <sys/socket.h>

#include <fstream>
#include <iterator>

namespace remotingtest {
namespace {

using namespace plat::com::remoting;

// Converted to milliseconds once, and used for every connect, send and receive deadline here.
const DWORD kPatienceMs =
    static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(ptxtest::kPatience).count());

// The runtime's side of a proxy that keeps the request of its one call and sends nothing.
class CapturingContext final : public ProxyContext {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // Keeps only the last call's slot and bytes; reporting the request as sent and returning E_ABORT
  // makes the proxy's call fail at once, without waiting for a reply.
  HRESULT Call(std::uint32_t slot, const WireWriter& request, std::vector<std::uint8_t>&, bool& sent) override {
    captured.slot = slot;
    captured.request = request.Data();
    sent = true;
    return E_ABORT;
  }
  ObjectMarshaller& Marshaller() override { return RuntimeMarshaller(); }

  CapturedCall captured;
};

}  // namespace

// A missing or unreadable file yields no bytes, so it ends at the size check with nullopt, just as
// a file shorter than four bytes does.
std::optional<ObjectReference> ReferenceInFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 4) return std::nullopt;
  // Skips the four bytes in front of the reference.
  WireReader reader(std::span<const std::uint8_t>(bytes).subspan(4));
  ObjectReference reference;
  if (!ReadReference(reader, reference)) return std::nullopt;
  return reference;
}

// With no table for ITestCalc it returns an empty CapturedCall (slot 0, no bytes), which callers
// can spot by its empty request.
CapturedCall Capture(const std::function<void(ITestCalc*)>& call) {
  const InterfaceTable* table = FindInterfaceTable(IID_ITestCalc);
  if (table == nullptr) return {};
  CapturingContext context;
  InterfaceProxy proxy{table->proxyVtable, &context};
  void* address = &proxy;
  asm volatile("" : "+r"(address));  // a proxy, not an object of the test's own
  call(static_cast<ITestCalc*>(address));
  return context.captured;
}

// If the connect fails, connection_ stays empty: sends then return false and Next and Ended return
// at once.
RawPeer::RawPeer(const ObjectReference& reference)
    : reference_(reference),
      connection_(plat::LocalConnection::Connect(reference.exporter, plat::ChannelKind::kStream,
                                                 plat::DeadlineAfter(kPatienceMs))) {}

bool RawPeer::SendBytes(std::span<const std::uint8_t> bytes) {
  return connection_ && connection_->Send(bytes, plat::DeadlineAfter(kPatienceMs));
}

// Ids start at 1 and rise with every message, hellos and claims included; the id comes back even
// when the send fails.
std::uint32_t RawPeer::Send(MessageHeader header, std::span<const std::uint8_t> payload) {
  header.callId = nextCallId_++;
  WireWriter message = StartMessage(header);
  message.Raw(payload);
  SealMessage(message);
  SendBytes(message.Data());
  return header.callId;
}

bool RawPeer::Hello() {
  MessageHeader hello;
  hello.kind = MessageKind::kHello;
  const std::uint32_t id = Send(hello);
  const auto reply = Next();
  // A reply with any other status, such as a busy answer, makes this false.
  return reply && reply->kind == MessageKind::kReply && reply->callId == id && reply->status == S_OK;
}

void RawPeer::Claim(bool fromPacket) {
  MessageHeader claim;
  claim.kind = MessageKind::kClaim;
  claim.objectId = reference_.objectId;
  // Slot 1 tells the exporter that the packet's secret comes along; otherwise 0 is written in its
  // place.
  claim.slot = fromPacket ? 1 : 0;
  WireWriter secrets;
  WriteSecrets(secrets, reference_.secret, fromPacket ? reference_.packet : 0);
  Send(claim, secrets.Data());
}

std::uint32_t RawPeer::Call(const CapturedCall& call) {
  MessageHeader header;
  header.kind = MessageKind::kCall;
  header.objectId = reference_.objectId;
  header.iid = IID_ITestCalc;
  header.slot = call.slot;
  return Send(header, call.request);
}

std::optional<MessageHeader> RawPeer::Next(std::vector<std::uint8_t>* payload) {
  if (!connection_) return std::nullopt;
  // One deadline covers the whole wait, however many receives it takes.
  const auto deadline = plat::DeadlineAfter(kPatienceMs);
  // Reads until a whole frame is there.
  for (;;) {
    if (received_.size() >= kFramePrefixBytes) {
      const std::size_t length =
          FrameLength(std::span<const std::uint8_t, kFramePrefixBytes>(received_.data(), kFramePrefixBytes));
      if (received_.size() >= kFramePrefixBytes + length) {
        const std::vector<std::uint8_t> message(received_.begin() + kFramePrefixBytes,
                                                received_.begin() + static_cast<std::ptrdiff_t>(kFramePrefixBytes + length));
        // Bytes past this frame stay in received_ for the next call; with a prefix giving 10 and
        // 25 bytes after it, the last 15 remain.
        received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(kFramePrefixBytes + length));
        std::span<const std::uint8_t> rest;
        const auto header = ReadHeader(message, rest);
        // An unreadable header still uses up its frame, and the call returns nullopt.
        if (header && payload != nullptr) payload->assign(rest.begin(), rest.end());
        return header;
      }
    }
    std::uint8_t chunk[64 * 1024];
    const auto got = connection_->Receive(chunk, deadline);
    // A timeout or close returns nothing, but the bytes already received stay buffered.
    if (!got) return std::nullopt;
    received_.insert(received_.end(), chunk, chunk + *got);
  }
}

bool RawPeer::Ended() {
  if (!connection_) return true;
  const auto deadline = plat::DeadlineAfter(kPatienceMs);
  std::uint8_t chunk[64 * 1024];
  while (connection_->Receive(chunk, deadline)) {
  }
  // Ended (the other end closed, or reset it), not timed out.
  return plat::NowNanos() < *deadline;
}

}  // namespace remotingtest
