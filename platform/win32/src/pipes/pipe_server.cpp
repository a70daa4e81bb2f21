// The server's side of named pipes: instances, waiting for clients, disconnecting.
#include <win32/pipes/named_pipe.h>

#include <win32/kernel/lasterror.h>
#include <win32/security/access_rule.h>
#include <winerror.h>

#include "pipes/pipe_end.h"
#include "pipes/pipe_names.h"
#include "pipes/served_pipe.h"

#include <unistd.h>

#include <algorithm>

namespace plat::detail {
namespace {

constexpr DWORD kOpenModes = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE |
                             FILE_FLAG_WRITE_THROUGH | WRITE_DAC | WRITE_OWNER | 0x01000000u /* system security */;
constexpr DWORD kPipeModes = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT | PIPE_REJECT_REMOTE_CLIENTS;
constexpr DWORD kUnsupportedModes = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT;

// A client must be granted reading and writing.
constexpr AccessNeeded kPipeAccess{FILE_READ_DATA | FILE_WRITE_DATA, FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                                   FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};

HANDLE NoInstance(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

std::optional<PeerRule> PipeRuleOf(LPSECURITY_ATTRIBUTES security) {
  if (security == nullptr || security->lpSecurityDescriptor == nullptr) return PeerRule(&SameUserOrRoot);
  return DescriptorPeerRule(security->lpSecurityDescriptor, ::geteuid(), kPipeAccess);
}

// The served name an instance of `channel` joins: the process's own, or a new one when no
// process serves the name yet. Null with `error` set.
std::shared_ptr<ServedPipe> NameToJoinLocked(const std::shared_ptr<PipeService>& service, const std::string& channel,
                                             DWORD openMode, DWORD maxInstances, PeerRule rule, DWORD& error) {
  const bool first = (openMode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0;
  const std::filesystem::path folder = LocalChannelFolder();
  auto& names = service->NamesLocked();
  if (const auto found = names.find(ServedPipe::PlaceOf(folder, channel)); found != names.end()) {
    // Its instances hold it: the served name lives while the instance found does.
    auto served = found->second->shared_from_this();
    error = first ? ERROR_ACCESS_DENIED : served->InstancesLocked() >= served->MaxInstances() ? ERROR_PIPE_BUSY : 0;
    return error == ERROR_SUCCESS ? served : nullptr;
  }
  auto served = std::make_shared<ServedPipe>(service, folder, channel, maxInstances, std::move(rule));
  error = served->ListenLocked();
  // Another process serves the name: its instances are its own.
  if (error == ERROR_ALREADY_EXISTS) error = first ? ERROR_ACCESS_DENIED : ERROR_PIPE_BUSY;
  return error == ERROR_SUCCESS ? served : nullptr;
}

}  // namespace
}  // namespace plat::detail

using plat::detail::PipeEnd;

HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD, DWORD, LPSECURITY_ATTRIBUTES security) {
  using namespace plat::detail;
  DWORD error = ERROR_SUCCESS;
  const auto channel = PipeChannelName(name, error);
  if (!channel) return NoInstance(error);
  if (maxInstances < 1 || maxInstances > PIPE_UNLIMITED_INSTANCES || (openMode & PIPE_ACCESS_DUPLEX) == 0 ||
      (openMode & ~kOpenModes) != 0 || (pipeMode & ~kPipeModes) != 0)
    return NoInstance(ERROR_INVALID_PARAMETER);
  if ((pipeMode & kUnsupportedModes) != 0) return NoInstance(ERROR_NOT_SUPPORTED);
  auto rule = PipeRuleOf(security);
  if (!rule) return NoInstance(ERROR_INVALID_SECURITY_DESCR);
  const auto service = PipeService::Current();
  if (!service) return NoInstance(ERROR_NOT_ENOUGH_MEMORY);

  const PipeAccess access{(openMode & FILE_FLAG_OVERLAPPED) != 0, (openMode & PIPE_ACCESS_INBOUND) != 0,
                          (openMode & PIPE_ACCESS_OUTBOUND) != 0};
  // Twice the size asked for: the system keeps per packet more than its bytes, and a write
  // of the output buffer's size is taken whole.
  const int sendBuffer = static_cast<int>(std::min<DWORD>(outBufferSize, 1u << 24) * 2);
  std::shared_ptr<PipeEnd> instance;
  {
    std::lock_guard guard(service->Lock());
    auto served = NameToJoinLocked(service, *channel, openMode, maxInstances, std::move(*rule), error);
    if (!served) return NoInstance(error);
    instance = std::make_shared<PipeEnd>(service, served, access, sendBuffer);
    served->AddLocked(*instance);
  }
  HANDLE handle = plat::InsertHandle(instance);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
  const auto end = plat::detail::PipeOfHandle(pipe);
  return end ? end->Connect(overlapped) : FALSE;
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
  const auto end = plat::detail::PipeOfHandle(pipe);
  return end ? end->Disconnect() : FALSE;
}

BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG clientProcessId) {
  const auto end = plat::detail::PipeOfHandle(pipe);
  return end ? end->ClientProcessId(clientProcessId) : FALSE;
}
