// The stand-in "netshell.dll": the free call of connection properties and the network
// connections folder's manager, the class {BA126AD1-2166-11D1-B1D0-00805FC1270E} that the
// machine's setup registers as the network connections service's (run in the caller's
// process here). The connections are the machine's adapters (net/machine_network.h), read
// when the enumeration is made: one connection per adapter, named as the state says.
#include <atlbase.h>
#include <atlcom.h>
#include <com/stand_in_objects.h>
#include <net/machine_network.h>
#include <netcon.h>
#include <win32/kernel/taskmem.h>
#include <win32/text/codepage.h>

#include "stand_ins/record_cursor.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using plat::com::NewObject;

// One connection as the enumeration hands it out: the adapter's id parsed from its "{GUID}" name,
// its connection name, and its description widened to UTF-16.
struct ConnectionData {
  GUID adapter{};
  std::u16string name;
  std::u16string device;
};

// Copies `text` with its terminator into COM task memory, as NETCON_PROPERTIES requires for its
// texts. It returns null when the allocation fails, which GetProperties checks.
LPWSTR TaskText(const std::u16string& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return copy;
}

class ATL_NO_VTABLE ConnectionObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                       public INetConnection {
 public:
  BEGIN_COM_MAP(ConnectionObject)
  COM_INTERFACE_ENTRY(INetConnection)
  END_COM_MAP()

  void Init(const ConnectionData& data) { data_ = data; }

  // Only GetProperties is implemented; the connection's state cannot be changed through these
  // slots.
  STDMETHODIMP Connect() override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
  STDMETHODIMP Delete() override { return E_NOTIMPL; }
  STDMETHODIMP Duplicate(LPCWSTR, INetConnection**) override { return E_NOTIMPL; }
  // Builds a fresh block on each call from the data copied at Init, so the caller owns it and
  // frees it with NcFreeNetconProperties. The status is always connected and the media always LAN.
  STDMETHODIMP GetProperties(NETCON_PROPERTIES** properties) override {
    if (properties == nullptr) return E_POINTER;
    *properties = nullptr;
    auto* block = static_cast<NETCON_PROPERTIES*>(CoTaskMemAlloc(sizeof(NETCON_PROPERTIES)));
    if (block == nullptr) return E_OUTOFMEMORY;
    *block = NETCON_PROPERTIES{data_.adapter, TaskText(data_.name), TaskText(data_.device), NCS_CONNECTED, NCM_LAN,
                               0, CLSID_ConnectionManager, GUID{}};
    // If either text failed, NcFreeNetconProperties frees the other text and the block
    // (CoTaskMemFree ignores null), and the caller keeps the null set above.
    if (block->pszwName == nullptr || block->pszwDeviceName == nullptr) {
      NcFreeNetconProperties(block);
      return E_OUTOFMEMORY;
    }
    *properties = block;
    return S_OK;
  }
  STDMETHODIMP GetUiObjectClassId(CLSID*) override { return E_NOTIMPL; }
  STDMETHODIMP Rename(LPCWSTR) override { return E_NOTIMPL; }

 private:
  ConnectionData data_;
};

// Hands out ConnectionObject items, each made from one of the records given to Init.
class ATL_NO_VTABLE ConnectionEnumerator : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                           public IEnumNetConnection {
 public:
  BEGIN_COM_MAP(ConnectionEnumerator)
  COM_INTERFACE_ENTRY(IEnumNetConnection)
  END_COM_MAP()

  void Init(std::vector<ConnectionData> records, std::size_t next = 0) { cursor_ = {std::move(records), next}; }

  STDMETHODIMP Next(ULONG count, INetConnection** items, ULONG* fetched) override {
    return cursor_.Next<ConnectionObject>(count, items, fetched);
  }
  STDMETHODIMP Skip(ULONG count) override { return cursor_.Skip(count); }
  STDMETHODIMP Reset() override { return cursor_.Reset(); }
  STDMETHODIMP Clone(IEnumNetConnection** copy) override { return cursor_.Clone<ConnectionEnumerator>(copy); }

 private:
  plat::net::RecordCursor<ConnectionData> cursor_;
};

class ATL_NO_VTABLE ConnectionManagerObject
    : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
      public ATL::CComCoClass<ConnectionManagerObject, &CLSID_ConnectionManager>,
      public INetConnectionManager {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(ConnectionManagerObject)
  COM_INTERFACE_ENTRY(INetConnectionManager)
  END_COM_MAP()

  STDMETHODIMP EnumConnections(NETCONMGR_ENUM_FLAGS, IEnumNetConnection** connections) override {
    // The flags are ignored, so hidden and default listings give the same adapters. The state is
    // read now, so an enumeration made earlier keeps the adapters it saw.
    std::vector<ConnectionData> records;
    for (const auto& adapter : plat::net::ReadMachineNetwork().adapters) {
      ConnectionData data;
      // An adapter whose name is not a "{GUID}" (for example "eth0") has no connection id and is
      // left out.
      if (!plat::net::AdapterGuid(adapter.name, data.adapter)) continue;
      data.name = adapter.connectionName;
      // The ANSI description is widened one byte at a time.
      for (const char c : adapter.description) data.device += plat::AnsiToWideChar(c);
      records.push_back(std::move(data));
    }
    return NewObject<ConnectionEnumerator>(connections, std::move(records));
  }
};

// Puts the class in the module's object map so DllGetClassObject can make its factory;
// DECLARE_NO_REGISTRY leaves registration to the machine's setup.
OBJECT_ENTRY_AUTO(CLSID_ConnectionManager, ConnectionManagerObject)

class CNetshellModule : public ATL::CAtlDllModuleT<CNetshellModule> {};
CNetshellModule gModule;

}  // namespace

// Frees the texts before the block that holds their pointers.
void NcFreeNetconProperties(NETCON_PROPERTIES* properties) {
  if (properties == nullptr) return;
  CoTaskMemFree(properties->pszwName);
  CoTaskMemFree(properties->pszwDeviceName);
  CoTaskMemFree(properties);
}

// Forwards to the ATL module, which looks the class up among the OBJECT_ENTRY_AUTO entries.
STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  return gModule.DllGetClassObject(clsid, riid, object);
}

STDAPI DllCanUnloadNow() { return gModule.DllCanUnloadNow(); }
