// Steps of the TLS layer shared by its operations.
#pragma once

#include "reputation/sdk/tls/drel_ssl_record.h"

namespace drel {

// Records "<function>(): Invalid argument" as the layer's last error; answers 0, the calls'
// failure.
inline int InvalidSslArgument(const char* function) {
  Drel_SSL_SetError(nullptr, "%s(): Invalid argument", function);
  return 0;
}

// Runs the handshake on while the connection is connecting and checks the server when it is
// done: 1 connected, 0 still connecting, -1 otherwise.
int CompleteConnection(Drel_SSL* connection) noexcept;

// The system's text of a status or error code.
struct StatusText {
  explicit StatusText(uint32_t code);
  char text[kSslErrorSize];
};

}  // namespace drel
