// Snapshots of the system's processes and of a process's modules ("tool help"). A process
// snapshot lists this process and the simulated processes of the machine
// (plat::SetSimulatedProcess), their executable names without the folder; a module
// snapshot of this process lists its program. kernel32.dll exports the five functions.
#pragma once

#include <win32/base/types.h>
#include <win32/kernel/process_start.h>

#define TH32CS_SNAPMODULE 0x00000008

struct MODULEENTRY32W {
  DWORD dwSize;
  DWORD th32ModuleID;
  DWORD th32ProcessID;
  DWORD GlblcntUsage;
  DWORD ProccntUsage;
  BYTE* modBaseAddr;
  DWORD modBaseSize;
  HMODULE hModule;
  WCHAR szModule[256];
  WCHAR szExePath[260];
};
using LPMODULEENTRY32W = MODULEENTRY32W*;

// INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER for other kinds, or a module snapshot
// of another process. Closed with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// FALSE with ERROR_NO_MORE_FILES past the last entry; ERROR_BAD_LENGTH for a dwSize
// smaller than the record.
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry);
BOOL Module32NextW(HANDLE snapshot, LPMODULEENTRY32W entry);
