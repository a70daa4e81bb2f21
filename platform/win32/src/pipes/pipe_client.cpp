// The client's side of named pipes: CreateFileA, which opens every other path as
// CreateFileW does.
#include <win32/files/file.h>
#include <win32/kernel/lasterror.h>
#include <win32/pipes/named_pipe.h>
#include <win32/security/access_rule.h>
#include <win32/text/codepage.h>
#include <winerror.h>

#include "pipes/pipe_answer.h"
#include "pipes/pipe_end.h"
#include "pipes/pipe_names.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace plat::detail {
namespace {

// Real milliseconds a client waits for the server's answer, which a live server gives as
// it accepts: only a server that hangs makes the bound count, whatever the platform
// clock does meanwhile.
constexpr int kAnswerPatience = 10000;

HANDLE NoClientEnd(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// The server's answer to a connection; nothing when it closed or said nothing in time.
std::optional<PipeAnswer> AnswerOf(const LocalConnection& connection) {
  pollfd watched{connection.Descriptor(), POLLIN, 0};
  int ready;
  while ((ready = ::poll(&watched, 1, kAnswerPatience)) < 0 && errno == EINTR) {
  }
  std::uint8_t byte = 0;
  // One byte only: what follows it belongs to the stream.
  if (ready != 1 || ::recv(connection.Descriptor(), &byte, 1, MSG_DONTWAIT) != 1) return std::nullopt;
  return static_cast<PipeAnswer>(byte);
}

HANDLE OpenPipe(LPCSTR name, DWORD desiredAccess, DWORD flags) {
  DWORD error = ERROR_SUCCESS;
  const auto channel = PipeChannelName(name, error);
  if (!channel) return NoClientEnd(error);
  const auto service = PipeService::Current();
  if (!service) return NoClientEnd(ERROR_NOT_ENOUGH_MEMORY);
  // No waiting for a listener's full queue: a server that takes no connection is busy.
  auto connection = LocalConnection::Connect(*channel, ChannelKind::kStream, NowNanos(), &error);
  if (!connection) return NoClientEnd(error);
  if (!SameUserOrRoot(connection->Peer())) return NoClientEnd(ERROR_ACCESS_DENIED);
  const auto answer = AnswerOf(*connection);
  if (answer == PipeAnswer::kRefused) return NoClientEnd(ERROR_ACCESS_DENIED);
  if (answer != PipeAnswer::kConnected) return NoClientEnd(ERROR_PIPE_BUSY);

  constexpr DWORD kReads = GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED | FILE_READ_DATA;
  constexpr DWORD kWrites = GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED | FILE_WRITE_DATA | FILE_APPEND_DATA;
  const PipeAccess access{(flags & FILE_FLAG_OVERLAPPED) != 0, (desiredAccess & kReads) != 0,
                          (desiredAccess & kWrites) != 0};
  const auto end = std::make_shared<PipeEnd>(service, access);
  {
    std::lock_guard guard(service->Lock());
    end->AttachLocked(std::move(*connection));
  }
  HANDLE handle = plat::InsertHandle(end);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace
}  // namespace plat::detail

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  if (plat::detail::IsPipePath(fileName)) return plat::detail::OpenPipe(fileName, desiredAccess, flagsAndAttributes);
  const std::u16string wide = fileName == nullptr ? std::u16string() : plat::MultiByteToWide(fileName, CP_ACP);
  return CreateFileW(fileName == nullptr ? nullptr : wide.c_str(), desiredAccess, shareMode, security,
                     creationDisposition, flagsAndAttributes, templateFile);
}
