#include "modules/loaded_libraries.h"
#include "modules/module_names.h"
#include "modules/system_modules.h"

#include <win32/text/casefold.h>
#include <win32/kernel/lasterror.h>
#include <win32/modules/module.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace plat {
namespace {

using ElfAddr = ElfW(Addr);

struct SystemModule {
  std::u16string fileName;  // full Windows path
  std::map<std::string, void*, std::less<>> exports;
};

struct ModuleState {
  std::mutex lock;
  std::vector<std::unique_ptr<SystemModule>> system;  // an HMODULE is the record's address
};

ModuleState& Modules() {
  static ModuleState state;
  return state;
}

SystemModule* FindSystem(HMODULE module) {
  auto& s = Modules();
  std::lock_guard guard(s.lock);
  for (auto& m : s.system)
    if (reinterpret_cast<HMODULE>(m.get()) == module) return m.get();
  return nullptr;
}

struct ElfObject {
  HMODULE base = nullptr;
  std::string path;  // host path; the program's is read from /proc/self/exe
};

std::string HostProgramPath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

std::vector<ElfObject> LoadedObjects() {
  std::vector<ElfObject> objects;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        ElfAddr lowest = ~ElfAddr{0};
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_LOAD) lowest = std::min<ElfAddr>(lowest, info->dlpi_phdr[i].p_vaddr);
        if (lowest == ~ElfAddr{0}) return 0;
        auto* list = static_cast<std::vector<ElfObject>*>(data);
        const bool program = list->empty();
        std::string path = program ? HostProgramPath() : std::string(info->dlpi_name != nullptr ? info->dlpi_name : "");
        if (path.empty() && !program) return 0;  // the vDSO
        list->push_back({reinterpret_cast<HMODULE>((info->dlpi_addr + lowest) & ~ElfAddr{0xFFF}), std::move(path)});
        return 0;
      },
      &objects);
  return objects;
}

}  // namespace

namespace detail {

HMODULE FindSystemModule(std::u16string_view name) {
  const bool hasFolder = name.find_first_of(u"\\/:") != std::u16string_view::npos;
  const auto full = hasFolder ? FullWindowsPath(name) : std::nullopt;
  if (hasFolder && !full) return nullptr;
  auto& s = Modules();
  std::lock_guard guard(s.lock);
  for (auto& m : s.system) {
    const bool match = hasFolder ? EqualsNoCase(m->fileName, *full) : SameModuleName(BaseName(m->fileName), name);
    if (match) return reinterpret_cast<HMODULE>(m.get());
  }
  return nullptr;
}

bool IsSystemModule(HMODULE module) { return FindSystem(module) != nullptr; }

}  // namespace detail

void RegisterSystemModule(std::u16string_view fileName, std::vector<std::pair<std::string, void*>> exports) {
  auto module = std::make_unique<SystemModule>();
  module->fileName = std::u16string(fileName);
  for (auto& [name, address] : exports) module->exports.emplace(std::move(name), address);
  auto& s = Modules();
  std::lock_guard guard(s.lock);
  s.system.push_back(std::move(module));
}

std::string HostFileOfModule(HMODULE module) {
  const auto objects = LoadedObjects();
  if (module == nullptr) return objects.empty() ? std::string() : objects.front().path;
  for (const auto& object : objects)
    if (object.base == module) return object.path;
  return {};
}

HMODULE ModuleFromAddress(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return nullptr;
  return reinterpret_cast<HMODULE>(reinterpret_cast<std::uintptr_t>(info.dli_fbase) & ~std::uintptr_t{0xFFF});
}

}  // namespace plat

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  plat::detail::EnsurePlatformModules();
  if (moduleName == nullptr) {
    const auto objects = plat::LoadedObjects();
    return objects.empty() ? nullptr : objects.front().base;
  }
  const std::u16string_view asked = plat::detail::BaseName(moduleName);
  // A name with a folder answers only for a module of that folder.
  std::u16string folder;
  if (asked.size() != std::u16string_view(moduleName).size()) {
    const auto full = plat::FullWindowsPath(moduleName);
    if (!full) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    folder = full->substr(0, full->size() - plat::detail::BaseName(*full).size());
  }
  const auto answers = [&](std::u16string_view fileName) {
    const std::u16string_view base = plat::detail::BaseName(fileName);
    return plat::detail::SameModuleName(base, asked) &&
           (folder.empty() || plat::EqualsNoCase(fileName.substr(0, fileName.size() - base.size()), folder));
  };
  {
    auto& s = plat::Modules();
    std::lock_guard guard(s.lock);
    for (auto& m : s.system)
      if (answers(m->fileName)) return reinterpret_cast<HMODULE>(m.get());
  }
  for (const auto& object : plat::LoadedObjects()) {
    if (object.path.empty()) continue;
    if (answers(plat::detail::WindowsNameOfHostFile(object.path))) return object.base;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  HMODULE found;
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0) {
    const auto asModule = reinterpret_cast<HMODULE>(const_cast<WCHAR*>(moduleName));
    found = plat::FindSystem(asModule) != nullptr ? asModule : plat::ModuleFromAddress(moduleName);
    if (found == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  } else {
    found = GetModuleHandleW(moduleName);
  }
  // As at home, a library found without PIN or UNCHANGED_REFCOUNT takes one more
  // reference, which its FreeLibrary gives back. A pinned one stays while the loader
  // holds it. The program, system modules and libraries linked at start are not counted.
  if (found != nullptr &&
      (flags & (GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) == 0)
    plat::detail::AddLibraryReference(found);
  *module = found;
  return found != nullptr ? TRUE : FALSE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  std::u16string name;
  if (auto* system = plat::FindSystem(module)) {
    name = system->fileName;
  } else {
    const auto host = plat::HostFileOfModule(module);
    if (host.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    name = plat::detail::WindowsNameOfHostFile(host);
  }
  if (fileName == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // As at home: a short buffer gets the truncated name and its terminator, the result
  // is the buffer size and the last error says the buffer was too small.
  if (name.size() >= size) {
    std::memcpy(fileName, name.data(), (size - 1) * sizeof(WCHAR));
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, name.data(), name.size() * sizeof(WCHAR));
  fileName[name.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(name.size());
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (procName == nullptr || reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);  // exports by ordinal are not offered
    return nullptr;
  }
  if (auto* system = plat::FindSystem(module)) {
    const auto it = system->exports.find(std::string_view(procName));
    if (it == system->exports.end()) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    return reinterpret_cast<FARPROC>(it->second);
  }
  // A library LoadLibrary loaded is searched through the handle it keeps (opening it again
  // by name for each look-up costs the dynamic linker's lock, and the sanitizers a new
  // list of the process's modules, at every call).
  if (const auto symbol = plat::detail::SymbolOfLoadedLibrary(module, procName)) {
    if (*symbol == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<FARPROC>(*symbol);
  }
  const auto host = plat::HostFileOfModule(module);
  if (host.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The program itself is searched through the global scope; another library by its own handle.
  void* handle = module == GetModuleHandleW(nullptr) ? nullptr : dlopen(host.c_str(), RTLD_NOW | RTLD_NOLOAD);
  void* symbol = dlsym(handle != nullptr ? handle : RTLD_DEFAULT, procName);
  if (handle != nullptr) dlclose(handle);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}
