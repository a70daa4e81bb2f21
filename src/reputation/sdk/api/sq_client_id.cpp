/*
 * Builds a handle's client id into handle->identity.clientId. The main path hashes the machine
 * GUID text with MD5 and writes the digest as hexadecimal. When the GUID's key is unavailable, or
 * its text is empty, the id falls back to the Base64 form of the MD5 of the host name followed by
 * the handle's serial.
 */
#include "reputation/sdk/api/sq_client_id.h"

#include <unistd.h>

#include <cstring>

#include "reputation/sdk/crypto/drel_base64.h"
#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/api/machine_guid.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {
constexpr std::size_t kHostSerialSize = 1024;
constexpr std::size_t kBase64BufferSize = 65;
}  // namespace

extern "C" {

int sq_generate_id_by_host_serial(sq_handle* handle) noexcept {
  char text[kHostSerialSize] = {};
  // If gethostname fails the host part is empty, and the id comes from the serial alone.
  if (gethostname(text, sizeof text) != 0) text[0] = '\0';
  // gethostname need not terminate a truncated name, so the last byte is forced to a terminator.
  text[sizeof text - 1] = '\0';
  const std::size_t hostLength = std::strlen(text);
  // The serial is appended directly after the host name, limited to the room that remains in text.
  Drel_StrNCpy(text + hostLength, handle->identity.serial, sizeof text - hostLength);

  unsigned char digest[16];
  Drel_Md5String(text, digest, sizeof digest);
  char encoded[kBase64BufferSize];
  // 16 digest bytes encode to 24 Base64 characters, which fit easily in 65. A zero result is
  // treated as failure and leaves the client id untouched.
  if (Drel_Base64Encode(digest, sizeof digest, encoded, sizeof encoded) == 0) return 1;
  Drel_StrNCpy(handle->identity.clientId, encoded, sizeof handle->identity.clientId);
  return 0;
}

int sq_generate_client_id(sq_handle* handle) noexcept {
  MachineGuid guid;
  // Any exception from ReadMachineGuid is replaced by a default-constructed MachineGuid, so
  // nothing escapes this noexcept function.
  try {
    guid = ReadMachineGuid();
  } catch (...) {
    guid = MachineGuid{};
  }
  if (guid.status == MachineGuid::Status::kKeyUnavailable) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaHandle, "RegOpenKeyEx failed in sq_generate_client_id");
    return sq_generate_id_by_host_serial(handle);
  }
  if (guid.status == MachineGuid::Status::kValueUnavailable) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaHandle, "RegQueryValueEx failed in sq_generate_client_id");
    // Clearing the text sends this case to the host-and-serial fallback below.
    guid.text.clear();
  }
  if (guid.text.empty()) return sq_generate_id_by_host_serial(handle);

  Drel_Md5Context context;
  unsigned char digest[16];
  Drel_Md5Init(&context);
  Drel_Md5Update(&context, guid.text.data(), static_cast<uint32_t>(guid.text.size()));
  Drel_Md5Final(digest, &context);
  char* id = handle->identity.clientId;
  // Zeroing first keeps the hex text terminated.
  std::memset(id, 0, sizeof handle->identity.clientId);
  // Each byte becomes two digits at offset 2*i. Size 3 leaves room for the terminator, which the
  // next pair overwrites, so 16 bytes give 32 characters.
  for (std::size_t i = 0; i < sizeof digest; ++i) Drel_SNPrintf(id + 2 * i, 3, "%02X", digest[i]);
  return 0;
}

}  // extern "C"
