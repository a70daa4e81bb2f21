// ShimRequest: what a queued method of the facade hands to its procedure: the facade
// (held by one reference) and copies of the method's inputs. Made by the method, freed by
// the procedure's wrapper once the procedure has returned, or by the runner when the task
// never runs.
#pragma once

#include "uishim/facade/firewall_settings.h"
#include "uishim/responses/bus_publication.h"

#include <atlbase.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace uishim {

// How an operation answers: its callback method, the function id of its failure text,
// the length of its argument array and what it publishes without a callback.
struct ShimAnswer {
  LPCOLESTR callbackName = nullptr;
  ULONG functionId = 0;
  std::size_t elementCount = 3;
  ShimBusResponse bus = ShimBusResponse::None;
};

inline constexpr ShimAnswer kSetStateAnswer{u"NotifyState", kFnSetState, 4, ShimBusResponse::None};
inline constexpr ShimAnswer kProgramListAnswer{u"NotifyProgramList", kFnGetProgramPermissions, 14,
                                               ShimBusResponse::ProgramList};
inline constexpr ShimAnswer kAddProgramAnswer{u"NotifyAddProgram", kFnAddProgram, 11, ShimBusResponse::AddedProgram};
inline constexpr ShimAnswer kIPAddressesAnswer{u"NotifyIPAddresses", kFnGetIPAddresses, 16,
                                               ShimBusResponse::IPAddresses};
inline constexpr ShimAnswer kSystemServicesAnswer{u"NotifySystemServices", kFnGetSystemServices, 14,
                                                  ShimBusResponse::SystemServices};
inline constexpr ShimAnswer kIntrusionDetectionAnswer{u"NotifyIntrusionDetections", kFnGetIntrusionDetection, 7,
                                                      ShimBusResponse::None};
inline constexpr ShimAnswer kIPReputationAnswer{u"NotifyIPReputation", kFnGetIPReputation, 12,
                                                ShimBusResponse::IPReputation};

struct ShimRequest {
  // Holds `owner` (one reference) and copies of `inputs`, references resolved.
  ShimRequest(CFirewallSettings* owner, std::initializer_list<const VARIANT*> inputs);
  ~ShimRequest();
  ShimRequest(const ShimRequest&) = delete;
  ShimRequest& operator=(const ShimRequest&) = delete;

  // Drops the owner's reference (before the request itself goes).
  void ReleaseOwner();

  CFirewallSettings* owner = nullptr;
  std::vector<ATL::CComVariant> arguments;  // empty for the list operations
  ShimAnswer answer;
};

// Queues the procedure of a request on the task runner with the facade's callback. The
// request is the runner's from here on; when its thread cannot join COM the operation is
// answered as failed with `answer`'s shape. The runner's status.
ULONG QueueRequest(ULONG (*proc)(void*, IDispatch*), const ShimAnswer& answer, std::unique_ptr<ShimRequest> request,
                   IDispatch* callback);

// A request whose operation could not run: its failure told as the operation tells its
// own (result HVERROR_FAILED, the failure text of `failure`, the other elements empty),
// then the owner's reference released and the request freed.
ULONG AnswerRequestFailure(void* request, IDispatch* callback, HRESULT failure);

// The wrappers the runner calls: the procedure, then the owner's reference released,
// then the request freed; the procedure's status.
ULONG SetStateTask(void* request, IDispatch* callback);
ULONG AddProgramTask(void* request, IDispatch* callback);
ULONG ProgramListTask(void* request, IDispatch* callback);
ULONG IPAddressesTask(void* request, IDispatch* callback);
ULONG SystemServicesTask(void* request, IDispatch* callback);
ULONG IntrusionDetectionTask(void* request, IDispatch* callback);
ULONG IPReputationTask(void* request, IDispatch* callback);

}  // namespace uishim
