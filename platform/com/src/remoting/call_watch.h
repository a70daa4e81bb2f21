// Calls across processes watched for the caller's patience (com/call_patience.h): the
// caller's side, and the acknowledgements the serving side sends while it runs a call.
//
// A request whose caller has a patience carries it (milliseconds, in the request's status
// field). The exporter answers such a request with "taken" messages: one when the call
// begins to run in its object's apartment, then one every third of the patience until it
// has run. The caller fails a call it has not heard of (sent, or last taken) for its
// patience.
#pragma once

#include "remoting/envelope.h"

#include <win32/base/types.h>

#include <cstdint>

namespace plat::com::remoting {

class MessageLink;

// The patience of the calling thread's calls, in platform milliseconds; 0: none.
DWORD CurrentCallPatience();

// While an object lives, the call `request` (read from `link`) is acknowledged: taken at
// once, then again every third of its patience. Nothing for a request without patience.
class TakenCall {
 public:
  TakenCall(MessageLink& link, const MessageHeader& request);
  ~TakenCall();
  TakenCall(const TakenCall&) = delete;
  TakenCall& operator=(const TakenCall&) = delete;

 private:
  std::uint64_t token_ = 0;  // of the repeated acknowledgement (timed_checks.h)
};

}  // namespace plat::com::remoting
