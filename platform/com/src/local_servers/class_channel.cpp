#include "local_servers/class_channel.h"
#include "local_servers/class_publisher.h"

#include "activation/registry_text.h"
#include "local_servers/receipt_watch.h"
#include "remoting/limits.h"

#include <com/remoting/marshal.h>
#include <com/stream.h>
#include <win32/kernel/waitable.h>
#include <winerror.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <span>
#include <thread>

namespace plat::com {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic{'P', 'X', 'C', 'O'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kRequestSize = 4 + 4 + 2 * sizeof(GUID);
constexpr std::size_t kReplyHeader = 4 + 4 + 4;
// A marshalled reference is a few hundred bytes; a reply longer than this is no reply.
constexpr std::size_t kMaxReply = 64 * 1024;
// How long either end waits for the other's packet (a patience with a peer: PeerDeadlineAfter).
constexpr DWORD kAnswerMilliseconds = 10000;
// How long a client may take to ask once connected, meanwhile holding no server (a
// patience with a peer), and how many may be connected without having asked.
constexpr DWORD kRequestMilliseconds = 2000;
constexpr std::size_t kMaxSilentClients = 128;

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t GetU32(const std::uint8_t* in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return value;
}

// The GUID in its little-endian layout.
void PutGuid(std::vector<std::uint8_t>& out, REFGUID guid) {
  PutU32(out, guid.Data1);
  out.push_back(static_cast<std::uint8_t>(guid.Data2));
  out.push_back(static_cast<std::uint8_t>(guid.Data2 >> 8));
  out.push_back(static_cast<std::uint8_t>(guid.Data3));
  out.push_back(static_cast<std::uint8_t>(guid.Data3 >> 8));
  out.insert(out.end(), std::begin(guid.Data4), std::end(guid.Data4));
}

std::vector<std::uint8_t> Header() {
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  PutU32(out, kVersion);
  return out;
}

bool HasHeader(std::span<const std::uint8_t> packet) {
  return packet.size() >= 8 && std::equal(kMagic.begin(), kMagic.end(), packet.begin()) &&
         GetU32(packet.data() + 4) == kVersion;
}

GUID GetGuid(const std::uint8_t* in) {
  GUID guid{};
  guid.Data1 = GetU32(in);
  guid.Data2 = static_cast<std::uint16_t>(in[4] | (in[5] << 8));
  guid.Data3 = static_cast<std::uint16_t>(in[6] | (in[7] << 8));
  std::copy(in + 8, in + 16, std::begin(guid.Data4));
  return guid;
}

// The request's header and class, which a publisher expects; the interface follows.
std::vector<std::uint8_t> RequestFor(REFCLSID clsid) {
  std::vector<std::uint8_t> out = Header();
  PutGuid(out, clsid);
  return out;
}


std::vector<std::uint8_t> Reply(const ClassAnswer& answer) {
  std::vector<std::uint8_t> out = Header();
  PutU32(out, static_cast<std::uint32_t>(answer.result));
  if (SUCCEEDED(answer.result)) out.insert(out.end(), answer.reference.begin(), answer.reference.end());
  return out;
}

// While the calling thread answers a client: the channels withdrawn meanwhile, which
// stop (on a thread of their own: a channel waits for its answers to end) once the
// answer has been sent.
struct Answering {
  bool active = false;
  std::vector<std::unique_ptr<LocalServer>> withdrawn;
};
thread_local Answering tAnswering;

// The receipt of a client that has its answer: waited for here a short while, then
// without a thread of this channel; the reference is given back when none comes.
void AwaitReceipt(LocalConnection& client, std::vector<std::uint8_t> reference) {
  const remoting::Limits& limits = remoting::CurrentLimits();
  const auto deadline = PeerDeadlineAfter(limits.receiptPatience);
  std::array<std::uint8_t, 2> receipt{};
  const auto received = client.Receive(receipt, PeerDeadlineAfter(std::min(limits.receiptOnThread, limits.receiptPatience)));
  if (received == std::size_t{1}) return;
  // Not there yet (or the client closed, which the watch finds at once).
  if (!received && deadline && NowNanos() < *deadline)
    WatchForReceipt(std::move(client), std::move(reference), *deadline);
  else
    ReleaseMarshalled(reference);
}

// Tells a client that the channel has no place for it now (every answerer busy, or its
// process's share taken): an answer with RPC_S_SERVER_TOO_BUSY, sent without waiting.
void AnswerBusy(LocalConnection& client) {
  // The question is taken first: a connection closed with it unread would reach the
  // client as reset, before the answer.
  std::array<std::uint8_t, kRequestSize + 1> request{};
  static_cast<void>(client.Receive(request, DeadlineAfter(0)));
  static_cast<void>(client.Send(Reply(ClassAnswer{HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY), {}}), DeadlineAfter(0)));
}

// Serves one client: its request, then the answer.
void Answer(LocalConnection& client, REFCLSID expected,
            const ClassPublication::Answerer& answer) {
  tAnswering.active = true;
  struct Done {
    ~Done() {
      tAnswering.active = false;
      for (auto& server : tAnswering.withdrawn) std::thread([server = std::move(server)] { server->Stop(); }).detach();
      tAnswering.withdrawn.clear();
    }
  } done;
  // The request is there already: the channel hands on a client once it has spoken.
  std::array<std::uint8_t, kRequestSize + 1> request{};
  const auto got = client.Receive(request, DeadlineAfter(0));
  if (!got) return;
  const auto iid = ReadClassRequest(std::span(request).first(std::min(*got, request.size())), expected);
  if (!iid) return;
  const ClassAnswer given = answer(*iid);
  const bool sent = client.Send(Reply(given), PeerDeadlineAfter(kAnswerMilliseconds));
  if (FAILED(given.result)) return;
  if (sent)
    AwaitReceipt(client, given.reference);
  else
    ReleaseMarshalled(given.reference);
}

// A stream holding `bytes`, read from the start.
HRESULT StreamOf(std::span<const std::uint8_t> bytes, IStream** stream) {
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream);
  if (FAILED(hr)) return hr;
  hr = (*stream)->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  if (SUCCEEDED(hr)) hr = (*stream)->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  return hr;
}

