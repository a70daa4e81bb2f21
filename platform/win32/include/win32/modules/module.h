// Modules of the process: the program, the shared libraries it has loaded and the
// system modules the platform itself provides (kernel32, advapi32, ...).
//
// An HMODULE is the module's load address, as at home. Shared libraries answer to their
// home names: "PtxEvt.dll" is the library PtxEvt.so of the same folder (a file really
// named "X.dll" is taken when there is no "X.so"); a name without an extension gets
// ".dll". A name without a folder is looked for, in this order, among the libraries
// already loaded and the system modules, then in the program's folder, the system
// folder, the Windows folder and the current folder (the PATH is not searched). A
// library loaded twice is the same module; it is unloaded when FreeLibrary has been
// called as often as it was loaded.
//
// A library's entry point, an exported "DllMain" (BOOL (HINSTANCE, DWORD reason, LPVOID)),
// runs under the loader's lock as at home: DLL_PROCESS_ATTACH when LoadLibrary maps the
// library, DLL_PROCESS_DETACH when the last FreeLibrary unloads it. An attach that answers
// FALSE is detached at once and fails the load with ERROR_DLL_INIT_FAILED. Thread attach
// and detach are not delivered, nor a detach at the process's end. A library the host's
// dynamic linker mapped on its own (with the program, or as another library's dependency)
// is not the loader's to attach: loading it takes a reference and runs nothing, as loading
// a library the program was linked with does at home.
//
// A library loaded only for its resources (LOAD_LIBRARY_AS_DATAFILE or
// LOAD_LIBRARY_AS_IMAGE_RESOURCE) runs no code: any file that is a shared library or
// carries resources (win32/modules/resources.h) can be loaded so. Its handle has the low bit 1
// (data file) or 2 (image resource) set, as at home, and serves only the resource calls.
#pragma once

#include <win32/base/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// At home INT_PTR (*)(); void (*)() here, the one function type that casts to any other
// without a cast-function-type warning.
using FARPROC = void (*)();
using PROC = FARPROC;

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_IGNORE_CODE_AUTHZ_LEVEL 0x00000010
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x00000400
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// Errors: ERROR_MOD_NOT_FOUND (no such file, or a library it needs is missing),
// ERROR_BAD_EXE_FORMAT (not a shared library), ERROR_PROC_NOT_FOUND (a symbol it needs is
// missing), ERROR_DLL_INIT_FAILED (its entry point refused the attach), ERROR_INVALID_PARAMETER (a null name, the reserved file handle, unknown flags,
// or LOAD_WITH_ALTERED_SEARCH_PATH with a LOAD_LIBRARY_SEARCH_ flag). The dependencies of
// a shared library are found by the host's dynamic linker, whatever the flags say.
HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
// The program, system modules and libraries the program was linked with stay loaded;
// an unknown handle fails with ERROR_MOD_NOT_FOUND.
BOOL FreeLibrary(HMODULE module);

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
