// The handle's sharing record, the start request that a settings change leaves for the
// network manager, and starting and stopping the service.
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/sharing/sq_connsharing_servinteg_record.h"

using namespace sqsdk;

namespace sharing {
namespace {

// printf-style formats whose %s names the call that failed.
constexpr char kStartFailure[] = "failed to allocate/initialize a resource in sq_connsharing_servinteg_start(): %s";
constexpr char kStopFailure[] =
    "failed to de-allocate/uninitialize a resource in sq_connsharing_servinteg_stop_faulttolerant(): %s";

// The sink that start hands the service. The context is the sharing record, and the bytes go out
// through the record's current transport context.
std::uint32_t TransportSink(void* context, sq_ipc_transport_client* client, const void* bytes, std::uint32_t length) {
  auto* record = static_cast<sq_connsharing_servinteg_instancedata*>(context);
  return sq_ipc_transport_write(record->servinteg_instdata_ipctransport_context, client, bytes, length);
}

// The attributes of a kept copy, pointing into it.
SECURITY_ATTRIBUTES AttributesOf(SqSecurityAttributesCopy& copy) {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = copy.descriptor.empty() ? nullptr : copy.descriptor.data();
  attributes.bInheritHandle = copy.inheritHandle ? TRUE : FALSE;
  return attributes;
}

// The service's parts: relay ids, an empty client tree, and its own copies of the handle's
// pipe settings, which the settings may replace while the service runs.
std::unique_ptr<Service> MakeService(sq_handle* handle, ClientSink sink, void* sinkContext) {
  // Returns null on any failure. The partly built service is then destroyed, and its destructor
  // releases the relay id handle only if it was created.
  auto service = drel::MakeNoThrow<Service>();
  if (!service) return nullptr;
  if (Drel_UniqueId_HandleCreate(&service->relayIds, kFirstRelayId, kLastRelayId,
                                 DREL_UNIQUEID_HANDLECREATE_FLAG_DEFAULT, kRelayIdSizeHint) != 1) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, kStartFailure, "Drel_UniqueId_HandleCreate()");
    return nullptr;
  }
  // Copying the settings may throw. The throw becomes a null result, so nothing escapes the
  // noexcept callers.
  try {
    service->location = handle->network.pipeKey;
    service->pipeSecurity = handle->network.pipeSecurityAttributes;
  } catch (...) {
    return nullptr;
  }
  // These attributes and the registry location point into the service's own copies. The copies
  // stay put because the service lives on the heap and only its unique_ptr is moved.
  service->keyAttributes = AttributesOf(service->location.securityAttributes);
  service->pipeAttributes = AttributesOf(service->pipeSecurity);
  // Security attributes for the key are passed only when the copied location has them.
  service->registryLocation = {service->location.key, service->location.subKey.c_str(),
                               service->location.securityAttributes.present ? &service->keyAttributes : nullptr};
  service->sink = sink;
  service->sinkContext = sinkContext;
  return service;
}

// Fills the transport's configuration from the service's copies; false for a pipe location
// that names a key without a sub-key or the other way round.
bool Configure(sq_connsharing_servinteg_instancedata& record, Service& service) {
  sq_ipc_transport_config& config = record.servinteg_instdata_ipctransport_config;
  // Defaults come first, so fields not written below keep the transport's values.
  if (sq_ipc_transport_config_set_defaults(&config) != 1) {
    SQ_TRACE(record.handle, SQ_LOG_ERROR, kAreaTransport, kStartFailure, "sq_ipc_transport_config_set_defaults()");
    return false;
  }
  const bool key = service.location.key != nullptr;
  // Both a key and a sub-key, or neither. A mismatch fails without a trace and leaves the registry
  // location unset.
  if (key != !service.location.subKey.empty()) return false;
  config.registry_location = key ? &service.registryLocation : nullptr;
  config.max_instances = record.handle->network.ipcValue;
  config.pipe_security = service.pipeSecurity.present ? &service.pipeAttributes : nullptr;
  // The transport calls back with the record as user data, and its configuration points into
  // `service`.
  config.user_data = &record;
  config.callback = sq_connsharing_servinteg_ipc_transport_callback;
  return true;
}

}  // namespace

Service::~Service() {
  // The client tree is emptied explicitly, so its entries are gone before the relay id handle is
  // destroyed.
  clients.clear();
  if (relayIds != DREL_UNIQUEID_HANDLE_NULL)
    Drel_UniqueId_HandleDestroy(&relayIds, DREL_UNIQUEID_HANDLEDESTROY_FLAG_DEFAULT);
}

