// Decodes arbitrary text as a CGI value in both modes and walks it as a CGI text and as a
// list of NUL-separated names. The decoder must never read past the text's terminator (each
// copy is a heap block of exactly its size), never lengthen it, and the walks must end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "url_fuzz_support.h"
#include "reputation/sdk/url/sq_cgi.h"

namespace {

using urlfuzz::Check;

std::unique_ptr<char[]> ExactCopy(const char* text, std::size_t length) {
  auto copy = std::make_unique<char[]>(length + 1);
  std::memcpy(copy.get(), text, length);
  copy[length] = '\0';
  return copy;
}

void WalkCgi(const char* text, std::size_t length, std::uint32_t options) {
  const std::size_t size = length + 1;
  auto item = std::make_unique<char[]>(size);
  const char* cursor = text;
  for (std::size_t steps = 0;; ++steps) {
    Check(steps <= length + 1);
    const char* before = cursor;
    sq_get_cgi_parm(nullptr, &cursor, item.get(), size, options);
    if (item[0] == '\0') break;
    Check(cursor >= before && cursor <= text + length);
    sq_get_cgi_value(nullptr, cursor, item.get(), size, options);
    Check(std::strlen(item.get()) <= length);
    cursor = std::strchr(cursor, '&');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string text(bytes, strnlen(bytes, size));
  for (std::uint32_t mode : {0u, 1u}) {
    auto copy = ExactCopy(text.c_str(), text.size());
    sq_cgi_decode(copy.get(), mode);
    Check(std::strlen(copy.get()) <= text.size());
    for (std::uint32_t options = 0; options < 4; ++options) WalkCgi(copy.get(), std::strlen(copy.get()), options);
  }
  // The list walk over the raw bytes, NULs and all.
  auto list = ExactCopy(bytes, size);
  const char* end = list.get() + size;
  const char* cursor = list.get();
  char name[32];
  for (std::size_t steps = 0; cursor < end; ++steps) {
    Check(steps <= size);
    const char* before = cursor;
    _get_search_parm(nullptr, &cursor, end, name, sizeof name);
    Check(cursor > before && cursor <= end + 1);
  }
  return 0;
}
