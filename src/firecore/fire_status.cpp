/*
 * Names a core status code for logs by expanding HVXFIRE_STATUS_CODES into switch cases.
 */
#include "firecore/fire_status.h"

const WCHAR* FireStatusName(FWSTATUS status) {
  switch (status) {
#define FIRE_STATUS_CASE(name, value) \
  case value:                         \
    return u"" #name;
    HVXFIRE_STATUS_CODES(FIRE_STATUS_CASE)
#undef FIRE_STATUS_CASE
  }
  return u"UNDOCUMENTED ERROR";
}
