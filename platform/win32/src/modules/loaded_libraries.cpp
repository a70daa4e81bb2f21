#include "modules/loaded_libraries.h"

#include "modules/module_names.h"

#include <win32/files/machine.h>
#include <win32/text/casefold.h>
#include <win32/modules/module.h>
#include <win32/base/no_destructor.h>
#include <winerror.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace plat::detail {
namespace {

// A library's "DllMain".
using EntryPoint = BOOL (*)(HINSTANCE, DWORD, LPVOID);

struct LoadedLibrary {
  std::string host;
  LoadKind kind = LoadKind::Code;
  void* handle = nullptr;  // the dynamic linker's, for code
  HMODULE module = nullptr;
  unsigned references = 0;
  // The entry point the loader attached, detached with the last reference; null for a
  // library without one and for one the dynamic linker had mapped on its own.
  EntryPoint entry = nullptr;
  bool resourcesRead = false;
  std::shared_ptr<const resources::ResourceSet> resources;
  DWORD resourceError = ERROR_SUCCESS;
  // The machine root whose files hold the library; empty for one outside every root
  // (the build's own files).
  std::filesystem::path root;
};

struct LibraryTable {
  // The loader's lock, held while entry points run. Recursive: a library's constructors,
  // destructors and entry point may load and free libraries.
  std::recursive_mutex lock;
  std::vector<std::unique_ptr<LoadedLibrary>> libraries;
  // Libraries the loader unloaded whose image the dynamic linker kept mapped (it keeps
  // some for good): loading one again attaches it again, as a fresh load does at home.
  std::set<HMODULE> lingering;
};

LibraryTable& LoadedLibraries() {
  static NoDestructor<LibraryTable> table;
  return *table;
}

LoadedLibrary* FindBy(LibraryTable& table, auto&& match) {
  const auto it = std::find_if(table.libraries.begin(), table.libraries.end(),
                               [&](const std::unique_ptr<LoadedLibrary>& library) { return match(*library); });
  return it == table.libraries.end() ? nullptr : it->get();
}

bool IsElfImage(const std::filesystem::path& host) {
  std::array<char, 4> magic{};
  std::ifstream in(host, std::ios::binary);
  in.read(magic.data(), magic.size());
  return in && std::memcmp(magic.data(),
                           "\x7F"
                           "ELF",
                           4) == 0;
}

DWORD ErrorOfDynamicLinker() {
  const char* message = dlerror();
  const std::string_view text = message != nullptr ? message : "";
  if (text.find("undefined symbol") != std::string_view::npos) return ERROR_PROC_NOT_FOUND;
  if (text.find("cannot open shared object file") != std::string_view::npos) return ERROR_MOD_NOT_FOUND;
  return ERROR_BAD_EXE_FORMAT;
}

// Opens a shared library; its module handle is its load address, as GetModuleHandleW
// reports it.
HMODULE OpenCode(const std::string& host, void*& handle, DWORD& error) {
  if (!IsElfImage(host)) {
    error = ERROR_BAD_EXE_FORMAT;
    return nullptr;
  }
  handle = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = ErrorOfDynamicLinker();
    return nullptr;
  }
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr) {
    dlclose(handle);
    error = ERROR_BAD_EXE_FORMAT;
    return nullptr;
  }
  return ModuleFromAddress(map->l_ld);
}

