// An id-list member of a delete request: the text read, converted by Tavin::CConvertTo
// into the empty `out`; a text that does not convert is logged with `failure`.
#pragma once

#include "module/requests/request.h"

#include <oleauto.h>

namespace Tavin::requests {

bool IdListMember(Request& payload, VARIANT* out, const char16_t* name, const char16_t* function,
                  const char16_t* failure);

}  // namespace Tavin::requests
