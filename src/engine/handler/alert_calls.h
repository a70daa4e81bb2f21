// How long the handler waits for the alert program to take its calls. The alert program
// gets as long to register its class when it is started (the bind's deadline, 5000 ms)
// as to take each call made to it afterwards: to begin to run the call, and to say again
// and again that it still runs it (the platform's acknowledgements). A prompt the person
// has not answered yet is no late call; a program that takes nothing for so long fails
// the call, which the handler treats as an alert that could not be shown.
#pragma once

#include <com/call_patience.h>

namespace ptx_handler {

inline constexpr DWORD kAlertProgramPatienceMs = 5000;

// Within the object's scope, the thread's calls into the alert program are watched.
class AlertProgramCalls {
 public:
  AlertProgramCalls() : patience_(kAlertProgramPatienceMs) {}

 private:
  plat::com::CallPatience patience_;
};

}  // namespace ptx_handler
