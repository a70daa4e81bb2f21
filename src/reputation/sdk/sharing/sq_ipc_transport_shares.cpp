// What one client of the pipe may hold of it: its process's share of the instances, and
// the time the owner gives it (deadlines, idle ones counting only while instances run
// short).
#include <algorithm>

#include "reputation/sdk/sharing/sq_connsharing_limits.h"
#include "reputation/sdk/sharing/sq_ipc_transport_record.h"

namespace sharing {

bool PastProcessShare(sq_ipc_transport_context& context, sq_ipc_transport_client& client) {
  ULONG process = 0;
  if (!GetNamedPipeClientProcessId(client.pipe.get(), &process)) return false;
  client.processId = process;
  // The service's own process is its own to trust.
  if (process == GetCurrentProcessId()) return false;
  const auto held = std::count_if(context.clients.begin(), context.clients.end(),
                                  [&](const auto& entry) { return entry.second->processId == process; });
  return static_cast<std::uint32_t>(held) >= limits::kInstancesPerProcess;
}

DWORD DisconnectDue(sq_ipc_transport_context& context, std::uint64_t now) {
  const std::uint32_t configured = context.configuration->max_instances;
  const std::size_t instances = configured == 0 ? SQ_IPC_TRANSPORT_MAX_INSTANCES : configured;
  const std::size_t free = instances - std::min(instances, context.clients.size());
  const bool scarce = free * 4 < instances;
  DWORD next = INFINITE;
  for (const auto& [event, client] : context.clients) {
    if (client->deadline == 0 || client->status >= kDisconnected || (client->idleDeadline && !scarce)) continue;
    if (client->deadline <= now)
      PostDisconnect(context, *client, SQ_IPC_TRANSPORT_REASON_BROKEN);
    else
      next = std::min<DWORD>(next, static_cast<DWORD>(std::min<std::uint64_t>(client->deadline - now, INFINITE - 1)));
  }
  return next;
}

}  // namespace sharing
