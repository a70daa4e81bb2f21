// The maker's module host, as far as the firewall's module needs it: it loads a module
// library, takes the table of eight module functions from its "CreateObject", and drives
// one module through it: new, initialise (version 1: the module opens its own bus;
// version 2: with the host's bus handle and the bus's function table), start, direct
// messages, stop, uninitialise, destroy. Every status is told to the host's log as a
// line "<entry>: 0x<status>".
//
// The library form serves tests in their own process; the program "ModuleHost.exe"
// (program/) runs one module until SIGTERM or SIGINT:
//   ModuleHost <module library's Windows path> [--v1] [--name <module name>]
//              [--param <name>=<value>]... [--direct <message name>]...
// It prints "ModuleHost: running" once the module has started and "ModuleHost: ended"
// once it has destroyed it, and exits 0 unless the library could not be driven.
#pragma once

#include <messagebus/message_bus.h>
#include <win32/base/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace modulehost {

using ManagerCallback = std::uintptr_t (*)(void* manager, std::uintptr_t, std::uintptr_t, std::uintptr_t);
using ModuleHandle = void*;

// The module function table, in its order.
struct ModuleTable {
  DWORD (*newModule)(ModuleHandle* handle, LPCWSTR name);
  DWORD (*destroyModule)(ModuleHandle handle);
  DWORD (*initializeModule)(ModuleHandle handle, LPCWSTR name, LPCWSTR text, DWORD count, const LPCWSTR* names,
                            const LPCWSTR* values, void* manager, ManagerCallback callback);
  DWORD (*startModule)(ModuleHandle handle);
  DWORD (*stopModule)(ModuleHandle handle);
  DWORD (*uninitializeModule)(ModuleHandle handle);
  DWORD (*directMessage)(ModuleHandle handle, const void* header, LPCWSTR name, LPCWSTR sender, LPCWSTR payload);
  DWORD (*initializeModuleV2)(ModuleHandle handle, LPCWSTR name, LPCWSTR text, DWORD count, const LPCWSTR* names,
                              const LPCWSTR* values, void* manager, ManagerCallback callback, msgbus::BusHandle bus,
                              const msgbus::FunctionTable* busTable);
};

// The library's exports.
using CreateObjectFn = const ModuleTable* (*)();
using GetVersionNumFn = DWORD (*)();
using GetVersionStrFn = const char* (*)();

struct HostOptions {
  std::u16string moduleName = u"PtxModule";
  std::u16string moduleText;
  std::vector<std::pair<std::u16string, std::u16string>> parameters;
  bool version2 = true;
};

class ModuleHost {
 public:
  using Log = std::function<void(const std::string& line)>;

  explicit ModuleHost(Log log);
  // Shuts the module down (if it runs) and frees the libraries.
  ~ModuleHost();
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  // Loads the module library and takes its table; false (logged) when it cannot.
  bool Load(const std::u16string& library);
  // For version 2: loads the bus library (the installed one when `library` is empty) and
  // opens a handle; false (logged) when it cannot.
  bool OpenBus(const std::u16string& library = {});
  // New, initialise, start; false when no module was made (the later statuses are only
  // logged).
  bool Start(const HostOptions& options);
  // A direct message with the bus library's default header (null); its status.
  DWORD Direct(const std::u16string& name, const std::u16string& sender, const std::u16string& payload);
  // Stop, uninitialise, destroy; the bus handle is closed.
  void Shutdown();

  const ModuleTable* table() const { return table_; }
  ModuleHandle module() const { return module_; }

 private:
  DWORD Logged(const char* entry, DWORD status);

  Log log_;
  HMODULE library_ = nullptr;
  const ModuleTable* table_ = nullptr;
  HMODULE busLibrary_ = nullptr;
  const msgbus::FunctionTable* busTable_ = nullptr;
  msgbus::BusHandle bus_ = nullptr;
  ModuleHandle module_ = nullptr;
};

}  // namespace modulehost
