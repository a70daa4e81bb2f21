/*
 * Turns an error code into text: codes in the positive int range are tried first as socket or
 * resolver errors, whose texts come from gai_strerror or strerrordesc_np, and any other code goes
 * to the system message table through FormatMessageA. Drel_StrNCpy cuts each result to the
 * caller's buffer.
 */
#include "reputation/sdk/base/drel_error_text.h"

#include <netdb.h>
#include <string.h>
#include <windows.h>

#include "reputation/sdk/net/drel_socket_errors.h"
#include "reputation/sdk/base/drel_string.h"

namespace {

constexpr std::size_t kSystemTextSize = 1024;

// The host's text of a socket or resolver error number, or null.
const char* SocketErrorText(int code) {
  if (const int eai = drel::ResolverCodeOfSocketError(code); eai != 0) return gai_strerror(eai);
  if (const int errnum = drel::ErrnoOfSocketError(code); errnum != 0) return strerrordesc_np(errnum);
  return nullptr;
}

}  // namespace

extern "C" {

int Drel_ErrorText(uint32_t code, char* buffer, size_t size) noexcept {
  if (buffer == nullptr || size == 0) return 0;
  // Codes above 0x7FFFFFFF skip the socket lookup, since they would turn negative as an int.
  if (code <= 0x7FFFFFFFu) {
    if (const char* text = SocketErrorText(static_cast<int>(code))) return Drel_StrNCpy(buffer, text, size);
  }
  char text[kSystemTextSize] = {};
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                     nullptr) == 0)
    return 0;
  return Drel_StrNCpy(buffer, text, size);
}

}  // extern "C"
