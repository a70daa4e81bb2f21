// A request is one packet: the control (32 bits, little-endian) and the service's name
// in UTF-8; the answer is one packet of 32 bits, the handler's result. A start is the
// word kStartRequest, then the service's name and each argument in UTF-8, each ended by
// a zero byte; its answer is the start's result. Each end checks
// who is at the other: the channel serves only processes of its own user (others are
// dropped unread), and the sender, that it reached the process the database records for
// the service. The receiver applies the rules that ControlService applies before a
// control reaches a handler (the sender's handle and its rights stay in the sender's
// process).
#include "services/service_control_channel.h"

#include "services/service_api.h"
#include "services/service_checks.h"
#include "services/service_control_rules.h"
#include "services/service_process.h"

#include <win32/base/bytes.h>
#include <win32/channels/local_channel.h>
#include <win32/files/machine.h>
#include <win32/base/no_destructor.h>
#include <win32/text/utf.h>
#include <win32/kernel/waitable.h>
#include <winerror.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace plat::svc {
namespace {

constexpr std::string_view kChannel = "services";
// Room for the longest service name in UTF-8, and for a start's arguments.
constexpr std::size_t kMaxControl = 4 + 3 * 256;
constexpr std::size_t kMaxRequest = 16 * 1024;
// No control has this number.
constexpr DWORD kStartRequest = 0xFFFF5354;
// Controls answered at once; more wait in the channel's queue.
constexpr std::size_t kMaxClients = 16;
// Milliseconds, real ones on a sped-up clock (patiences with another process): how long a
// client that connected may take to send its request, and how long a sender waits for the
// handler's answer (as at home).
constexpr DWORD kRequestTimeout = 2000;
constexpr DWORD kAnswerTimeout = 30000;

DWORD Word(const std::uint8_t* bytes) { return ByteReader(std::span<const std::uint8_t>(bytes, 4)).U32(); }

// What the receiving process answers a control: the rules first, then the handler.
DWORD Receive(DWORD control, std::string_view utf8Name) {
  const auto rule = RuleOf(control);
  if (!rule) return ERROR_INVALID_PARAMETER;
  if (!IsValidUtf8(utf8Name)) return ERROR_INVALID_NAME;
  const std::u16string name = Utf8ToUtf16(utf8Name);
  if (!IsValidServiceName(name)) return ERROR_INVALID_NAME;
  const auto config = ReadConfig(name);
  if (!config) return ERROR_SERVICE_DOES_NOT_EXIST;
  const DWORD refusal = Refusal(PlainStatus(StatusOf(ReadRuntime(), *config)), *rule);
  return refusal != ERROR_SUCCESS ? refusal : DeliverControl(config->name, control);
}

// A start handed over by a process that does not host the service: run here when this
// process hosts it.
DWORD ReceiveStart(std::string_view texts) {
  std::vector<std::u16string> parts;
  while (!texts.empty()) {
    const auto end = texts.find('\0');
    if (end == std::string_view::npos || !IsValidUtf8(texts.substr(0, end))) return ERROR_INVALID_PARAMETER;
    parts.push_back(Utf8ToUtf16(texts.substr(0, end)));
    texts.remove_prefix(end + 1);
  }
  if (parts.empty() || !IsValidServiceName(parts.front())) return ERROR_INVALID_NAME;
  const auto config = ReadConfig(parts.front());
  if (!config) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (config->start == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
  return RunHosted(*config, std::vector<std::u16string>(parts.begin() + 1, parts.end()));
}

void Answer(LocalConnection& client) {
  std::vector<std::uint8_t> request(kMaxRequest);
  const auto received = client.Receive(request, PeerDeadlineAfter(kRequestTimeout));
  if (!received || *received < 4) return;
  const DWORD word = Word(request.data());
  const std::string_view rest(reinterpret_cast<const char*>(request.data() + 4),
                              std::min(*received, request.size()) - 4);
  // A name cut to fit is never taken for another.
  DWORD result;
  if (word == kStartRequest)
    result = *received > request.size() ? ERROR_INVALID_PARAMETER : ReceiveStart(rest);
  else
    result = *received > kMaxControl ? ERROR_INVALID_NAME : Receive(word, rest);
  ByteWriter answer;
  answer.U32(result);
  static_cast<void>(client.Send(answer.Data(), PeerDeadlineAfter(kRequestTimeout)));
}

// The channel of this process, on the machine root it was made for.
struct Listening {
  std::mutex lock;
  std::unique_ptr<LocalServer> server;
  pid_t process = 0;  // a forked child's copy is its parent's
  std::filesystem::path folder;
};

Listening& Controls() {
  static NoDestructor<Listening> listening;
  return listening.get();
}

// A process that moves to another machine root stops answering on the old one, and
// listens on the new one when it runs a service there.
void LeaveOldRoot() {
  auto& controls = Controls();
  std::unique_ptr<LocalServer> old;
  {
    std::lock_guard guard(controls.lock);
    if (controls.process != ::getpid() || controls.folder == LocalChannelFolder()) return;
    old = std::move(controls.server);
    controls.process = 0;
  }
}

}  // namespace

DWORD ListenForControls() {
  static std::once_flag hooked;
  std::call_once(hooked, [] { OnMachineRootChanged(&LeaveOldRoot); });
  auto& controls = Controls();
  std::lock_guard guard(controls.lock);
  if (controls.process == ::getpid()) return ERROR_SUCCESS;
  controls.server = std::make_unique<LocalServer>();  // a forked child's copy of the parent's is set aside
  const ProcessMark self = ThisProcess();
  const DWORD error = controls.server->Start(ProcessChannelName(kChannel, self.id, self.start), ChannelKind::kMessages,
                                             &SameUser, kMaxClients, &Answer);
  if (error != ERROR_SUCCESS)
    return error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED ? error : ERROR_SERVICE_NO_THREAD;
  controls.process = ::getpid();
  controls.folder = LocalChannelFolder();
  return ERROR_SUCCESS;
}

namespace {

DWORD Send(const ProcessMark& process, const std::vector<std::uint8_t>& request,
           std::optional<std::uint64_t> deadline) {
  const auto peer =
      LocalConnection::Connect(ProcessChannelName(kChannel, process.id, process.start), ChannelKind::kMessages, deadline);
  // Whoever listens under the name of the process must be that process.
  if (!peer || static_cast<DWORD>(peer->Peer().pid) != process.id) return ERROR_SERVICE_REQUEST_TIMEOUT;
  if (!SameUser(peer->Peer())) return ERROR_ACCESS_DENIED;
  std::uint8_t answer[4];
  if (!peer->Send(request, deadline) || peer->Receive(answer, deadline) != sizeof answer)
    return ERROR_SERVICE_REQUEST_TIMEOUT;
  return Word(answer);
}

void PutText(ByteWriter& request, std::u16string_view text) {
  const std::string utf8 = Utf16ToUtf8(text);
  request.Bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()));
}

}  // namespace

std::optional<std::uint64_t> AnswerDeadline() { return PeerDeadlineAfter(kAnswerTimeout); }

DWORD SendControl(const ProcessMark& process, std::u16string_view name, DWORD control) {
  ByteWriter request;
  request.U32(control);
  PutText(request, name);
  return Send(process, request.Data(), AnswerDeadline());
}

DWORD SendStart(const ProcessMark& process, std::u16string_view name, const std::vector<std::u16string>& args,
                std::optional<std::uint64_t> deadline) {
  ByteWriter request;
  request.U32(kStartRequest);
  PutText(request, name);
  request.U8(0);
  for (const auto& arg : args) {
    if (arg.find(u'\0') != std::u16string::npos) return ERROR_INVALID_PARAMETER;
    PutText(request, arg);
    request.U8(0);
  }
  if (request.Size() > kMaxRequest) return ERROR_INVALID_PARAMETER;
  return Send(process, request.Data(), deadline);
}

}  // namespace plat::svc
