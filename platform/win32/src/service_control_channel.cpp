// A request is one packet: the control (32 bits, little-endian) and the service's name
// in UTF-8; the answer is one packet of 32 bits, the handler's result.
#include "service_control_channel.h"

#include "service_process.h"

#include <win32/bytes.h>
#include <win32/no_destructor.h>
#include <win32/thread.h>
#include <win32/utf.h>
#include <winerror.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <string>

namespace plat::svc {
namespace {

// Room for the longest service name in UTF-8.
constexpr std::size_t kMaxRequest = 4 + 3 * 256;

sockaddr_un AddressOf(DWORD processId, socklen_t* length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "ptx-services-" + std::to_string(processId);
  name.copy(address.sun_path + 1, sizeof address.sun_path - 2);  // sun_path[0] == 0: abstract
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

DWORD Word(const std::uint8_t* bytes) {
  return ByteReader(std::span<const std::uint8_t>(bytes, 4)).U32();
}

void Answer(int client) {
  std::uint8_t request[kMaxRequest];
  const auto received = ::recv(client, request, sizeof request, 0);
  if (received < 4) return;
  const DWORD control = Word(request);
  const auto name = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(request + 4),
                                                 static_cast<std::size_t>(received) - 4));
  ByteWriter answer;
  answer.U32(DeliverControl(name, control));
  static_cast<void>(::send(client, answer.Data().data(), answer.Size(), MSG_NOSIGNAL));
}

// Runs for the rest of the process.
void Serve(int listener) {
  for (;;) {
    const Socket client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() >= 0)
      Answer(client.get());
    else if (errno != EINTR && errno != ECONNABORTED)
      return;
  }
}

}  // namespace

void ListenForControls() {
  static NoDestructor<std::mutex> lock;
  static pid_t listening = 0;
  std::lock_guard guard(*lock);
  if (listening == ::getpid()) return;
  Socket listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  socklen_t length = 0;
  const sockaddr_un address = AddressOf(static_cast<DWORD>(::getpid()), &length);
  if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(listener.get(), 8) != 0)
    return;
  const int fd = listener.release();
  if (StartHostThread([fd] { Serve(fd); }))
    listening = ::getpid();
  else
    ::close(fd);
}

DWORD SendControl(DWORD processId, std::u16string_view name, DWORD control) {
  const Socket peer(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  socklen_t length = 0;
  const sockaddr_un address = AddressOf(processId, &length);
  if (peer.get() < 0 || ::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
    return ERROR_SERVICE_REQUEST_TIMEOUT;
  ByteWriter request;
  request.U32(control);
  const std::string text = Utf16ToUtf8(name);
  request.Bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  std::uint8_t answer[4];
  if (::send(peer.get(), request.Data().data(), request.Size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.Size()) ||
      ::recv(peer.get(), answer, sizeof answer, 0) != sizeof answer)
    return ERROR_SERVICE_REQUEST_TIMEOUT;
  return Word(answer);
}

}  // namespace plat::svc