// The object a marshalled reference stands for, as `riid`.
HRESULT Unmarshal(std::span<const std::uint8_t> reference, REFIID riid, void** object) {
  IStream* stream = nullptr;
  HRESULT hr = StreamOf(reference, &stream);
  if (SUCCEEDED(hr)) hr = CoUnmarshalInterface(stream, riid, object);
  if (stream != nullptr) stream->Release();
  return hr;
}

// The deadline of one exchange of a client: 10 s, or less when `deadline` comes first.
std::optional<std::uint64_t> StepDeadline(std::optional<std::uint64_t> deadline) {
  const auto step = PeerDeadlineAfter(kAnswerMilliseconds);
  return deadline && step ? std::min(*deadline, *step) : step;
}

std::optional<LocalConnection> ConnectTo(REFCLSID clsid, std::optional<std::uint64_t> deadline) {
  return LocalConnection::Connect(ClassChannelName(clsid), ChannelKind::kMessages, StepDeadline(deadline));
}

}  // namespace

void ReleaseMarshalled(std::span<const std::uint8_t> reference) {
  IStream* stream = nullptr;
  if (SUCCEEDED(StreamOf(reference, &stream))) CoReleaseMarshalData(stream);
  if (stream != nullptr) stream->Release();
}

std::string ClassChannelName(REFCLSID clsid) {
  const std::u16string braced = BracedGuid(clsid);
  return "com-class-" + std::string(braced.begin() + 1, braced.end() - 1);
}

std::vector<std::uint8_t> WriteClassRequest(REFCLSID clsid, REFIID riid) {
  std::vector<std::uint8_t> out = RequestFor(clsid);
  PutGuid(out, riid);
  return out;
}

