// The client id a handle sends when its creator gives none.
#pragma once

#include "reputation/sdk/api/sq_sdk.h"

extern "C" {
// From the machine GUID: its MD5 as 32 upper-case hexadecimal digits; without a GUID the
// host-and-serial fallback. 0 when the client id was written.
int sq_generate_client_id(sq_handle* handle) noexcept;
// Base64 (24 characters) of the MD5 of the host name followed by the handle's serial. 0 when
// written, 1 when it could not be made (the client id stays empty).
int sq_generate_id_by_host_serial(sq_handle* handle) noexcept;
}
