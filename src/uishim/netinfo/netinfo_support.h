// What the sources of the connection information share: adapter ids in their map's form
// and the logged check of a system call.
#pragma once

#include "uishim/netinfo/connection_info.h"

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

namespace uishim::netinfo {

// "{GUID}" of an adapter or interface id, upper-cased as the map keys are.
std::u16string AdapterKey(const GUID& id);
// The same key from a text already braced (the adapter list's names).
std::u16string UpperKey(std::u16string text);

// The record stored under `id`, or null: the sources never add records.
ConnectionInfoRecord* RecordOf(AdapterMap& map, const GUID& id);

struct LibraryRelease {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using LibraryHandle = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryRelease>;

// An export of `module` as the function type `Fn`; null when it is missing.
template <typename Fn>
Fn* Export(const LibraryHandle& module, const char* name) {
  return reinterpret_cast<Fn*>(GetProcAddress(module.get(), name));
}

}  // namespace uishim::netinfo
