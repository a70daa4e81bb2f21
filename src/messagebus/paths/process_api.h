// The process calls of the bus library, one virtual operation per system call, so that
// tests can put a fake in their place. Calls the platform does not offer, and that
// nothing here makes, answer failure with ERROR_CALL_NOT_IMPLEMENTED.
#pragma once

#include <win32/kernel/process_start.h>
#include <windows.h>

namespace Tavin {

class ProcessAPI {
 public:
  virtual ~ProcessAPI();
  virtual DWORD getCurrentProcessId();
  // Not offered: 0.
  virtual DWORD getProcessId(HANDLE process);
  virtual BOOL processIdToSessionId(DWORD processId, DWORD* sessionId);
  virtual DWORD wtsGetActiveConsoleSessionId();
  virtual HANDLE getCurrentProcess();
  // Not offered.
  virtual BOOL createProcessAsUser(HANDLE token, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                   LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                                   LPVOID environment, LPSTARTUPINFOW startupInfo,
                                   LPPROCESS_INFORMATION processInformation);
  // Not offered.
  virtual BOOL createProcessAsUser(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                                   LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                                   BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                                   LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                   LPPROCESS_INFORMATION processInformation);
  virtual BOOL openProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
  // Not offered.
  virtual BOOL adjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD bufferLength,
                                     PTOKEN_PRIVILEGES previousState, PDWORD returnLength);
  // Not offered.
  virtual BOOL lookupPrivilegeValue(LPCWSTR systemName, LPCWSTR name, PLUID luid);
  // Not offered.
  virtual BOOL getExitCodeProcess(HANDLE process, LPDWORD exitCode);
  // Not offered.
  virtual BOOL terminateProcess(HANDLE process, UINT exitCode);
  virtual BOOL closeHandle(HANDLE handle);
  virtual DWORD getLastError();
  virtual DWORD waitForSingleObject(HANDLE handle, DWORD milliseconds);
  virtual HANDLE openProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
  virtual HANDLE createToolhelp32Snapshot(DWORD flags, DWORD processId);
  virtual BOOL process32First(HANDLE snapshot, LPPROCESSENTRY32W entry);
  virtual BOOL process32Next(HANDLE snapshot, LPPROCESSENTRY32W entry);
};

namespace internal {
// The answer of a call the platform does not offer: `failure`, with ERROR_CALL_NOT_IMPLEMENTED.
template <class T>
T NotOffered(T failure) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return failure;
}
}  // namespace internal

}  // namespace Tavin
