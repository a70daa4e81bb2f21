// A request is one packet: the control (32 bits, little-endian) and the service's name
// in UTF-8; the answer is one packet of 32 bits, the handler's result. Each end checks
// who is at the other (SO_PEERCRED): the sender, that it reached the process the
// database records for the service (another process may have taken the name first);
// the receiver, that the sender runs as this process's user, and then the rules that
// ControlService applies before a control reaches a handler (the sender's handle and
// its rights stay in the sender's process).
#include "service_control_channel.h"

#include "descriptor_wait.h"
#include "service_api.h"
#include "service_checks.h"
#include "service_control_rules.h"
#include "service_process.h"
#include "unique_fd.h"

#include <win32/bytes.h>
#include <win32/no_destructor.h>
#include <win32/thread.h>
#include <win32/utf.h>
#include <win32/waitable.h>
#include <winerror.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <string>

namespace plat::svc {
namespace {

using detail::UniqueFd;

// Room for the longest service name in UTF-8.
constexpr std::size_t kMaxRequest = 4 + 3 * 256;
// Platform milliseconds: how long a client that connected may take to send its request
// (a silent one would keep every other client waiting), how long a sender waits for the
// handler's answer (as at home), the pause after an accept error that is not the
// client's (no descriptor or memory left), and between tries while the listener's
// queue is full.
constexpr DWORD kRequestTimeout = 2000;
constexpr DWORD kAnswerTimeout = 30000;
constexpr DWORD kAcceptPause = 100;
constexpr DWORD kConnectPause = 10;

sockaddr_un AddressOf(DWORD processId, socklen_t* length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "ptx-services-" + std::to_string(processId);
  name.copy(address.sun_path + 1, sizeof address.sun_path - 2);  // sun_path[0] == 0: abstract
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

std::optional<ucred> PeerOf(int socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return std::nullopt;
  return peer;
}

DWORD Word(const std::uint8_t* bytes) {
  return ByteReader(std::span<const std::uint8_t>(bytes, 4)).U32();
}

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

void Answer(int client) {
  if (!WaitForDescriptor(client, POLLIN, DeadlineAfter(kRequestTimeout))) return;
  std::uint8_t request[kMaxRequest];
  // MSG_TRUNC: the packet's whole length, so a name cut to fit is never taken for another.
  const auto received = ::recv(client, request, sizeof request, MSG_DONTWAIT | MSG_TRUNC);
  if (received < 4) return;
  DWORD result = ERROR_ACCESS_DENIED;  // unless the sender runs as this process's user
  if (const auto peer = PeerOf(client); peer && peer->uid == ::geteuid())
    result = static_cast<std::size_t>(received) > sizeof request
                 ? ERROR_INVALID_NAME
                 : Receive(Word(request), std::string_view(reinterpret_cast<const char*>(request + 4),
                                                           static_cast<std::size_t>(received) - 4));
  ByteWriter answer;
  answer.U32(result);
  static_cast<void>(::send(client, answer.Data().data(), answer.Size(), MSG_NOSIGNAL | MSG_DONTWAIT));
}

// Runs for the rest of the process, one client at a time.
void Serve(int listener) {
  for (;;) {
    const UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.Valid())
      Answer(client.Get());
    else if (errno != EINTR && errno != ECONNABORTED)
      Sleep(kAcceptPause);  // out of descriptors or memory for now: the listener stays
  }
}

// Connects to the socket of a process's name, again and again while its queue is full.
bool Connect(int socket, DWORD processId, std::uint64_t deadline) {
  socklen_t length = 0;
  const sockaddr_un address = AddressOf(processId, &length);
  for (;;) {
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), length) == 0 || errno == EISCONN) return true;
    if ((errno != EAGAIN && errno != EINTR) || NowNanos() >= deadline) return false;
    Sleep(kConnectPause);
  }
}

}  // namespace

DWORD ListenForControls() {
  static NoDestructor<std::mutex> lock;
  static pid_t listening = 0;
  std::lock_guard guard(*lock);
  if (listening == ::getpid()) return ERROR_SUCCESS;
  UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!listener.Valid()) return ERROR_SERVICE_NO_THREAD;
  socklen_t length = 0;
  const sockaddr_un address = AddressOf(static_cast<DWORD>(::getpid()), &length);
  if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
    return errno == EADDRINUSE ? ERROR_ALREADY_EXISTS : ERROR_SERVICE_NO_THREAD;
  if (::listen(listener.Get(), 16) != 0) return ERROR_SERVICE_NO_THREAD;
  const int fd = listener.Release();
  if (!StartHostThread([fd] { Serve(fd); })) {
    ::close(fd);
    return ERROR_SERVICE_NO_THREAD;
  }
  listening = ::getpid();
  return ERROR_SUCCESS;
}

DWORD SendControl(DWORD processId, std::u16string_view name, DWORD control) {
  const std::uint64_t deadline = *DeadlineAfter(kAnswerTimeout);
  const UniqueFd peer(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!peer.Valid() || !Connect(peer.Get(), processId, deadline)) return ERROR_SERVICE_REQUEST_TIMEOUT;
  // Whoever listens under the name of the process must be that process.
  const auto listener = PeerOf(peer.Get());
  if (!listener || static_cast<DWORD>(listener->pid) != processId) return ERROR_SERVICE_REQUEST_TIMEOUT;
  ByteWriter request;
  request.U32(control);
  const std::string text = Utf16ToUtf8(name);
  request.Bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  std::uint8_t answer[4];
  if (!WaitForDescriptor(peer.Get(), POLLOUT, deadline) ||
      ::send(peer.Get(), request.Data().data(), request.Size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.Size()) ||
      !WaitForDescriptor(peer.Get(), POLLIN, deadline) || ::recv(peer.Get(), answer, sizeof answer, 0) != sizeof answer)
    return ERROR_SERVICE_REQUEST_TIMEOUT;
  return Word(answer);
}

}  // namespace plat::svc