std::optional<IID> ReadClassRequest(std::span<const std::uint8_t> packet, REFCLSID clsid) {
  const std::vector<std::uint8_t> expected = RequestFor(clsid);
  if (packet.size() != kRequestSize || !std::equal(expected.begin(), expected.end(), packet.begin()))
    return std::nullopt;
  return GetGuid(packet.data() + expected.size());
}

std::optional<HRESULT> ReadClassReply(std::span<const std::uint8_t> packet, std::span<const std::uint8_t>& reference) {
  reference = {};
  if (packet.size() < kReplyHeader || packet.size() > kMaxReply || !HasHeader(packet)) return std::nullopt;
  const auto result = static_cast<HRESULT>(GetU32(packet.data() + 8));
  if (SUCCEEDED(result)) reference = packet.subspan(kReplyHeader);
  return result;
}

DWORD ClassPublication::Publish(REFCLSID clsid, PeerRule rule, Answerer answer) {
  if (server_) return ERROR_BUSY;
  auto server = std::make_unique<LocalServer>();
  // Clients that connect and say nothing wait without a server: they hold up nobody. Each
  // process has its share; one turned away is told that the channel is busy.
  const remoting::Limits& limits = remoting::CurrentLimits();
  LocalServer::Options options;
  options.maxClients = limits.classAnswers;
  options.firstWordPatience = kRequestMilliseconds;
  options.maxWaiting = kMaxSilentClients;
  options.maxPerPeer = limits.classAnswersPerPeer;
  options.maxWaitingPerPeer = limits.classWaitingPerPeer;
  options.busy = &AnswerBusy;
  const DWORD error = server->Start(ClassChannelName(clsid), ChannelKind::kMessages, std::move(rule), options,
                                    [clsid, answer = std::move(answer)](LocalConnection& client) {
                                      Answer(client, clsid, answer);
                                    });
  if (error == ERROR_SUCCESS) server_ = std::move(server);
  return error;
}

void ClassPublication::Stop(std::unique_ptr<LocalServer> server) {
  if (!server) return;
  // An answer may withdraw its own class (the last reference of a server program went
  // while it marshalled): the channel then stops once the answer has been sent.
  if (tAnswering.active) {
    tAnswering.withdrawn.push_back(std::move(server));
    return;
  }
  server->Stop();
}

HRESULT RequestClassObject(REFCLSID clsid, REFIID riid, void** object, std::optional<std::uint64_t> deadline) {
  *object = nullptr;
  // Who may answer is found first: a connected client must ask at once.
  std::error_code error;
  if (!std::filesystem::exists(LocalChannelFolder() / ClassChannelName(clsid), error)) return S_FALSE;
  const ClassPublishers publishers(clsid);
  auto connection = ConnectTo(clsid, deadline);
  if (!connection) return S_FALSE;
  // Asked nothing unless it is the class's registered server.
  if (!publishers.Admit(connection->Peer())) return CO_E_WRONG_SERVER_IDENTITY;
  std::vector<std::uint8_t> reply(kMaxReply);
  std::optional<std::size_t> got;
  if (connection->Send(WriteClassRequest(clsid, riid), StepDeadline(deadline)))
    got = connection->Receive(reply, StepDeadline(deadline));
  if (!got) {
    // Dropped unanswered: refused by the publisher's rule, unless the publisher has just
    // gone (then nobody publishes the class any more).
    return ConnectTo(clsid, deadline) ? E_ACCESSDENIED : S_FALSE;
  }
  std::span<const std::uint8_t> reference;
  const auto result = *got <= reply.size() ? ReadClassReply(std::span(reply).first(*got), reference) : std::nullopt;
  if (!result) return HRESULT_FROM_WIN32(RPC_S_CALL_FAILED);
  if (FAILED(*result)) return *result;
  const HRESULT hr = Unmarshal(reference, riid, object);
  // The receipt: the publisher keeps the reference alive only for a client that took it.
  if (SUCCEEDED(hr)) static_cast<void>(connection->Send(std::array<std::uint8_t, 1>{1}, StepDeadline(deadline)));
  return hr;
}

}  // namespace plat::com
