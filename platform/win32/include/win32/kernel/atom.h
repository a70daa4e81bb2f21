// Global atoms: names the whole machine shares until it restarts. Here a machine is a
// machine root: each root has its own atom table (in this process's memory), which
// plat::SimulateMachineRestart empties. Names compare case-insensitively; adding a name
// again counts one more reference, and each GlobalDeleteAtom drops one.
#pragma once

#include <win32/base/types.h>

// The atom of the name (0xC000 and above), made when there is none; 0 for an empty or
// too long name (more than 255 characters: ERROR_INVALID_PARAMETER).
ATOM GlobalAddAtomW(LPCWSTR name);
// The atom of the name, or 0 (ERROR_FILE_NOT_FOUND).
ATOM GlobalFindAtomW(LPCWSTR name);
// Drops one reference; the name goes with the last. 0 on success, else the atom
// (ERROR_INVALID_HANDLE for an atom the table does not hold).
ATOM GlobalDeleteAtom(ATOM atom);
