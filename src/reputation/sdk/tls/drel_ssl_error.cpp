/*
 * Records and reports the TLS layer's error text. Text for a connection is stored on it and
 * switches it to the error state. Text without a connection goes to a per-thread buffer, which
 * Drel_SSL_GetErrorMessage returns for a null connection.
 */
#include <stdarg.h>

#include <cstring>
#include <new>

#include "reputation/sdk/tls/drel_ssl_record.h"
#include "reputation/sdk/base/drel_string.h"

namespace drel {

// Failures without a connection happen on any thread: each thread keeps its own text.
char* ThreadErrorBuffer() noexcept {
  thread_local char buffer[kSslErrorSize] = {};
  return buffer;
}

}  // namespace drel

extern "C" {

void Drel_SSL_SetError(Drel_SSL* connection, const char* format, ...) noexcept {
  char text[drel::kSslErrorSize];
  va_list arguments;
  va_start(arguments, format);
  // Formatting goes to a local buffer first, so a failed format leaves an empty text.
  if (Drel_VSNPrintf(text, sizeof text, format, arguments) < 0) text[0] = '\0';
  va_end(arguments);
  if (connection == nullptr) {
    std::memcpy(drel::ThreadErrorBuffer(), text, sizeof text);
    return;
  }
  // Each error replaces the stored text. When memory is short, the thread's buffer holds it
  // instead.
  std::unique_ptr<char[]> storage(new (std::nothrow) char[drel::kSslErrorSize]);
  char* target = storage ? storage.get() : drel::ThreadErrorBuffer();
  std::memcpy(target, text, sizeof text);
  connection->errorStorage = std::move(storage);
  connection->errorText = target;
  connection->state = DREL_SSL_ERROR;
}

const char* Drel_SSL_GetErrorMessage(const Drel_SSL* connection) noexcept {
  if (connection == nullptr) return drel::ThreadErrorBuffer();
  // A connection with no recorded error gives an empty string, never null.
  return connection->errorText != nullptr ? connection->errorText : "";
}

int Drel_SSL_IsInError(const Drel_SSL* connection) noexcept {
  return connection != nullptr && connection->state == DREL_SSL_ERROR ? 1 : 0;
}

int Drel_SSL_InError(const Drel_SSL* connection) noexcept { return Drel_SSL_IsInError(connection); }

void Drel_SSL_DebugPrint(int level, const char* format, ...) noexcept {
  (void)level;
  (void)format;
}

}  // extern "C"