// Whether the dynamic linker has the file mapped already (with the program, as another
// library's dependency, or kept from an earlier load).
bool IsMapped(const std::string& host) {
  void* handle = dlopen(host.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// The library's own exported "DllMain" (not one of a library it depends on).
EntryPoint EntryPointOf(void* handle, HMODULE module) {
  void* symbol = dlsym(handle, "DllMain");
  if (symbol == nullptr || ModuleFromAddress(symbol) != module) return nullptr;
  return reinterpret_cast<EntryPoint>(symbol);
}

// Removes a library from the table and lets the dynamic linker go of it.
void Unmap(LibraryTable& table, HMODULE module) {
  const auto it = std::find_if(table.libraries.begin(), table.libraries.end(),
                               [&](const std::unique_ptr<LoadedLibrary>& l) { return l->module == module; });
  if (it == table.libraries.end()) return;
  const std::unique_ptr<LoadedLibrary> library = std::move(*it);
  table.libraries.erase(it);
  if (library->handle == nullptr) return;
  const bool attached = library->entry != nullptr;
  dlclose(library->handle);
  if (attached && IsMapped(library->host)) table.lingering.insert(module);
}

// A file loaded for its resources: a shared library, or any file with a resource trailer.
bool ReadResourceFile(LoadedLibrary& library, DWORD& error) {
  DWORD readError = ERROR_SUCCESS;
  auto set = resources::ReadResources(library.host, &readError);
  if (!set && !(readError == ERROR_RESOURCE_DATA_NOT_FOUND && IsElfImage(library.host))) {
    error = readError == ERROR_RESOURCE_DATA_NOT_FOUND ? ERROR_BAD_EXE_FORMAT : readError;
    return false;
  }
  if (set) library.resources = std::make_shared<const resources::ResourceSet>(std::move(*set));
  library.resourceError = readError;
  library.resourcesRead = true;
  return true;
}

// The current machine root when `host` lies below it, else empty.
std::filesystem::path RootHolding(const std::string& host) {
  std::filesystem::path root = MachineRoot().lexically_normal();
  const auto relative = std::filesystem::path(host).lexically_normal().lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") root.clear();
  return root;
}

// Whether a library belongs to the current machine: one loaded from the files of an
// earlier root (a test's, still held by a library that cannot be unloaded) is not this
// machine's library, and a bare name must not find it.
bool OfThisMachine(const LoadedLibrary& library) {
  return library.root.empty() || library.root == MachineRoot().lexically_normal();
}

}  // namespace

HMODULE AcquireLibrary(const std::filesystem::path& host, LoadKind kind, DWORD& error) {
  auto& table = LoadedLibraries();
  std::lock_guard guard(table.lock);
  const std::string path = host.string();
  if (auto* held = FindBy(table, [&](const LoadedLibrary& l) { return l.host == path && l.kind == kind; })) {
    ++held->references;
    return held->module;
  }
  auto library = std::make_unique<LoadedLibrary>();
  library->host = path;
  library->kind = kind;
  EntryPoint entry = nullptr;
  if (kind == LoadKind::Code) {
    const bool mapped = IsMapped(path);
    library->module = OpenCode(path, library->handle, error);
    if (library->module == nullptr) return nullptr;
    // The same file reached through another name is the same module.
    if (auto* held = FindBy(table, [&](const LoadedLibrary& l) { return l.module == library->module; })) {
      dlclose(library->handle);
      ++held->references;
      return held->module;
    }
    if (!mapped || table.lingering.erase(library->module) != 0) entry = EntryPointOf(library->handle, library->module);
  } else {
    if (!ReadResourceFile(*library, error)) return nullptr;
    const std::uintptr_t tag = kind == LoadKind::DataFile ? 1 : 2;
    library->module = reinterpret_cast<HMODULE>(reinterpret_cast<std::uintptr_t>(library.get()) | tag);
  }
  library->references = 1;
  library->root = RootHolding(path);
  library->entry = entry;
  const HMODULE module = library->module;
  table.libraries.push_back(std::move(library));
  // The entry point sees its library loaded, as at home; a refusal is detached at once.
  if (entry != nullptr && !entry(module, DLL_PROCESS_ATTACH, nullptr)) {
    entry(module, DLL_PROCESS_DETACH, nullptr);
    Unmap(table, module);
    error = ERROR_DLL_INIT_FAILED;
    return nullptr;
  }
  return module;
}

bool ReleaseLibrary(HMODULE module) {
  auto& table = LoadedLibraries();
  std::lock_guard guard(table.lock);
  auto* library = FindBy(table, [&](const LoadedLibrary& l) { return l.module == module; });
  if (library == nullptr) return false;
  if (--library->references > 0) return true;
  // The entry point still finds its library loaded while it detaches.
  if (library->entry != nullptr) library->entry(module, DLL_PROCESS_DETACH, nullptr);
  Unmap(table, module);
  return true;
}

HMODULE AcquireLoadedLibrary(std::u16string_view name) {
  auto& table = LoadedLibraries();
  std::lock_guard guard(table.lock);
  auto* library = FindBy(table, [&](const LoadedLibrary& l) {
    return l.kind == LoadKind::Code && OfThisMachine(l) && EqualsNoCase(BaseName(WindowsNameOfHostFile(l.host)), name);
  });
  if (library == nullptr) return nullptr;
  ++library->references;
  return library->module;
}

bool AddLibraryReference(HMODULE module) {
  auto& table = LoadedLibraries();
  std::lock_guard guard(table.lock);
  auto* library = FindBy(table, [&](const LoadedLibrary& l) { return l.module == module; });
  if (library == nullptr) return false;
  ++library->references;
  return true;
}

std::optional<void*> SymbolOfLoadedLibrary(HMODULE module, const char* name) {
  auto& table = LoadedLibraries();
  std::lock_guard guard(table.lock);  // the library stays loaded while it is searched
  auto* library = FindBy(table, [&](const LoadedLibrary& l) { return l.module == module && l.handle != nullptr; });
  if (library == nullptr) return std::nullopt;
  return dlsym(library->handle, name);
}

std::optional<std::shared_ptr<const resources::ResourceSet>> ResourcesOfLoadedLibrary(HMODULE module, DWORD& error) {
  auto& table = LoadedLibraries();
  std::lock_guard guard(table.lock);
  auto* library = FindBy(table, [&](const LoadedLibrary& l) { return l.module == module; });
  if (library == nullptr) return std::nullopt;
  if (!library->resourcesRead) {
    auto set = resources::ReadResources(library->host, &library->resourceError);
    if (set) library->resources = std::make_shared<const resources::ResourceSet>(std::move(*set));
    library->resourcesRead = true;
  }
  if (!library->resources) error = library->resourceError;
  return library->resources;
}

}  // namespace plat::detail
