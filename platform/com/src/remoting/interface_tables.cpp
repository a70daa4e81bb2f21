// Where the table of an interface comes from: those the process registered, the
// platform's own, or the proxy/stub library the registry names for the interface.
#include "activation/registry_text.h"
#include "activation/server_libraries.h"

#include <com/remoting/marshal.h>
#include <win32/base/no_destructor.h>

#include <cstring>
#include <map>
#include <mutex>

namespace plat::com::remoting {
namespace {

struct IidLess {
  bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof(IID)) < 0; }
};

struct TableRegistry {
  std::mutex lock;
  std::map<IID, const InterfaceTable*, IidLess> registered;
  std::map<IID, const InterfaceTable*, IidLess> found;  // built-in or from a library
};
TableRegistry& Tables() {
  static NoDestructor<TableRegistry> registry;
  return registry.get();
}

// The table of the proxy/stub library registered for `iid`. The library stays loaded for
// the process's life: its tables are used from then on.
const InterfaceTable* TableFromLibrary(REFIID iid) {
  const auto text = RegistryText(HKEY_CLASSES_ROOT, u"Interface\\" + BracedGuid(iid) + u"\\ProxyStubClsid32", nullptr);
  CLSID clsid{};
  if (!text || FAILED(CLSIDFromString(text->c_str(), &clsid))) return nullptr;
  const auto library = RegistryText(HKEY_CLASSES_ROOT, u"CLSID\\" + BracedGuid(clsid) + u"\\InprocServer32", nullptr);
  // Loaded by hand as well, and never freed: no unloading of unused libraries takes it.
  if (!library || CoLoadLibrary(const_cast<LPOLESTR>(library->c_str()), FALSE) == nullptr) return nullptr;
  IInterfaceTables* tables = nullptr;
  if (FAILED(ClassObjectFromLibrary(*library, clsid, __uuidof(IInterfaceTables), reinterpret_cast<void**>(&tables))))
    return nullptr;
  const InterfaceTable* table = nullptr;
  if (FAILED(tables->GetTable(iid, &table)) || (table != nullptr && table->iid != iid)) table = nullptr;
  tables->Release();
  return table;
}

}  // namespace

void RegisterInterfaceTables(std::span<const InterfaceTable* const> tables) {
  auto& registry = Tables();
  std::lock_guard guard(registry.lock);
  for (const InterfaceTable* table : tables)
    if (table != nullptr) registry.registered[table->iid] = table;
}

const InterfaceTable* FindInterfaceTable(REFIID iid) {
  auto& registry = Tables();
  {
    std::lock_guard guard(registry.lock);
    if (const auto it = registry.registered.find(iid); it != registry.registered.end()) return it->second;
    if (const auto it = registry.found.find(iid); it != registry.found.end()) return it->second;
  }
  const InterfaceTable* table = nullptr;
  for (const InterfaceTable* builtIn : BuiltInInterfaceTables())
    if (builtIn != nullptr && builtIn->iid == iid) table = builtIn;
  if (table == nullptr) table = TableFromLibrary(iid);
  if (table == nullptr) return nullptr;  // not remembered: the library may be registered later
  std::lock_guard guard(registry.lock);
  return registry.found.emplace(iid, table).first->second;
}

}  // namespace plat::com::remoting
