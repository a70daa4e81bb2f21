// The DNS part of an SDK handle: its DNS function and the lookups it has in flight, which the
// handle's destruction waits for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "reputation/sdk/api/sq_dns.h"

namespace sqsdk {

class SqDnsState {
 public:
  sq_dns_function function() const { return function_; }
  void* context() const { return context_; }
  void Install(sq_dns_function function, void* context) {
    function_ = function;
    context_ = context;
  }

  // Counts one more lookup in flight; false once the handle is being destroyed.
  bool BeginLookup();
  // The lookup's thread is done with the handle.
  void EndLookup();
  // Refuses further lookups and waits until none is in flight; their callbacks run meanwhile,
  // with the handle still whole. The resolver's own time-outs bound the wait.
  void FinishLookups();

 private:
  sq_dns_function function_ = nullptr;
  void* context_ = nullptr;
  std::mutex lock_;
  std::condition_variable idle_;
  std::uint32_t inFlight_ = 0;
  bool closing_ = false;
};

}  // namespace sqsdk
