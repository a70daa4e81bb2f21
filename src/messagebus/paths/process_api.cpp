/*
 * Virtual wrappers over process, session, token and snapshot calls. The offered ones forward their
 * arguments to the Win32 call. The rest return a failure value through NotOffered, which also sets
 * ERROR_CALL_NOT_IMPLEMENTED, so a caller reading getLastError sees why the call failed.
 */
#include "messagebus/paths/process_api.h"

namespace Tavin {

using internal::NotOffered;

ProcessAPI::~ProcessAPI() = default;

DWORD ProcessAPI::getCurrentProcessId() { return ::GetCurrentProcessId(); }

// Returns 0 whatever handle is passed.
DWORD ProcessAPI::getProcessId(HANDLE) { return NotOffered<DWORD>(0); }

BOOL ProcessAPI::processIdToSessionId(DWORD processId, DWORD* sessionId) {
  return ::ProcessIdToSessionId(processId, sessionId);
}

DWORD ProcessAPI::wtsGetActiveConsoleSessionId() { return ::WTSGetActiveConsoleSessionId(); }

HANDLE ProcessAPI::getCurrentProcess() { return ::GetCurrentProcess(); }

// Neither createProcessAsUser overload starts anything, and neither fills the process information,
// so no handles come back to close.
BOOL ProcessAPI::createProcessAsUser(HANDLE, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                                     LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
  return NotOffered<BOOL>(FALSE);
}

BOOL ProcessAPI::createProcessAsUser(HANDLE, LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                     LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
  return NotOffered<BOOL>(FALSE);
}

BOOL ProcessAPI::openProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) {
  return ::OpenProcessToken(process, desiredAccess, token);
}

// Token privileges are neither changed nor looked up, whereas openProcessToken does open a real
// token that the caller must close.
BOOL ProcessAPI::adjustTokenPrivileges(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD, PTOKEN_PRIVILEGES, PDWORD) {
  return NotOffered<BOOL>(FALSE);
}

BOOL ProcessAPI::lookupPrivilegeValue(LPCWSTR, LPCWSTR, PLUID) { return NotOffered<BOOL>(FALSE); }

BOOL ProcessAPI::getExitCodeProcess(HANDLE, LPDWORD) { return NotOffered<BOOL>(FALSE); }

BOOL ProcessAPI::terminateProcess(HANDLE, UINT) { return NotOffered<BOOL>(FALSE); }

BOOL ProcessAPI::closeHandle(HANDLE handle) { return ::CloseHandle(handle); }

DWORD ProcessAPI::getLastError() { return ::GetLastError(); }

DWORD ProcessAPI::waitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return ::WaitForSingleObject(handle, milliseconds);
}

HANDLE ProcessAPI::openProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId) {
  return ::OpenProcess(desiredAccess, inheritHandle, processId);
}

HANDLE ProcessAPI::createToolhelp32Snapshot(DWORD flags, DWORD processId) {
  return CreateToolhelp32Snapshot(flags, processId);
}

// process32First and process32Next walk the snapshot made by createToolhelp32Snapshot; as the
// Toolhelp API requires, the caller sets the entry's dwSize before the first call.
BOOL ProcessAPI::process32First(HANDLE snapshot, LPPROCESSENTRY32W entry) { return Process32FirstW(snapshot, entry); }

BOOL ProcessAPI::process32Next(HANDLE snapshot, LPPROCESSENTRY32W entry) { return Process32NextW(snapshot, entry); }

}  // namespace Tavin
