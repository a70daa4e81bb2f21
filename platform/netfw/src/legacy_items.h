// The first firewall's lists: authorized applications, globally open ports and services
// (each a copy of its state), and their collections.
#pragma once

#include "item_collection.h"
#include "item_object.h"

namespace plat::netfw {

// One globally open port. Name, protocol, port, scope, remote addresses and enabled are read from
// the copied state. Every setter, get_IpVersion and get_BuiltIn return E_NOTIMPL.
class ATL_NO_VTABLE OpenPortObject : public ItemObject<INetFwOpenPort, OpenPort> {
 public:
  // Get picks its overload by the value's type: text goes to GetText, bool to GetFlag, and numbers
  // to GetNumber, which writes them as the out-pointer's type. Each keys test failures on
  // state_.name.
  STDMETHODIMP get_Name(BSTR* name) override { return Get(u"INetFwOpenPort::get_Name", state_.name, name); }
  STDMETHODIMP put_Name(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_IpVersion(NET_FW_IP_VERSION*) override { return E_NOTIMPL; }
  STDMETHODIMP put_IpVersion(NET_FW_IP_VERSION) override { return E_NOTIMPL; }
  STDMETHODIMP get_Protocol(NET_FW_IP_PROTOCOL* protocol) override {
    // Goes through the numeric Get, so the protocol is written out as NET_FW_IP_PROTOCOL.
    return Get(u"INetFwOpenPort::get_Protocol", state_.protocol, protocol);
  }
  STDMETHODIMP put_Protocol(NET_FW_IP_PROTOCOL) override { return E_NOTIMPL; }
  // The port number is returned exactly as stored in the state.
  STDMETHODIMP get_Port(LONG* port) override { return Get(u"INetFwOpenPort::get_Port", state_.port, port); }
  STDMETHODIMP put_Port(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_Scope(NET_FW_SCOPE* scope) override {
    return Get(u"INetFwOpenPort::get_Scope", state_.scope, scope);
  }
  STDMETHODIMP put_Scope(NET_FW_SCOPE) override { return E_NOTIMPL; }
  STDMETHODIMP get_RemoteAddresses(BSTR* addresses) override {
    return Get(u"INetFwOpenPort::get_RemoteAddresses", state_.remoteAddresses, addresses);
  }
  STDMETHODIMP put_RemoteAddresses(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Enabled(VARIANT_BOOL* enabled) override {
    return Get(u"INetFwOpenPort::get_Enabled", state_.enabled, enabled);
  }
  STDMETHODIMP put_Enabled(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_BuiltIn(VARIANT_BOOL*) override { return E_NOTIMPL; }
};

// Only Count and enumeration, taken from ItemCollection, work. Adding and removing return
// E_NOTIMPL.
class ATL_NO_VTABLE OpenPortsObject
    : public ItemCollection<INetFwOpenPorts, OpenPort, OpenPortObject, INetFwOpenPort> {
 public:
  STDMETHODIMP Add(INetFwOpenPort*) override { return E_NOTIMPL; }
  STDMETHODIMP Remove(LONG, NET_FW_IP_PROTOCOL) override { return E_NOTIMPL; }
  // NoItem nulls the out-pointer and returns E_NOTIMPL, so lookup by port and protocol always
  // fails.
  STDMETHODIMP Item(LONG, NET_FW_IP_PROTOCOL, INetFwOpenPort** port) override { return NoItem(port); }
};

// One authorized application. Name, image path, scope, remote addresses and enabled come from the
// copied state, and every setter and get_IpVersion return E_NOTIMPL.
class ATL_NO_VTABLE AuthorizedApplicationObject
    : public ItemObject<INetFwAuthorizedApplication, AuthorizedApplication> {
 public:
  STDMETHODIMP get_Name(BSTR* name) override {
    return Get(u"INetFwAuthorizedApplication::get_Name", state_.name, name);
  }
  STDMETHODIMP put_Name(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_ProcessImageFileName(BSTR* path) override {
    // The image path is handed out as text, keyed for failures by the application's name, not its
    // path.
    return Get(u"INetFwAuthorizedApplication::get_ProcessImageFileName", state_.processImageFileName, path);
  }
  STDMETHODIMP put_ProcessImageFileName(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_IpVersion(NET_FW_IP_VERSION*) override { return E_NOTIMPL; }
  STDMETHODIMP put_IpVersion(NET_FW_IP_VERSION) override { return E_NOTIMPL; }
  STDMETHODIMP get_Scope(NET_FW_SCOPE* scope) override {
    return Get(u"INetFwAuthorizedApplication::get_Scope", state_.scope, scope);
  }
  STDMETHODIMP put_Scope(NET_FW_SCOPE) override { return E_NOTIMPL; }
  STDMETHODIMP get_RemoteAddresses(BSTR* addresses) override {
    return Get(u"INetFwAuthorizedApplication::get_RemoteAddresses", state_.remoteAddresses, addresses);
  }
  STDMETHODIMP put_RemoteAddresses(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Enabled(VARIANT_BOOL* enabled) override {
    return Get(u"INetFwAuthorizedApplication::get_Enabled", state_.enabled, enabled);
  }
  STDMETHODIMP put_Enabled(VARIANT_BOOL) override { return E_NOTIMPL; }
};

// The authorized applications list: counting and enumeration work on its copy, and Add, Remove and
// lookup by name do not.
class ATL_NO_VTABLE AuthorizedApplicationsObject
    : public ItemCollection<INetFwAuthorizedApplications, AuthorizedApplication, AuthorizedApplicationObject,
                            INetFwAuthorizedApplication> {
 public:
  STDMETHODIMP Add(INetFwAuthorizedApplication*) override { return E_NOTIMPL; }
  STDMETHODIMP Remove(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP Item(BSTR, INetFwAuthorizedApplication** application) override { return NoItem(application); }
};

// One service. Name, type, scope, remote addresses, enabled and its open ports come from the
// copied state. get_Customized, get_IpVersion and the setters return E_NOTIMPL.
class ATL_NO_VTABLE ServiceObject : public ItemObject<INetFwService, Service> {
 public:
  STDMETHODIMP get_Name(BSTR* name) override { return Get(u"INetFwService::get_Name", state_.name, name); }
  STDMETHODIMP get_Type(NET_FW_SERVICE_TYPE* type) override {
    // The service type is written out through the numeric Get as NET_FW_SERVICE_TYPE.
    return Get(u"INetFwService::get_Type", state_.type, type);
  }
  STDMETHODIMP get_Customized(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP get_IpVersion(NET_FW_IP_VERSION*) override { return E_NOTIMPL; }
  STDMETHODIMP put_IpVersion(NET_FW_IP_VERSION) override { return E_NOTIMPL; }
  STDMETHODIMP get_Scope(NET_FW_SCOPE* scope) override { return Get(u"INetFwService::get_Scope", state_.scope, scope); }
  STDMETHODIMP put_Scope(NET_FW_SCOPE) override { return E_NOTIMPL; }
  STDMETHODIMP get_RemoteAddresses(BSTR* addresses) override {
    return Get(u"INetFwService::get_RemoteAddresses", state_.remoteAddresses, addresses);
  }
  STDMETHODIMP put_RemoteAddresses(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Enabled(VARIANT_BOOL* enabled) override {
    return Get(u"INetFwService::get_Enabled", state_.enabled, enabled);
  }
  STDMETHODIMP put_Enabled(VARIANT_BOOL) override { return E_NOTIMPL; }
  // The service's ports; tests make their calls fail with the service's name
  // ("INetFwOpenPorts::get_Count(File and Printer Sharing)").
  STDMETHODIMP get_GloballyOpenPorts(INetFwOpenPorts** ports) override {
    // The out-pointer is cleared before the test-failure check, so a failed call hands back null.
    if (ports == nullptr) return E_POINTER;
    *ports = nullptr;
    // This call itself fails for the service's name, separately from the failures of the returned
    // collection.
    const HRESULT hr = Injected(u"INetFwService::get_GloballyOpenPorts", state_.name);
    if (FAILED(hr)) return hr;
    // Each call makes a new collection over its own vector of state_.ports. state_.name becomes
    // its owner, which keys its Count and _NewEnum failures.
    return NewObject<OpenPortsObject>(ports, u"INetFwOpenPorts", state_.ports, state_.name);
  }
};

// Besides Count and enumeration from ItemCollection, only Item is declared here, and NoItem makes
// it always fail.
class ATL_NO_VTABLE ServicesObject : public ItemCollection<INetFwServices, Service, ServiceObject, INetFwService> {
 public:
  STDMETHODIMP Item(NET_FW_SERVICE_TYPE, INetFwService** service) override { return NoItem(service); }
};

}  // namespace plat::netfw
