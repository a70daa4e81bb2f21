/*
 * Builds the request that a queued facade method hands to its procedure, queues it on the task
 * runner, and supplies the runner's callbacks for it. The request holds one reference on the
 * facade from its construction on. Each exit takes the raw pointer back into a unique_ptr and
 * frees the request there: a wrapper after its procedure returns, AnswerRequestFailure after
 * calling out, or DiscardRequest when the task never runs. Because ReleaseOwner clears `owner`,
 * the destructor's own call after an explicit release does nothing.
 */
#include "uishim/tasks/shim_request.h"

#include "uishim/facade/firewall_settings.h"
#include "uishim/tasks/callback_call.h"
#include "uishim/tasks/shim_task.h"

#include <algorithm>

#include <memory>

namespace uishim {
namespace {

// The runner calls this for a task that never runs. The destructor drops the facade's reference.
void DiscardRequest(void* request) { std::unique_ptr<ShimRequest> dropped(static_cast<ShimRequest*>(request)); }

}  // namespace

ShimRequest::ShimRequest(CFirewallSettings* facade, std::initializer_list<const VARIANT*> inputs) : owner(facade) {
  // This AddRef is balanced by ReleaseOwner. `facade` is dereferenced here, so it must not be
  // null.
  owner->GetUnknown()->AddRef();
  arguments.reserve(inputs.size());
  for (const VARIANT* input : inputs) {
    ATL::CComVariant copy;
    // A reference is followed to its value; what cannot be copied stays empty.
    if (FAILED(VariantCopyInd(&copy, input))) copy.Clear();
    arguments.push_back(std::move(copy));
  }
}

ShimRequest::~ShimRequest() { ReleaseOwner(); }

void ShimRequest::ReleaseOwner() {
  // `owner` is null after the first call, so a second call from the destructor releases nothing
  // twice.
  if (owner == nullptr) return;
  owner->GetUnknown()->Release();
  owner = nullptr;
}

ULONG QueueRequest(ULONG (*proc)(void*, IDispatch*), const ShimAnswer& answer, std::unique_ptr<ShimRequest> request,
                   IDispatch* callback) {
  // The answer is stored before the request is handed over, so AnswerRequestFailure can shape its
  // array from it when the task's thread cannot join COM.
  request->answer = answer;
  return CShimUnifiedThread::AddShimAsyncTask(proc, request.release(), callback, DiscardRequest,
                                              AnswerRequestFailure);
}

ULONG AnswerRequestFailure(void* raw, IDispatch* callback, HRESULT failure) {
  std::unique_ptr<ShimRequest> request(static_cast<ShimRequest*>(raw));
  const ShimAnswer& answer = request->answer;
  // The array has at least three elements so that indices 0 to 2 exist. For example,
  // kProgramListAnswer gives 14 elements, and elements 3 to 13 stay VT_EMPTY.
  std::vector<ATL::CComVariant> arguments(std::max<std::size_t>(answer.elementCount, 3));
  arguments[0] = HVERROR_FAILED;
  // This fills the message slot [1] and the flag slot [2], the same order a procedure's own
  // failure uses.
  CFirewallSettings::Format_Error(answer.functionId, failure, HVERROR_FAILED, &arguments[2], &arguments[1]);
  const ULONG status = CallOut(callback, answer.callbackName, answer.bus, arguments);
  // The release happens here, while the request still exists. The destructor at return then finds
  // `owner` null.
  request->ReleaseOwner();
  return status;
}

namespace {

// Runs a procedure that takes the request, then releases the owner and frees the request.
template <ULONG (*Proc)(CFirewallSettings*, ShimRequest&, IDispatch*)>
ULONG RunWithRequest(void* raw, IDispatch* callback) {
  std::unique_ptr<ShimRequest> request(static_cast<ShimRequest*>(raw));
  // The procedure reads its inputs through the request, which lives until this wrapper returns.
  const ULONG status = Proc(request->owner, *request, callback);
  request->ReleaseOwner();
  return status;
}

// The same for a list procedure, which takes only the owner.
template <ULONG (*Proc)(CFirewallSettings*, IDispatch*)>
ULONG RunList(void* raw, IDispatch* callback) {
  std::unique_ptr<ShimRequest> request(static_cast<ShimRequest*>(raw));
  // List procedures get only the owner; the request's arguments are not used.
  const ULONG status = Proc(request->owner, callback);
  request->ReleaseOwner();
  return status;
}

}  // namespace

ULONG SetStateTask(void* raw, IDispatch* callback) {
  return RunWithRequest<CFirewallSettings::SetStateProc>(raw, callback);
}
ULONG AddProgramTask(void* raw, IDispatch* callback) {
  return RunWithRequest<CFirewallSettings::AddProgramProc>(raw, callback);
}
ULONG ProgramListTask(void* raw, IDispatch* callback) {
  return RunList<CFirewallSettings::ProgramPermissionListProc>(raw, callback);
}
ULONG IPAddressesTask(void* raw, IDispatch* callback) {
  return RunList<CFirewallSettings::IPAddressListProc>(raw, callback);
}
ULONG SystemServicesTask(void* raw, IDispatch* callback) {
  return RunList<CFirewallSettings::SystemServicesListProc>(raw, callback);
}
ULONG IntrusionDetectionTask(void* raw, IDispatch* callback) {
  return RunList<CFirewallSettings::IntrusionDetectionListProc>(raw, callback);
}
ULONG IPReputationTask(void* raw, IDispatch* callback) {
  return RunList<CFirewallSettings::IPReputationListProc>(raw, callback);
}

}  // namespace uishim
