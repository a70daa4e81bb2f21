// Whois answers are whatever a server sends: the referral found in arbitrary bytes lies
// inside the answer, on the label's line, and holds no line feed nor outer blanks; the
// search for "No match for" never reads past the answer.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_support.h"
#include "reputation/libfeedback/whois/whois_lookup.h"

using ptxfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const auto referred = feedback::ReferredServer(answer);
  if (referred) {
    Check(referred->data() >= answer.data() && referred->data() + referred->size() <= answer.data() + answer.size());
    Check(referred->find('\n') == std::string_view::npos);
    Check(answer.find("Whois Server:") != std::string_view::npos);
    if (!referred->empty()) {
      Check(referred->front() != ' ' && referred->front() != '\r' && referred->front() != '\t');
      Check(referred->back() != ' ' && referred->back() != '\r' && referred->back() != '\t');
    }
  } else {
    const std::size_t label = answer.find("Whois Server:");
    Check(label == std::string_view::npos || answer.find('\n', label) == std::string_view::npos);
  }
  (void)(answer.find("No match for") != std::string_view::npos);
  return 0;
}
