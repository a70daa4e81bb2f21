// The Network List Manager: the networks Windows knows and which of them the machine is
// connected to. Slots stand in their home order; the stand-in (netprofm.dll, over the
// connected networks of net/machine_network.h) implements enumerating the networks and
// reading their ids, names and connection state, enumerating a network's connections and
// reading their adapters, and answers E_NOTIMPL elsewhere.
#pragma once

#include <oaidl.h>
#include <objbase.h>

enum NLM_ENUM_NETWORK : int {
  NLM_ENUM_NETWORK_CONNECTED = 0x01,
  NLM_ENUM_NETWORK_DISCONNECTED = 0x02,
  NLM_ENUM_NETWORK_ALL = 0x03,
};

enum NLM_CONNECTIVITY : int {
  NLM_CONNECTIVITY_DISCONNECTED = 0,
  NLM_CONNECTIVITY_IPV4_NOTRAFFIC = 0x1,
  NLM_CONNECTIVITY_IPV4_LOCALNETWORK = 0x20,
  NLM_CONNECTIVITY_IPV4_INTERNET = 0x40,
};

enum NLM_DOMAIN_TYPE : int {
  NLM_DOMAIN_TYPE_NON_DOMAIN_NETWORK = 0,
  NLM_DOMAIN_TYPE_DOMAIN_NETWORK = 1,
  NLM_DOMAIN_TYPE_DOMAIN_AUTHENTICATED = 2,
};

enum NLM_NETWORK_CATEGORY : int {
  NLM_NETWORK_CATEGORY_PUBLIC = 0,
  NLM_NETWORK_CATEGORY_PRIVATE = 1,
  NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED = 2,
};

struct IEnumNetworkConnections;
struct INetworkConnection;

struct INetwork : IDispatch {
  STDMETHOD(GetName)(BSTR* name) PURE;
  STDMETHOD(SetName)(BSTR name) PURE;
  STDMETHOD(GetDescription)(BSTR* description) PURE;
  STDMETHOD(SetDescription)(BSTR description) PURE;
  STDMETHOD(GetNetworkId)(GUID* id) PURE;
  STDMETHOD(GetDomainType)(NLM_DOMAIN_TYPE* type) PURE;
  STDMETHOD(GetNetworkConnections)(IEnumNetworkConnections** connections) PURE;
  STDMETHOD(GetTimeCreatedAndConnected)(DWORD* createdLow, DWORD* createdHigh, DWORD* connectedLow,
                                        DWORD* connectedHigh) PURE;
  STDMETHOD(get_IsConnectedToInternet)(VARIANT_BOOL* connected) PURE;
  STDMETHOD(get_IsConnected)(VARIANT_BOOL* connected) PURE;
  STDMETHOD(GetConnectivity)(NLM_CONNECTIVITY* connectivity) PURE;
  STDMETHOD(GetCategory)(NLM_NETWORK_CATEGORY* category) PURE;
  STDMETHOD(SetCategory)(NLM_NETWORK_CATEGORY category) PURE;
};
DECLARE_INTERFACE_IID(INetwork, "DCB00002-570F-4A9B-8D69-199FDBA5723B")

struct IEnumNetworks : IDispatch {
  STDMETHOD(get__NewEnum)(IEnumVARIANT** enumerator) PURE;
  // Up to `count` networks into `networks` (each the caller's to release); S_FALSE when
  // fewer were left.
  STDMETHOD(Next)(ULONG count, INetwork** networks, ULONG* fetched) PURE;
  STDMETHOD(Skip)(ULONG count) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumNetworks** copy) PURE;
};
DECLARE_INTERFACE_IID(IEnumNetworks, "DCB00003-570F-4A9B-8D69-199FDBA5723B")

struct INetworkListManager : IDispatch {
  STDMETHOD(GetNetworks)(NLM_ENUM_NETWORK flags, IEnumNetworks** networks) PURE;
  STDMETHOD(GetNetwork)(GUID id, INetwork** network) PURE;
  STDMETHOD(GetNetworkConnections)(IEnumNetworkConnections** connections) PURE;
  STDMETHOD(GetNetworkConnection)(GUID id, INetworkConnection** connection) PURE;
  STDMETHOD(get_IsConnectedToInternet)(VARIANT_BOOL* connected) PURE;
  STDMETHOD(get_IsConnected)(VARIANT_BOOL* connected) PURE;
  STDMETHOD(GetConnectivity)(NLM_CONNECTIVITY* connectivity) PURE;
};
DECLARE_INTERFACE_IID(INetworkListManager, "DCB00000-570F-4A9B-8D69-199FDBA5723B")

// One connection of the machine to a network, through one adapter.
struct INetworkConnection : IDispatch {
  STDMETHOD(GetNetwork)(INetwork** network) PURE;
  STDMETHOD(get_IsConnectedToInternet)(VARIANT_BOOL* connected) PURE;
  STDMETHOD(get_IsConnected)(VARIANT_BOOL* connected) PURE;
  STDMETHOD(GetConnectivity)(NLM_CONNECTIVITY* connectivity) PURE;
  STDMETHOD(GetConnectionId)(GUID* id) PURE;
  STDMETHOD(GetAdapterId)(GUID* id) PURE;
  STDMETHOD(GetDomainType)(NLM_DOMAIN_TYPE* type) PURE;
};
DECLARE_INTERFACE_IID(INetworkConnection, "DCB00005-570F-4A9B-8D69-199FDBA5723B")

struct IEnumNetworkConnections : IDispatch {
  STDMETHOD(get__NewEnum)(IEnumVARIANT** enumerator) PURE;
  // Up to `count` connections into `connections` (each the caller's to release); S_FALSE
  // when fewer were left.
  STDMETHOD(Next)(ULONG count, INetworkConnection** connections, ULONG* fetched) PURE;
  STDMETHOD(Skip)(ULONG count) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumNetworkConnections** copy) PURE;
};
DECLARE_INTERFACE_IID(IEnumNetworkConnections, "DCB00006-570F-4A9B-8D69-199FDBA5723B")

// The Network List Manager's class, an in-process server of the system's "netprofm.dll".
class NetworkListManager;
DECLARE_CLASS_CLSID(NetworkListManager, "DCB00C01-570F-4A9B-8D69-199FDBA5723B")
