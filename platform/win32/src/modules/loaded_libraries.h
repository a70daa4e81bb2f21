// The libraries LoadLibraryExW has loaded, each with its reference count: shared
// libraries opened with the host's dynamic linker, and files loaded only for their
// resources.
#pragma once

#include <win32/modules/resources.h>
#include <win32/base/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace plat::detail {

enum class LoadKind {
  Code,           // a shared library whose code runs
  DataFile,       // resources only; the handle has the low bit 1
  ImageResource,  // resources only; the handle has the low bit 2
};

// Loads a host file, or takes one more reference to it when it is loaded already with
// the same kind. Null with `error` set on failure.
HMODULE AcquireLibrary(const std::filesystem::path& host, LoadKind kind, DWORD& error);

// Drops one reference, unloading the library with the last; false when `module` is not
// in the table.
bool ReleaseLibrary(HMODULE module);

// Takes one more reference to the shared library in the table whose Windows file name
// is `name` (no folder), of the current machine root's files or of none; null when there
// is none.
HMODULE AcquireLoadedLibrary(std::u16string_view name);

// Takes one more reference to a library in the table; false when it is not there.
bool AddLibraryReference(HMODULE module);

// The address of the symbol `name` in a shared library of the table (null when it has none),
// looked up through the handle the table holds; nothing when `module` is not one of them.
std::optional<void*> SymbolOfLoadedLibrary(HMODULE module, const char* name);

// Whether a handle names a library loaded for its resources only.
inline bool IsResourceOnlyHandle(HMODULE module) { return (reinterpret_cast<std::uintptr_t>(module) & 3) != 0; }

// The resources of a library in the table, read at its first use and dropped when it is
// unloaded: nothing when `module` is not in the table; null (with `error` set) when it
// has no resources.
std::optional<std::shared_ptr<const resources::ResourceSet>> ResourcesOfLoadedLibrary(HMODULE module, DWORD& error);

}  // namespace plat::detail
