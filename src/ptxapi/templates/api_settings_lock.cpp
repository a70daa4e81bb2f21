#include "ptxapi/templates/api_settings_lock.h"

#include "shared/base/critical_section.h"

#include <win32/base/no_destructor.h>

CRITICAL_SECTION& ApiSettingsLock() {
  // Never destroyed: objects that outlive the module's static objects still take it.
  static plat::NoDestructor<Fennrock::CCriticalSection> lock;
  return lock->Get();
}
