/*
 * Loads a module library and drives the one module it makes through the library's eight-function
 * table. The order is Load, then OpenBus for version 2, then Start, then any Direct calls, then
 * Shutdown. Each step sees only the handles that earlier steps left non-null. Every module status
 * goes through Logged, so the log gets one line per call. The destructor runs Shutdown itself, so
 * a host that is simply destroyed still stops the module before either library is freed.
 */
#include <modulehost/module_host.h>

#include <win32/text/utf.h>
#include <windows.h>

#include <cstdio>

namespace modulehost {
namespace {

// Always eight uppercase digits with zero padding: 5 gives "0x00000005" and 0x8000000E gives
// "0x8000000E"; 16 chars hold the "0x", the digits and the terminator.
std::string Hex(DWORD status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

// The bus library of the module platform's install folder (HKLM "SOFTWARE\HALVEX\TESSEL").
std::u16string InstalledBusLibrary() {
  // `size` is in bytes, as RegGetValueW expects; a missing value or one that is not a string
  // returns empty, and OpenBus then fails with an empty path in its log line.
  WCHAR folder[MAX_PATH] = {};
  DWORD size = sizeof folder;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\HALVEX\\TESSEL", u"Install Dir", RRF_RT_REG_SZ, nullptr, folder,
                   &size) != ERROR_SUCCESS)
    return {};
  return std::u16string(folder) + u"\\MessageBus.dll";
}

}  // namespace

ModuleHost::ModuleHost(Log log) : log_(std::move(log)) {}

// Shutdown runs first so the module's stop and destroy functions and the bus close still have
// their libraries loaded when called.
ModuleHost::~ModuleHost() {
  Shutdown();
  if (library_ != nullptr) FreeLibrary(library_);
  if (busLibrary_ != nullptr) FreeLibrary(busLibrary_);
}

// The status is handed back unchanged so a caller can log and test it in one expression.
DWORD ModuleHost::Logged(const char* entry, DWORD status) {
  log_(std::string(entry) + ": " + Hex(status));
  return status;
}

bool ModuleHost::Load(const std::u16string& library) {
  library_ = LoadLibraryW(library.c_str());
  if (library_ == nullptr) {
    log_("cannot load " + plat::Utf16ToUtf8(library) + ": error " + std::to_string(GetLastError()));
    return false;
  }
  const auto create = reinterpret_cast<CreateObjectFn>(GetProcAddress(library_, "CreateObject"));
  // A missing "CreateObject" and one that returns null both end as "no module table"; the table
  // lives in the library and is only valid while `library_` stays loaded.
  table_ = create != nullptr ? create() : nullptr;
  if (table_ == nullptr) {
    log_("no module table in " + plat::Utf16ToUtf8(library));
    return false;
  }
  // "GetVersionStr" is optional and only logged; its absence does not fail the load.
  if (const auto version = reinterpret_cast<GetVersionStrFn>(GetProcAddress(library_, "GetVersionStr")))
    log_(std::string("module interface ") + version());
  return true;
}

bool ModuleHost::OpenBus(const std::u16string& library) {
  const std::u16string path = library.empty() ? InstalledBusLibrary() : library;
  busLibrary_ = path.empty() ? nullptr : LoadLibraryW(path.c_str());
  const auto create =
      busLibrary_ != nullptr ? reinterpret_cast<msgbus::CreateObjectFn>(GetProcAddress(busLibrary_, "CreateObject"))
                             : nullptr;
  // An unloadable library, a missing export and a null table all end in the same log line.
  busTable_ = create != nullptr ? static_cast<const msgbus::FunctionTable*>(create(msgbus::kObjectId)) : nullptr;
  if (busTable_ == nullptr) {
    log_("cannot load the message bus " + plat::Utf16ToUtf8(path));
    return false;
  }
  // On a failed open `bus_` is reset so Shutdown never closes a handle that was not opened.
  if (const DWORD status = busTable_->open(&bus_); status != msgbus::kSuccess) {
    log_("cannot open the message bus: " + Hex(status));
    bus_ = nullptr;
    return false;
  }
  return true;
}

bool ModuleHost::Start(const HostOptions& options) {
  if (table_ == nullptr) return false;
  // A nonzero status and a null handle both count as no module; clearing `module_` makes Direct
  // and Shutdown do nothing afterwards.
  if (Logged("NewModule", table_->newModule(&module_, options.moduleName.c_str())) != 0 || module_ == nullptr) {
    module_ = nullptr;
    return false;
  }
  // Parallel arrays of pointers into `options`' strings, valid only while `options` lives; index i
  // of `names` pairs with index i of `values`.
  std::vector<LPCWSTR> names;
  std::vector<LPCWSTR> values;
  for (const auto& [name, value] : options.parameters) {
    names.push_back(name.c_str());
    values.push_back(value.c_str());
  }
  const auto count = static_cast<DWORD>(names.size());
  // `bus_` and `busTable_` are null unless OpenBus succeeded; the manager and its callback are
  // always passed as null.
  if (options.version2)
    Logged("InitializeModuleV2",
           table_->initializeModuleV2(module_, options.moduleName.c_str(), options.moduleText.c_str(), count,
                                      names.data(), values.data(), nullptr, nullptr, bus_, busTable_));
  else
    Logged("InitializeModule", table_->initializeModule(module_, options.moduleName.c_str(), options.moduleText.c_str(),
                                                        count, names.data(), values.data(), nullptr, nullptr));
  // Start is called whatever initialise returned, and true is returned because a module now exists
  // that Shutdown must destroy.
  Logged("StartModule", table_->startModule(module_));
  return true;
}

DWORD ModuleHost::Direct(const std::u16string& name, const std::u16string& sender, const std::u16string& payload) {
  // Without a loaded table or a made module nothing is called and kInvalidHandle is returned.
  if (table_ == nullptr || module_ == nullptr) return msgbus::kInvalidHandle;
  return Logged("DirectMessage", table_->directMessage(module_, nullptr, name.c_str(), sender.c_str(), payload.c_str()));
}

// Each part is guarded and cleared, so a second call, such as the destructor after an explicit
// Shutdown, does nothing. The bus closes only after the module is destroyed.
void ModuleHost::Shutdown() {
  if (module_ != nullptr) {
    Logged("StopModule", table_->stopModule(module_));
    Logged("UninitializeModule", table_->uninitializeModule(module_));
    Logged("DestroyModule", table_->destroyModule(module_));
    module_ = nullptr;
  }
  if (bus_ != nullptr) {
    busTable_->close(bus_);
    bus_ = nullptr;
  }
}

}  // namespace modulehost
