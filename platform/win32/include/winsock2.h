// Windows Sockets 2: start-up, the thread's socket error and socket addresses.
#pragma once

#include <win32/sockets/sockets.h>
#include <windows.h>
