// Access-control lists from explicit entries, as the home header offers them.
#pragma once

#include <windows.h>

#include <win32/security/access_control.h>
