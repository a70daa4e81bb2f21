// Terminal-services session notifications.
#pragma once

#include <win32/desktop/session_notifications.h>
#include <windows.h>
