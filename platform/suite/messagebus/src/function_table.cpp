// The bus function table that "CreateObject" hands out, and that the hosts give their
// participants.
#include "broker_link.h"
#include "bus_functions.h"
#include "handle_table.h"
#include "local_bus.h"
#include "router_link.h"

namespace msgbus {
namespace {

// Opens a handle on this process's own bus when there is one (the broker's, or in-process mode's),
// else on a new connection to the broker program. Nothing is written to out when this fails.
DWORD Open(BusHandle* out) {
  if (out == nullptr) return kInvalidParameter;
  auto handle = std::make_shared<ClientHandle>();
  std::shared_ptr<Upstream> upstream;
  if (ProcessBusRef local = AcquireProcessBus(); local.bus != nullptr)
    upstream = RouterLink::Attach(local.bus->router(), std::move(local.keep), handle, local.bus->OwnSender());
  else
    upstream = BrokerLink::Connect(BrokerProgram(), handle);
  if (!upstream) return kUnsuccessful;
  // The handle is started before it goes into the table, so no other thread can find it through
  // FindHandle before it has started.
  handle->Start(std::move(upstream));
  *out = AddHandle(std::move(handle));
  return kSuccess;
}

DWORD Close(BusHandle handle) { return CloseHandleOf(handle); }

// FindHandle hands back a shared_ptr, so a handle that another thread closes during the call stays
// alive until the call returns. An unknown handle gives kInvalidHandle.
DWORD PublishOn(BusHandle handle, const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload,
                bool alternate) {
  const auto client = FindHandle(handle);
  return client ? client->Publish(header, name, source, payload, alternate) : kInvalidHandle;
}

DWORD RequestOn(BusHandle handle, ULONGLONG index, void* context, ReplyTrampoline reply, const void* header,
                LPCWSTR name, LPCWSTR source, LPCWSTR payload, ULONGLONG timeout, bool alternate) {
  const auto client = FindHandle(handle);
  return client ? client->Request(index, context, reply, header, name, source, payload, timeout, alternate)
                : kInvalidHandle;
}

DWORD Publish(BusHandle handle, const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload) {
  return PublishOn(handle, header, name, source, payload, false);
}

DWORD PublishAlt(BusHandle handle, const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload) {
  return PublishOn(handle, header, name, source, payload, true);
}

DWORD Request(BusHandle handle, ULONGLONG index, void* context, ReplyTrampoline reply, const void* header,
              LPCWSTR name, LPCWSTR source, LPCWSTR payload, ULONGLONG timeout) {
  return RequestOn(handle, index, context, reply, header, name, source, payload, timeout, false);
}

DWORD RequestAlt(BusHandle handle, ULONGLONG index, void* context, ReplyTrampoline reply, const void* header,
                 LPCWSTR name, LPCWSTR source, LPCWSTR payload, ULONGLONG timeout) {
  return RequestOn(handle, index, context, reply, header, name, source, payload, timeout, true);
}

// An unknown handle yields 0 here rather than kInvalidHandle. A name subscription and a pattern
// subscription differ only in the flag passed on.
DWORD Subscribe(BusHandle handle, void* context, DeliverTrampoline deliver, LPCWSTR name) {
  const auto client = FindHandle(handle);
  return client ? client->Subscribe(context, deliver, name, false) : 0;
}

DWORD SubscribeFilter(BusHandle handle, void* context, DeliverTrampoline deliver, LPCWSTR pattern) {
  const auto client = FindHandle(handle);
  return client ? client->Subscribe(context, deliver, pattern, true) : 0;
}

DWORD Unsubscribe(BusHandle handle, DWORD subscription) {
  const auto client = FindHandle(handle);
  return client ? client->Unsubscribe(subscription) : kInvalidHandle;
}

DWORD ReleaseReplyHandler(BusHandle handle, ReplyTrampoline reply) {
  const auto client = FindHandle(handle);
  return client ? client->ReleaseReplyHandler(reply) : kInvalidHandle;
}

// Aggregate initialisation is positional: each pointer lands in the member of FunctionTable at the
// same place. The order here must therefore follow the struct's members, because callers call
// through those members.
constexpr FunctionTable kTable{&Open,        &Close,           &Publish,     &Request,             &Subscribe,
                               &SubscribeFilter, &Unsubscribe, &ReleaseReplyHandler, &PublishAlt, &RequestAlt};

}  // namespace

// Returns the same static table on every call. It needs no setup, so it may be handed out before
// any handle is open.
const FunctionTable& BusFunctions() { return kTable; }

}  // namespace msgbus
