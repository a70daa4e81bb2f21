// The rules a service configuration must keep, checked when a service is created or
// changed.
#pragma once

#include "services/service_database.h"

#include <string_view>

namespace plat::svc {

// Whether a name may name a service: 1 to 256 characters, well-formed UTF-16, no slash,
// backslash or control character (line breaks and tabs included).
bool IsValidServiceName(std::u16string_view name);
bool IsValidServiceName(LPCWSTR name);

// ERROR_SUCCESS, or the error the manager gives for the first broken rule:
// ERROR_INVALID_PARAMETER for a type, start type or error control it does not take (a
// boot or system start for a program, an interactive service under another account) or
// an empty program; ERROR_INVALID_NAME for a display name over 256 characters;
// ERROR_DUPLICATE_SERVICE_NAME when the name or display name is another service's name
// or display name; ERROR_CIRCULAR_DEPENDENCY when the service would depend on itself.
DWORD CheckConfig(const ServiceConfig& config);

}  // namespace plat::svc
