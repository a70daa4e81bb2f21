// The exported whois calls: the cache first, then at most one network lookup per interval,
// each fresh answer kept and stored as an event.
#include <cstring>

#include "reputation/libfeedback/feedback_state.h"
#include "reputation/libfeedback/whois/whois_lookup.h"

namespace feedback {
namespace {

constexpr std::uint8_t kWhoisEvent = 20;
constexpr char kWhoisEventData[] = "autowhois";

int LookUp(State& state, std::string_view domain, unsigned int timeoutMs, char* buffer, std::size_t size,
           std::size_t& length, bool& fresh) {
  if (state.whois.Find(domain, buffer, size, length)) return frc_OK;
  if (!state.whois.ClaimLookup(Now())) return frc_TOO_SOON;
  const Deadline deadline = timeoutMs != 0 ? Deadline(AddMillis(Now(), timeoutMs)) : std::nullopt;
  Waiter waiter(state.stop);
  const int result = LookUpWhois(domain, deadline, waiter, buffer, size, length);
  state.whois.LookupDone(Now());
  if (result != frc_OK) return result;
  state.whois.Insert(domain, std::string_view(buffer, length));
  fresh = true;
  return frc_OK;
}

}  // namespace
}  // namespace feedback

extern "C" {

int feedback_lookup_whois(const char* domain, unsigned int timeout_ms, char* buffer, unsigned int buffer_size,
                          unsigned int* answer_length) {
  bool fresh = false;
  std::size_t length = 0;
  const int result = feedback::WithState([&](feedback::State& state) -> int {
    // One byte of the buffer always stays free for the terminator: an answer needs two.
    if (domain == nullptr || buffer == nullptr || answer_length == nullptr || buffer_size < 2) return frc_BAD_ARG;
    const std::string_view name(domain, strnlen(domain, feedback::kMaxWhoisName));
    if (name.empty()) return frc_BAD_ARG;
    return feedback::LookUp(state, name, timeout_ms, buffer, buffer_size, length, fresh);
  });
  if (result == frc_BAD_ARG || result == frc_NOT_INITIALIZED) return result;
  *answer_length = static_cast<unsigned int>(length);
  if (result != frc_OK) return result;
  if (fresh) {
    feedback_log_event(feedback::kWhoisEvent, feedback::kWhoisEventData, 9, buffer, static_cast<int>(length));
  }
  return frc_OK;
}

void feedback_whois_set_frequency(unsigned int seconds) {
  feedback::WithState([&](feedback::State& state) -> int {
    state.whois.SetInterval(seconds, feedback::Now());
    return frc_OK;
  });
}

}  // extern "C"