// Null for a dead handle, a missing record, or a record whose magic is not kServintegMagic, as
// after destroy zeroes it.
sq_connsharing_servinteg_instancedata* RecordOf(sq_handle* handle) {
  if (!IsLiveHandle(handle)) return nullptr;
  sq_connsharing_servinteg_instancedata* record = handle->connsharing_servinteg_instancedata_ptr;
  return record != nullptr && record->magic == kServintegMagic ? record : nullptr;
}

// Installs a service with a caller-chosen sink. The generation is bumped under the same lock as
// the swap, and any service already there is destroyed while that lock is held.
bool ServeThrough(sq_handle* handle, ClientSink sink, void* sinkContext) {
  sq_connsharing_servinteg_instancedata* record = RecordOf(handle);
  if (record == nullptr) return false;
  auto service = MakeService(handle, sink, sinkContext);
  if (!service) return false;
  drel::MutexGuard guard(record->mutex);
  ++record->generation;
  record->service = std::move(service);
  return true;
}

}  // namespace sharing

using namespace sharing;

extern "C" {

int sq_connsharing_servinteg_on_handle_create(sq_handle* handle) noexcept {
  if (!IsLiveHandle(handle)) return 0;
  auto record = drel::MakeNoThrow<sq_connsharing_servinteg_instancedata>();
  if (!record) return 0;
  // When the mutex could not be created, the record is freed by its unique_ptr on return and the
  // handle is left without one.
  if (!record->mutex.created()) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport,
             "Drel_MutexCreate failed  in sq_connsharing_servinteg_on_handle_create(): ");
    handle->connsharing_servinteg_instancedata_ptr = nullptr;
    return 0;
  }
  record->handle = handle;
  handle->connsharing_servinteg_instancedata_ptr = record.release();
  return 1;
}

int sq_connsharing_servinteg_on_handle_destroy(sq_handle* handle) noexcept {
  sq_connsharing_servinteg_instancedata* record = RecordOf(handle);
  if (record == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport,
             "sq_connsharing_servinteg_on_handle_destroy: servinteg_instancedata_ptr is null");
    return 0;
  }
  // A service still running would call into the record after it is gone.
  if (record->servinteg_instdata_ipctransport_context != nullptr || record->service != nullptr)
    sq_connsharing_servinteg_stop_faulttolerant(handle, 1);
  // The record is freed when `owned` leaves scope, after its magic is zeroed and the handle's
  // pointer is cleared.
  std::unique_ptr<sq_connsharing_servinteg_instancedata> owned(record);
  owned->magic = 0;
  handle->connsharing_servinteg_instancedata_ptr = nullptr;
  return 1;
}

int sq_connsharing_servinteg_set_start_request(sq_handle* handle, void* event) noexcept {
  sq_connsharing_servinteg_instancedata* record = RecordOf(handle);
  if (record == nullptr || event == SQ_CONNSHARING_SERVINTEG_NO_EVENT) return 0;
  drel::MutexGuard guard(record->mutex);
  // A later request overwrites one not yet fetched.
  record->startRequestFlag = 1;
  record->startRequest = event;
  return 1;
}

int sq_connsharing_servinteg_get_start_request(sq_handle* handle, void** out_event, uint32_t* out_flag) noexcept {
  sq_connsharing_servinteg_instancedata* record = RecordOf(handle);
  if (record == nullptr || out_event == nullptr || out_flag == nullptr) return 0;
  drel::MutexGuard guard(record->mutex);
  *out_event = record->startRequest;
  *out_flag = record->startRequestFlag;
  // Reading and clearing under one lock means each recorded request is taken by one caller only.
  record->startRequestFlag = 0;
  record->startRequest = SQ_CONNSHARING_SERVINTEG_NO_EVENT;
  return 1;
}

int sq_connsharing_servinteg_has_failed(sq_handle* handle) noexcept {
  sq_connsharing_servinteg_instancedata* record = RecordOf(handle);
  // No record counts as failed.
  if (record == nullptr) return 1;
  drel::MutexGuard guard(record->mutex);
  return record->state == kStateStartFailed ? 1 : 0;
}

