// Modules of the process: the program, the shared libraries it has loaded and the
// system modules the platform itself provides (kernel32, ...).
//
// An HMODULE is the module's load address, as at home. Shared libraries answer to their
// home names: "PtxEvt.dll" is the library PtxEvt.so.
#pragma once

#include <win32/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// At home INT_PTR (*)(); void (*)() here, the one function type that casts to any other
// without a cast-function-type warning.
using FARPROC = void (*)();
using PROC = FARPROC;

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

HMODULE GetModuleHandleW(LPCWSTR moduleName);
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

namespace plat {

// Registers a module that the platform provides itself, with its Windows file name
// ("C:\Windows\System32\kernel32.dll") and its exports by name.
void RegisterSystemModule(std::u16string_view fileName, std::vector<std::pair<std::string, void*>> exports);

// The host file of a loaded shared library or of the program; empty when unknown.
std::string HostFileOfModule(HMODULE module);

// The module whose image holds `address`; null when none does.
HMODULE ModuleFromAddress(const void* address);

}  // namespace plat
