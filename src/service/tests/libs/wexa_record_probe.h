// A module service host library ("WEXAAPI.DLL") that keeps what its service manager is
// asked: the record of the last CreateService, with the texts its pointers named while the
// call ran, and the calls of StartService and DeleteService.
#pragma once

#include <windows.h>

struct WexaProbeCalls {
  BYTE record[80];
  WCHAR name[64];
  WCHAR group[64];
  WCHAR module[MAX_PATH];
  WCHAR serviceClass[64];
  int creates;
  int starts;
  int deletes;
  int releases;
  WCHAR calledName[64];  // of the last start or delete
  DWORD timeout;         // of the last start or delete
};

// "WexaProbeGetCalls": the calls so far.
using WexaProbeCallsFn = const WexaProbeCalls* (*)();
