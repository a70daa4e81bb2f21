// Reads the input as the header of a list server's answer, and as a cookie's message: the
// record's texts stay terminated within their fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reputation/sdk/database/sq_download.h"
#include "reputation/sdk/database/sq_download_cookie.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

template <std::size_t N>
void CheckTerminated(const char (&field)[N]) {
  Check(strnlen(field, N) < N);
}

void CheckRecord(const sq_download_info& info) {
  CheckTerminated(info.serverSerial);
  CheckTerminated(info.serverMessage);
  CheckTerminated(info.expiration);
  Check(info.messageLevel >= 3 && info.messageLevel <= 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sq_download_info info;
  std::strcpy(info.key, "serial-1");
  _process_clinfo_cookie(nullptr, text.c_str(), &info);
  CheckRecord(info);
  _parse_message(nullptr, text.c_str(), &info);
  CheckRecord(info);
  return 0;
}
