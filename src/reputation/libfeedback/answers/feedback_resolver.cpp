// The resolver wrappers: the system's answer, returned unchanged, and while DNS logging is on
// each successful answer stored as an event whose result nobody sees.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "reputation/libfeedback/answers/answer_payload.h"
#include "reputation/libfeedback/feedback_state.h"

namespace feedback {
namespace {

// Goes through WithState, so this is false before set-up and once shut-down has begun. The lambda
// turns the flag into frc_OK or frc_BAD_ARG only so that a bool can travel through the int result.
bool LoggingDns() {
  return WithState([](State& state) -> int { return state.logDns.load() != 0 ? frc_OK : frc_BAD_ARG; }) == frc_OK;
}

// Logs nothing when the name is null or no payload was built. Names longer than INT32_MAX are
// dropped because feedback_log_event takes int lengths. Its result is ignored.
void LogAnswer(std::uint8_t type, const char* name, const std::optional<std::vector<std::uint8_t>>& payload) {
  if (name == nullptr || !payload) return;
  const std::size_t length = std::strlen(name);
  if (length == 0 || length > static_cast<std::size_t>(INT32_MAX)) return;
  feedback_log_event(type, name, static_cast<int>(length), payload->data(), static_cast<int>(payload->size()));
}

}  // namespace
}  // namespace feedback

extern "C" {

// GetAddrInfoA's result goes back unchanged, and only a successful answer is logged. A
// std::bad_alloc while building the payload is caught so that it never reaches the C caller.
int feedback_getaddrinfo(const char* node, const char* service, const ADDRINFOA* hints, ADDRINFOA** result) {
  const int answer = GetAddrInfoA(node, service, hints, result);
  if (answer == 0 && result != nullptr && feedback::LoggingDns()) {
    try {
      feedback::LogAnswer(feedback::kAddrInfoEvent, node, feedback::AddrInfoPayload(*result));
    } catch (const std::bad_alloc&) {
    }
  }
  // The last error is set to the returned code after logging, so calls made while logging leave no
  // trace in it.
  WSASetLastError(answer);
  return answer;
}

void feedback_freeaddrinfo(ADDRINFOA* list) { FreeAddrInfoA(list); }

hostent* feedback_gethostbyname(const char* name) {
  hostent* entry = gethostbyname(name);
  if (entry != nullptr && feedback::LoggingDns()) {
    // gethostbyname's last error is saved before logging and restored after it, so the caller
    // still sees the resolver's own code.
    const int error = WSAGetLastError();
    try {
      feedback::LogAnswer(feedback::kHostEntEvent, name, feedback::HostEntPayload(entry));
    } catch (const std::bad_alloc&) {
    }
    WSASetLastError(error);
  }
  return entry;
}

}  // extern "C"
