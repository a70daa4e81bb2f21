// The network connections folder's manager (the class {BA126AD1-2166-11D1-B1D0-00805FC1270E},
// served by the network connections service) and the free call of "netshell.dll" for the
// properties it hands out. Slots stand in their home order; the stand-in (netcon/netshell.cpp,
// over the adapters of net/machine_network.h) lists the connections and reads their
// properties, and answers E_NOTIMPL elsewhere.
#pragma once

#include <objbase.h>

enum NETCONMGR_ENUM_FLAGS : int {
  NCME_DEFAULT = 0x0,
  NCME_HIDDEN = 0x1,
};

enum NETCON_STATUS : int {
  NCS_DISCONNECTED = 0,
  NCS_CONNECTING = 1,
  NCS_CONNECTED = 2,
};

enum NETCON_MEDIATYPE : int {
  NCM_NONE = 0,
  NCM_LAN = 3,
};

// What GetProperties hands out: the block and its two texts come from the COM task
// allocator, and NcFreeNetconProperties frees them.
struct NETCON_PROPERTIES {
  GUID guidId;  // the adapter's id
  LPWSTR pszwName;
  LPWSTR pszwDeviceName;
  NETCON_STATUS Status;
  NETCON_MEDIATYPE MediaType;
  DWORD dwCharacter;
  CLSID clsidThisObject;
  CLSID clsidUiObject;
};

struct INetConnection : IUnknown {
  STDMETHOD(Connect)() PURE;
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(Delete)() PURE;
  STDMETHOD(Duplicate)(LPCWSTR name, INetConnection** copy) PURE;
  STDMETHOD(GetProperties)(NETCON_PROPERTIES** properties) PURE;
  STDMETHOD(GetUiObjectClassId)(CLSID* clsid) PURE;
  STDMETHOD(Rename)(LPCWSTR name) PURE;
};
DECLARE_INTERFACE_IID(INetConnection, "C08956A1-1CD3-11D1-B1C5-00805FC1270E")

struct IEnumNetConnection : IUnknown {
  // Up to `count` connections (each the caller's to release); S_FALSE when fewer were left.
  STDMETHOD(Next)(ULONG count, INetConnection** connections, ULONG* fetched) PURE;
  STDMETHOD(Skip)(ULONG count) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumNetConnection** copy) PURE;
};
DECLARE_INTERFACE_IID(IEnumNetConnection, "C08956A0-1CD3-11D1-B1C5-00805FC1270E")

struct INetConnectionManager : IUnknown {
  STDMETHOD(EnumConnections)(NETCONMGR_ENUM_FLAGS flags, IEnumNetConnection** connections) PURE;
};
DECLARE_INTERFACE_IID(INetConnectionManager, "C08956A2-1CD3-11D1-B1C5-00805FC1270E")

class ConnectionManager;
DECLARE_CLASS_CLSID(ConnectionManager, "BA126AD1-2166-11D1-B1D0-00805FC1270E")

// Frees a block from INetConnection::GetProperties with its texts (null: nothing).
extern "C" void NcFreeNetconProperties(NETCON_PROPERTIES* properties);
