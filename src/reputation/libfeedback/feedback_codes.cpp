/*
 * Maps result codes to their names by index. kTexts lists them in enum order, so code n gives the
 * n-th text.
 */
#include <iterator>

#include "reputation/libfeedback/feedback.h"

namespace {

constexpr const char* kTexts[] = {
    "frc_OK",           "frc_NO_STORAGE_SET",  "frc_NO_CERT_SET",       "frc_NO_SERIAL_SET", "frc_SSL_SETUP",
    "frc_SSL_CONNECT",  "frc_SOCKET_CREATE",   "frc_OUT_OF_MEMORY",     "frc_FILE_CREATE",   "frc_FILE_WRITE",
    "frc_FILE_READ",    "frc_FILE_NOT_FOUND",  "frc_NETWORK_CONNECT",   "frc_NETWORK_WRITE", "frc_NETWORK_READ",
    "frc_BAD_ARG",      "frc_NO_PENDING_EVENTS", "frc_OVER_MAX_SIZE",   "frc_TIMEOUT",       "frc_GENERIC_ERROR",
    "frc_TOO_SOON",     "frc_ALREADY_SET",     "frc_NOT_INITIALIZED",   "frc_BIO_FAIL",      "frc_NO_PROD_ID_SET",
};
// A code added to the enum without its text fails to compile. Only the count is checked, not the
// order.
static_assert(std::size(kTexts) == frc_NO_PROD_ID_SET + 1);

}  // namespace

extern "C" const char* feedback_ret_to_str(int code) {
  // Negative codes and codes past the table, such as -1 or 25, get the fallback text.
  if (code < 0 || code >= static_cast<int>(std::size(kTexts))) return "Unknown libfeedback error!";
  return kTexts[code];
}