int sq_connsharing_servinteg_start(sq_handle* handle) noexcept {
  if (!IsLiveHandle(handle)) return 0;
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%p)", static_cast<void*>(handle));
  sq_connsharing_servinteg_instancedata* record = RecordOf(handle);
  if (record == nullptr)
    return TraceFailure(handle, kAreaTransport, __func__, "sq_handle->connsharing_servinteg_instancedata_ptr is null",
                        0);
  {
    drel::MutexGuard guard(record->mutex);
    // A transport context means the service already runs, which counts as success.
    if (record->servinteg_instdata_ipctransport_context != nullptr) return TraceExit(handle, kAreaTransport, __func__, 1);
    // Each start is judged by itself: a service that once failed to start may start later.
    record->state = 0;
  }
  bool started = false;
  // The service is built without the lock held. If building or configuring it fails, it is
  // destroyed at the end of this if statement and the failure path below runs.
  if (auto service = MakeService(handle, TransportSink, record); service && Configure(*record, *service)) {
    sq_ipc_transport_context* context = nullptr;
    if (sq_ipc_transport_context_create(&context) != 1) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, kStartFailure, "sq_ipc_transport_context_create()");
    } else {
      {
        // Service and context go into the record before the transport starts, so they are in place
        // once the transport can call back with the record.
        drel::MutexGuard guard(record->mutex);
        ++record->generation;
        record->service = std::move(service);
        record->servinteg_instdata_ipctransport_context = context;
      }
      started = SQ_IPC_TRANSPORT_CHECK_SUCCESS(
          sq_ipc_transport_process_start(context, &record->servinteg_instdata_ipctransport_config));
      if (!started) SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, kStartFailure, "sq_ipc_transport_process_start()");
    }
  }
  if (started) return TraceExit(handle, kAreaTransport, __func__, 1);
  {
    drel::MutexGuard guard(record->mutex);
    // The failure is recorded before the cleanup so that has_failed reports it. The cleanup then
    // tears down whatever part was installed.
    record->state = kStateStartFailed;
  }
  sq_connsharing_servinteg_stop_faulttolerant(handle, 0);
  return TraceExit(handle, kAreaTransport, __func__, 0);
}

int sq_connsharing_servinteg_stop(sq_handle* handle) noexcept {
  if (!IsLiveHandle(handle)) return 0;
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%p)", static_cast<void*>(handle));
  // A handle without a record has nothing to stop, which counts as success.
  if (RecordOf(handle) == nullptr) return TraceExit(handle, kAreaTransport, __func__, 1);
  const int stopped = sq_connsharing_servinteg_stop_faulttolerant(handle, 1);
  if (stopped == 0) SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "call to sq_connsharing_servinteg_stop_faulttolerant() failed");
  return TraceExit(handle, kAreaTransport, __func__, stopped);
}

int sq_connsharing_servinteg_stop_faulttolerant(sq_handle* handle, int flag) noexcept {
  if (!IsLiveHandle(handle)) return 0;
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%p, %d)", static_cast<void*>(handle), flag);
  sq_connsharing_servinteg_instancedata* record = RecordOf(handle);
  if (record == nullptr) return TraceExit(handle, kAreaTransport, __func__, 1);
  sq_ipc_transport_context* context = nullptr;
  {
    drel::MutexGuard guard(record->mutex);
    // The context is only read under the lock. Stopping it happens with the lock released.
    context = record->servinteg_instdata_ipctransport_context;
  }
  // Every step below runs even after an earlier one failed. Any failure makes the result 0.
  bool ok = true;
  // The worker's last events still reach the clients and the tree, so they stay until it ended.
  if (context != nullptr && !SQ_IPC_TRANSPORT_CHECK_SUCCESS(sq_ipc_transport_process_stop(context, 0))) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, kStopFailure, "sq_ipc_transport_process_stop()");
    ok = false;
  }
  std::unique_ptr<Service> service;
  {
    drel::MutexGuard guard(record->mutex);
    // Context and service are cleared in one locked step, matching how start installs them
    // together.
    record->servinteg_instdata_ipctransport_context = nullptr;
    service = std::move(record->service);
  }
  if (context != nullptr && sq_ipc_transport_context_destroy(&context) != 1) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, kStopFailure, "sq_ipc_transport_context_destroy()");
    ok = false;
  }
  // The service is freed last, after the transport context is destroyed, and outside the lock.
  service.reset();
  return TraceExit(handle, kAreaTransport, __func__, ok ? 1 : 0);
}

}  // extern "C"
