// Windows Sockets name functions: addresses of host names and address texts, and the
// texts of socket addresses.
#pragma once

#include <win32/sockets/name_resolution.h>
#include <winsock2.h>
