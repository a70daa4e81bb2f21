// The stand-in Network List Manager, netprofm.dll: an in-process server of the class
// {DCB00C01-570F-4A9B-8D69-199FDBA5723B}, registered by the machine's setup. The networks
// it knows are the machine's connected networks (net/machine_network.h), read when the
// enumeration is made; each is connected, its category is what the network list's
// profile in the registry says, as Windows keeps it.
#include <atlbase.h>
#include <atlcom.h>
#include <com/stand_in_objects.h>
#include <net/machine_network.h>
#include <netlistmgr.h>

#include "stand_ins/record_cursor.h"

#include <string>
#include <vector>

namespace {

using plat::com::NewObject;
using plat::com::VtableOnly;

// A getter's answer: `value` through `out`.
template <class T>
HRESULT Give(T value, T* out) {
  // A null out-pointer gets E_POINTER and nothing is written.
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// COM's true is VARIANT_TRUE (-1), not 1, hence the explicit mapping.
HRESULT Flag(bool value, VARIANT_BOOL* out) { return Give<VARIANT_BOOL>(value ? VARIANT_TRUE : VARIANT_FALSE, out); }

// One network, holding a copy of the machine state's record taken when it was made; only its
// category is read afresh, from the registry, on each call.
class ATL_NO_VTABLE NetworkObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                    public VtableOnly<INetwork> {
 public:
  // The IDispatch entry answers with the INetwork vtable, whose first slots are IDispatch's.
  BEGIN_COM_MAP(NetworkObject)
  COM_INTERFACE_ENTRY(INetwork)
  COM_INTERFACE_ENTRY2(IDispatch, INetwork)
  END_COM_MAP()

  void Init(const plat::net::ConnectedNetwork& network) { network_ = network; }

  // SysAllocStringLen takes the length, so an empty name gives an empty BSTR rather than null.
  STDMETHODIMP GetName(BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = SysAllocStringLen(network_.name.data(), static_cast<UINT>(network_.name.size()));
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP SetName(BSTR) override { return E_NOTIMPL; }
  // No description is kept, so it answers with a copy of the name.
  STDMETHODIMP GetDescription(BSTR* description) override { return GetName(description); }
  STDMETHODIMP SetDescription(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP GetNetworkId(GUID* id) override { return Give(network_.id, id); }
  // Derived from the profile's category: only category 2 (domain-authenticated) reports a
  // domain-authenticated network, while public and private report a non-domain one.
  STDMETHODIMP GetDomainType(NLM_DOMAIN_TYPE* type) override {
    return Give(Category() == NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED ? NLM_DOMAIN_TYPE_DOMAIN_AUTHENTICATED
                                                                        : NLM_DOMAIN_TYPE_NON_DOMAIN_NETWORK,
                type);
  }
  STDMETHODIMP GetNetworkConnections(IEnumNetworkConnections** connections) override;
  STDMETHODIMP GetTimeCreatedAndConnected(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
  // Internet connectivity is never reported; the network counts as connected on the local link
  // only, matching GetConnectivity.
  STDMETHODIMP get_IsConnectedToInternet(VARIANT_BOOL* connected) override { return Flag(false, connected); }
  STDMETHODIMP get_IsConnected(VARIANT_BOOL* connected) override { return Flag(true, connected); }
  STDMETHODIMP GetConnectivity(NLM_CONNECTIVITY* connectivity) override {
    return Give(NLM_CONNECTIVITY_IPV4_LOCALNETWORK, connectivity);
  }
  STDMETHODIMP GetCategory(NLM_NETWORK_CATEGORY* category) override { return Give(Category(), category); }
  STDMETHODIMP SetCategory(NLM_NETWORK_CATEGORY) override { return E_NOTIMPL; }

 private:
  // "Category" of the network's profile; public when it has none.
  NLM_NETWORK_CATEGORY Category() const {
    // StringFromGUID2 writes the braced form, 38 characters plus the terminator, so 40 is enough.
    WCHAR id[40] = {};
    StringFromGUID2(network_.id, id, 40);
    const std::u16string key = std::u16string(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Profiles\\") + id;
    DWORD value = 0;
    DWORD size = sizeof value;
    // A missing profile key, a missing value, or a value that is not a DWORD all fall back to
    // public.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"Category", RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
      return NLM_NETWORK_CATEGORY_PUBLIC;
    }
    // The stored number is passed on as read: 0 public, 1 private, 2 domain-authenticated.
    return static_cast<NLM_NETWORK_CATEGORY>(value);
  }

  plat::net::ConnectedNetwork network_;
};

// One adapter's connection to a network.
struct ConnectionRecord {
  // A copy of the whole network, so GetNetwork can rebuild it without reading the machine state
  // again.
  plat::net::ConnectedNetwork network;
  GUID adapter{};
};

class ATL_NO_VTABLE ConnectionObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                       public VtableOnly<INetworkConnection> {
 public:
  BEGIN_COM_MAP(ConnectionObject)
  COM_INTERFACE_ENTRY(INetworkConnection)
  COM_INTERFACE_ENTRY2(IDispatch, INetworkConnection)
  END_COM_MAP()

  void Init(const ConnectionRecord& connection) { connection_ = connection; }

  STDMETHODIMP GetNetwork(INetwork** network) override;
  STDMETHODIMP get_IsConnectedToInternet(VARIANT_BOOL* connected) override { return Flag(false, connected); }
  STDMETHODIMP get_IsConnected(VARIANT_BOOL* connected) override { return Flag(true, connected); }
  STDMETHODIMP GetConnectivity(NLM_CONNECTIVITY* connectivity) override {
    return Give(NLM_CONNECTIVITY_IPV4_LOCALNETWORK, connectivity);
  }
  // One connection per adapter: the connection has the adapter's id.
  STDMETHODIMP GetConnectionId(GUID* id) override { return GetAdapterId(id); }
  STDMETHODIMP GetAdapterId(GUID* id) override { return Give(connection_.adapter, id); }
  // Always non-domain, unlike INetwork::GetDomainType, which consults the profile category.
  STDMETHODIMP GetDomainType(NLM_DOMAIN_TYPE* type) override { return Give(NLM_DOMAIN_TYPE_NON_DOMAIN_NETWORK, type); }

 private:
  ConnectionRecord connection_;
};

// An enumeration of `Item` objects (interface `ItemInterface`), each made from one record
// of `Data` when it is fetched.
template <typename EnumInterface, typename ItemInterface, typename Item, typename Data>
class ATL_NO_VTABLE Enumerator : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                 public VtableOnly<EnumInterface> {
 public:
  BEGIN_COM_MAP(Enumerator)
  COM_INTERFACE_ENTRY(EnumInterface)
  COM_INTERFACE_ENTRY2(IDispatch, EnumInterface)
  END_COM_MAP()

  void Init(std::vector<Data> records, std::size_t next = 0) { cursor_ = {std::move(records), next}; }

  // get__NewEnum is not implemented, so walking the enumeration goes through Next.
  STDMETHODIMP get__NewEnum(IEnumVARIANT**) override { return E_NOTIMPL; }
  STDMETHODIMP Next(ULONG count, ItemInterface** items, ULONG* fetched) override {
    // `template` is required because the cursor's type depends on Data.
    return cursor_.template Next<Item>(count, items, fetched);
  }
  STDMETHODIMP Skip(ULONG count) override { return cursor_.Skip(count); }
  STDMETHODIMP Reset() override { return cursor_.Reset(); }
  STDMETHODIMP Clone(EnumInterface** copy) override { return cursor_.template Clone<Enumerator>(copy); }

 private:
  plat::net::RecordCursor<Data> cursor_;
};

using NetworkEnumerator = Enumerator<IEnumNetworks, INetwork, NetworkObject, plat::net::ConnectedNetwork>;
using ConnectionEnumerator =
    Enumerator<IEnumNetworkConnections, INetworkConnection, ConnectionObject, ConnectionRecord>;

// One connection per adapter id in the record, in its order; a network with no adapters gives an
// empty enumeration, and a repeated id gives repeated connections.
STDMETHODIMP NetworkObject::GetNetworkConnections(IEnumNetworkConnections** connections) {
  std::vector<ConnectionRecord> records;
  for (const GUID& adapter : network_.adapters) records.push_back({network_, adapter});
  return NewObject<ConnectionEnumerator>(connections, std::move(records));
}

// A new NetworkObject built from the copy held in the record, not the object that listed this
// connection.
STDMETHODIMP ConnectionObject::GetNetwork(INetwork** network) {
  return NewObject<NetworkObject>(network, connection_.network);
}

class ATL_NO_VTABLE NetworkListManagerObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                               public ATL::CComCoClass<NetworkListManagerObject, &CLSID_NetworkListManager>,
                                               public VtableOnly<INetworkListManager> {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(NetworkListManagerObject)
  COM_INTERFACE_ENTRY(INetworkListManager)
  COM_INTERFACE_ENTRY2(IDispatch, INetworkListManager)
  END_COM_MAP()

  // Every network the machine knows is connected: the connected and the "all"
  // enumerations give them, the disconnected one none.
  STDMETHODIMP GetNetworks(NLM_ENUM_NETWORK flags, IEnumNetworks** networks) override {
    // Flags 1 (connected) and 3 (all) have the connected bit and list every network; for 2
    // (disconnected) the enumerator is made empty.
    std::vector<plat::net::ConnectedNetwork> listed;
    if ((flags & NLM_ENUM_NETWORK_CONNECTED) != 0) listed = plat::net::ReadMachineNetwork().networks;
    return NewObject<NetworkEnumerator>(networks, std::move(listed));
  }
  STDMETHODIMP GetNetwork(GUID id, INetwork** network) override {
    // Cleared first, so an unknown id leaves it null.
    if (network == nullptr) return E_POINTER;
    *network = nullptr;
    // A linear search of a fresh read: the first network with the id wins, and an unknown id gives
    // E_INVALIDARG.
    for (const auto& known : plat::net::ReadMachineNetwork().networks)
      if (known.id == id) return NewObject<NetworkObject>(network, known);
    return E_INVALIDARG;
  }
  // Connections are reached only through a network's GetNetworkConnections.
  STDMETHODIMP GetNetworkConnections(IEnumNetworkConnections**) override { return E_NOTIMPL; }
  STDMETHODIMP GetNetworkConnection(GUID, INetworkConnection**) override { return E_NOTIMPL; }
  STDMETHODIMP get_IsConnectedToInternet(VARIANT_BOOL* connected) override { return Flag(false, connected); }
  // Connected exactly when the machine state lists at least one network, read afresh on each call.
  STDMETHODIMP get_IsConnected(VARIANT_BOOL* connected) override {
    return Flag(!plat::net::ReadMachineNetwork().networks.empty(), connected);
  }
  // Same rule as get_IsConnected: local-network connectivity with any network, disconnected with
  // none.
  STDMETHODIMP GetConnectivity(NLM_CONNECTIVITY* connectivity) override {
    return Give(plat::net::ReadMachineNetwork().networks.empty() ? NLM_CONNECTIVITY_DISCONNECTED
                                                                 : NLM_CONNECTIVITY_IPV4_LOCALNETWORK,
                connectivity);
  }
};

// Enters the class in the module's object map for DllGetClassObject; DECLARE_NO_REGISTRY leaves
// its registration to RegisterNetworkListManager.
OBJECT_ENTRY_AUTO(CLSID_NetworkListManager, NetworkListManagerObject)

class CNetworkListModule : public ATL::CAtlDllModuleT<CNetworkListModule> {};
CNetworkListModule gModule;

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  return gModule.DllGetClassObject(clsid, riid, object);
}

STDAPI DllCanUnloadNow() { return gModule.DllCanUnloadNow(); }
