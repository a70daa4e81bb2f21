// One pipe instance: the first takes the published name (or publishes a new one), further
// instances the first one's path; each waits for a client with an overlapped connect.
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/sharing/sq_ipc_transport_record.h"

namespace sharing {
namespace {

// The first instance's pipe path: the published one, or one of a new name (not published
// yet). Empty when no name can be had.
std::string FirstPath(const sq_ipc_registry_location* location, bool& published) {
  char path[SQ_IPC_PIPE_PATH_SIZE] = {};
  published = sq_ipc_pipename_lookup(path, sizeof path, nullptr, location) == 1;
  if (published) return path;
  char name[SQ_IPC_PIPENAME_GENERATED_SIZE] = {};
  if (sq_ipc_pipename_generate(name, sizeof name) != 1 ||
      sq_ipc_pipename_make_path(path, sizeof path, nullptr, name) != 1)
    return {};
  return path;
}

// The bare name of a pipe path.
const char* NameOf(const std::string& path) { return path.c_str() + (sizeof SQ_IPC_PIPE_PREFIX - 1); }

}  // namespace

std::uint32_t CreateInstance(sq_ipc_transport_context& context, bool first, sq_ipc_transport_client*& out) {
  out = nullptr;
  const sq_ipc_transport_config& config = *context.configuration;
  bool published = false;
  std::string path;
  try {
    path = first ? FirstPath(config.registry_location, published) : context.pipePath;
  } catch (...) {
    return SQ_IPC_TRANSPORT_FAILED;
  }
  if (path.empty()) return SQ_IPC_TRANSPORT_FAILED;

  auto client = drel::MakeNoThrow<sq_ipc_transport_client>();
  if (!client || !client->lock.created()) return SQ_IPC_TRANSPORT_FAILED;
  client->context = &context;
  client->readBuffer = drel::MakeBytesNoThrow(SQ_IPC_TRANSPORT_BUFFER_SIZE);
  if (!client->readBuffer) return SQ_IPC_TRANSPORT_FAILED;

  const DWORD instances = config.max_instances == 0 ? SQ_IPC_TRANSPORT_MAX_INSTANCES : config.max_instances;
  const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  auto* security = static_cast<LPSECURITY_ATTRIBUTES>(const_cast<void*>(config.pipe_security));
  client->pipe = OwnedHandle(CreateNamedPipeA(path.c_str(), openMode,
                                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_ACCEPT_REMOTE_CLIENTS,
                                              instances, SQ_IPC_TRANSPORT_BUFFER_SIZE, SQ_IPC_TRANSPORT_BUFFER_SIZE, 0,
                                              security));
  if (!client->pipe.valid()) return sq_ipc_transport_map_error(GetLastError());
  if (first) {
    if (!published) {
      // Someone may have published a name while this one was drawn: theirs stands.
      if (sq_ipc_pipename_lookup(nullptr, 0, nullptr, config.registry_location) == 1 ||
          sq_ipc_pipename_publish(config.registry_location, NameOf(path)) != 1)
        return SQ_IPC_TRANSPORT_FAILED;
    }
    context.ownsName = true;
    try {
      context.pipePath = path;
    } catch (...) {
      return SQ_IPC_TRANSPORT_FAILED;
    }
  }

  client->writeEvent = ManualResetEvent(false);
  client->readEvent = ManualResetEvent(true);
  if (!client->writeEvent.valid() || !client->readEvent.valid()) return SQ_IPC_TRANSPORT_FAILED;
  client->writeOverlapped.hEvent = client->writeEvent.get();
  client->readOverlapped.hEvent = client->readEvent.get();

  if (ConnectNamedPipe(client->pipe.get(), &client->readOverlapped)) {
    client->status = kConnected;
  } else {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      client->status = kListening;
    } else if (error == ERROR_PIPE_CONNECTED) {
      client->status = kConnected;
      SetEvent(client->readEvent.get());
    } else {
      return sq_ipc_transport_map_error(error);
    }
  }
  try {
    sq_ipc_transport_client* made = client.get();
    context.owned.emplace(made, std::move(client));
    out = made;
  } catch (...) {
    return SQ_IPC_TRANSPORT_FAILED;
  }
  return SQ_IPC_TRANSPORT_OK;
}

}  // namespace sharing
