// ShimRequest: what a queued method of the facade hands to its procedure: the facade
// (held by one reference) and copies of the method's inputs. Made by the method, freed by
// the procedure's wrapper once the procedure has returned, or by the runner when the task
// never runs.
#pragma once

#include <atlbase.h>

#include <vector>

namespace uishim {

class CFirewallSettings;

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
};

// Queues the procedure of a request on the task runner with the facade's callback. The
// request is the runner's from here on; the runner's status.
ULONG QueueRequest(ULONG (*proc)(void*, IDispatch*), std::unique_ptr<ShimRequest> request, IDispatch* callback);

// The wrappers the runner calls: the procedure, then the owner's reference released,
// then the request freed; the procedure's status.
ULONG SetStateTask(void* request, IDispatch* callback);

}  // namespace uishim
