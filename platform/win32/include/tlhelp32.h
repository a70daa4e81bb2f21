// Snapshots of the machine's processes.
#pragma once

#include <win32/kernel/toolhelp.h>
