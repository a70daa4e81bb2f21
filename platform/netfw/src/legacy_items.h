// The first firewall's lists: authorized applications, globally open ports and services
// (each a copy of its state), and their collections.
#pragma once

#include "item_collection.h"

namespace plat::netfw {

class ATL_NO_VTABLE OpenPortObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                     public VtableOnly<INetFwOpenPort> {
 public:
  BEGIN_COM_MAP(OpenPortObject)
  COM_INTERFACE_ENTRY(INetFwOpenPort)
  COM_INTERFACE_ENTRY2(IDispatch, INetFwOpenPort)
  END_COM_MAP()

  void Init(const OpenPort& port) { port_ = port; }

  STDMETHODIMP get_Name(BSTR* name) override { return GetText(u"INetFwOpenPort::get_Name", port_.name, port_.name, name); }
  STDMETHODIMP put_Name(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_IpVersion(NET_FW_IP_VERSION*) override { return E_NOTIMPL; }
  STDMETHODIMP put_IpVersion(NET_FW_IP_VERSION) override { return E_NOTIMPL; }
  STDMETHODIMP get_Protocol(NET_FW_IP_PROTOCOL* protocol) override {
    return GetNumber(u"INetFwOpenPort::get_Protocol", port_.name, port_.protocol, protocol);
  }
  STDMETHODIMP put_Protocol(NET_FW_IP_PROTOCOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_Port(LONG* port) override { return GetNumber(u"INetFwOpenPort::get_Port", port_.name, port_.port, port); }
  STDMETHODIMP put_Port(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_Scope(NET_FW_SCOPE* scope) override {
    return GetNumber(u"INetFwOpenPort::get_Scope", port_.name, port_.scope, scope);
  }
  STDMETHODIMP put_Scope(NET_FW_SCOPE) override { return E_NOTIMPL; }
  STDMETHODIMP get_RemoteAddresses(BSTR* addresses) override {
    return GetText(u"INetFwOpenPort::get_RemoteAddresses", port_.name, port_.remoteAddresses, addresses);
  }
  STDMETHODIMP put_RemoteAddresses(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Enabled(VARIANT_BOOL* enabled) override {
    return GetFlag(u"INetFwOpenPort::get_Enabled", port_.name, port_.enabled, enabled);
  }
  STDMETHODIMP put_Enabled(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_BuiltIn(VARIANT_BOOL*) override { return E_NOTIMPL; }

 private:
  OpenPort port_;
};

class ATL_NO_VTABLE OpenPortsObject
    : public ItemCollection<INetFwOpenPorts, OpenPort, OpenPortObject, INetFwOpenPort> {
 public:
  STDMETHODIMP Add(INetFwOpenPort*) override { return E_NOTIMPL; }
  STDMETHODIMP Remove(LONG, NET_FW_IP_PROTOCOL) override { return E_NOTIMPL; }
  STDMETHODIMP Item(LONG, NET_FW_IP_PROTOCOL, INetFwOpenPort** port) override {
    if (port != nullptr) *port = nullptr;
    return E_NOTIMPL;
  }
};

class ATL_NO_VTABLE AuthorizedApplicationObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                                  public VtableOnly<INetFwAuthorizedApplication> {
 public:
  BEGIN_COM_MAP(AuthorizedApplicationObject)
  COM_INTERFACE_ENTRY(INetFwAuthorizedApplication)
  COM_INTERFACE_ENTRY2(IDispatch, INetFwAuthorizedApplication)
  END_COM_MAP()

  void Init(const AuthorizedApplication& application) { application_ = application; }

  STDMETHODIMP get_Name(BSTR* name) override {
    return GetText(u"INetFwAuthorizedApplication::get_Name", application_.name, application_.name, name);
  }
  STDMETHODIMP put_Name(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_ProcessImageFileName(BSTR* path) override {
    return GetText(u"INetFwAuthorizedApplication::get_ProcessImageFileName", application_.name,
                   application_.processImageFileName, path);
  }
  STDMETHODIMP put_ProcessImageFileName(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_IpVersion(NET_FW_IP_VERSION*) override { return E_NOTIMPL; }
  STDMETHODIMP put_IpVersion(NET_FW_IP_VERSION) override { return E_NOTIMPL; }
  STDMETHODIMP get_Scope(NET_FW_SCOPE* scope) override {
    return GetNumber(u"INetFwAuthorizedApplication::get_Scope", application_.name, application_.scope, scope);
  }
  STDMETHODIMP put_Scope(NET_FW_SCOPE) override { return E_NOTIMPL; }
  STDMETHODIMP get_RemoteAddresses(BSTR* addresses) override {
    return GetText(u"INetFwAuthorizedApplication::get_RemoteAddresses", application_.name,
                   application_.remoteAddresses, addresses);
  }
  STDMETHODIMP put_RemoteAddresses(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Enabled(VARIANT_BOOL* enabled) override {
    return GetFlag(u"INetFwAuthorizedApplication::get_Enabled", application_.name, application_.enabled, enabled);
  }
  STDMETHODIMP put_Enabled(VARIANT_BOOL) override { return E_NOTIMPL; }

 private:
  AuthorizedApplication application_;
};

class ATL_NO_VTABLE AuthorizedApplicationsObject
    : public ItemCollection<INetFwAuthorizedApplications, AuthorizedApplication, AuthorizedApplicationObject,
                            INetFwAuthorizedApplication> {
 public:
  STDMETHODIMP Add(INetFwAuthorizedApplication*) override { return E_NOTIMPL; }
  STDMETHODIMP Remove(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP Item(BSTR, INetFwAuthorizedApplication** application) override {
    if (application != nullptr) *application = nullptr;
    return E_NOTIMPL;
  }
};

class ATL_NO_VTABLE ServiceObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                    public VtableOnly<INetFwService> {
 public:
  BEGIN_COM_MAP(ServiceObject)
  COM_INTERFACE_ENTRY(INetFwService)
  COM_INTERFACE_ENTRY2(IDispatch, INetFwService)
  END_COM_MAP()

  void Init(const Service& service) { service_ = service; }

  STDMETHODIMP get_Name(BSTR* name) override {
    return GetText(u"INetFwService::get_Name", service_.name, service_.name, name);
  }
  STDMETHODIMP get_Type(NET_FW_SERVICE_TYPE* type) override {
    return GetNumber(u"INetFwService::get_Type", service_.name, service_.type, type);
  }
  STDMETHODIMP get_Customized(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP get_IpVersion(NET_FW_IP_VERSION*) override { return E_NOTIMPL; }
  STDMETHODIMP put_IpVersion(NET_FW_IP_VERSION) override { return E_NOTIMPL; }
  STDMETHODIMP get_Scope(NET_FW_SCOPE* scope) override {
    return GetNumber(u"INetFwService::get_Scope", service_.name, service_.scope, scope);
  }
  STDMETHODIMP put_Scope(NET_FW_SCOPE) override { return E_NOTIMPL; }
  STDMETHODIMP get_RemoteAddresses(BSTR* addresses) override {
    return GetText(u"INetFwService::get_RemoteAddresses", service_.name, service_.remoteAddresses, addresses);
  }
  STDMETHODIMP put_RemoteAddresses(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Enabled(VARIANT_BOOL* enabled) override {
    return GetFlag(u"INetFwService::get_Enabled", service_.name, service_.enabled, enabled);
  }
  STDMETHODIMP put_Enabled(VARIANT_BOOL) override { return E_NOTIMPL; }
  // The service's ports; tests make their calls fail with the service's name
  // ("INetFwOpenPorts::get_Count(File and Printer Sharing)").
  STDMETHODIMP get_GloballyOpenPorts(INetFwOpenPorts** ports) override {
    if (ports == nullptr) return E_POINTER;
    *ports = nullptr;
    const HRESULT hr = Injected(u"INetFwService::get_GloballyOpenPorts", service_.name);
    if (FAILED(hr)) return hr;
    return NewObject<OpenPortsObject>(ports, u"INetFwOpenPorts", service_.ports, service_.name);
  }

 private:
  Service service_;
};

class ATL_NO_VTABLE ServicesObject : public ItemCollection<INetFwServices, Service, ServiceObject, INetFwService> {
 public:
  STDMETHODIMP Item(NET_FW_SERVICE_TYPE, INetFwService** service) override {
    if (service != nullptr) *service = nullptr;
    return E_NOTIMPL;
  }
};

}  // namespace plat::netfw
