// Asks the firewall service to install new host-intrusion content (the alert program's
// "-UpdateHipsContent" run).
#pragma once

#include <windows.h>

// CO_E_SERVER_EXEC_FAILURE when the service does not run; else the result of creating
// the service object or of its UpdateHipsContent.
HRESULT NotifyServiceUpdateHipsContent();
