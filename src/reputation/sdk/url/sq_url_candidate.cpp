#include <cstddef>

#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/url/sq_url_embedded.h"

namespace sqsdk::url {
namespace {

bool IsHostCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace
}  // namespace sqsdk::url

extern "C" int sq_url_next_candidate(const char** cursor, char* candidate, std::size_t size) noexcept {
  using sqsdk::url::IsHostCharacter;
  if (cursor == nullptr || *cursor == nullptr || candidate == nullptr || size == 0) return 0;
  const char* start = nullptr;  // the run being read
  bool dotted = false;
  const char* p = *cursor;
  for (;; ++p) {
    if (IsHostCharacter(*p)) {
      if (start == nullptr) start = p;
      continue;
    }
    // A dot counts only inside a run, so p[-1] is always a character already scanned; a second dot
    // in a row drops the run, and the next host character starts a new one.
    if (*p == '.' && start != nullptr) {
      if (p[-1] == '.') {
        start = nullptr;  // the run starts again behind the second dot
        dotted = false;
      } else {
        dotted = true;
      }
      continue;
    }
    if (start != nullptr && dotted) break;
    start = nullptr;
    dotted = false;
    if (*p == '\0') {
      *cursor = p;
      return 0;
    }
  }
  Drel_SNPrintf(candidate, size, "HTTP://%s", start);
  *cursor = p;
  return 1;
}
