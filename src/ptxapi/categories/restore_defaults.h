// The restore of the default settings that the security settings' Apply runs.
#pragma once

#include <windows.h>

// Asks the firewall service to restore its defaults; when it cannot, replaces the runtime
// settings file by the shipped defaults file in one step (the runtime file stays as it
// was when the copy fails). The service's answer when it succeeded; else S_OK once the
// file is replaced, or the failure of the replacement. Failures are logged.
HRESULT RestoreDefaultSettings();
