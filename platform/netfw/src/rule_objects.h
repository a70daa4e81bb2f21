// The current firewall's rules: one rule (a copy of its state) and the policy's rules.
#pragma once

#include "item_collection.h"

namespace plat::netfw {

class ATL_NO_VTABLE RuleObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                 public VtableOnly<INetFwRule> {
 public:
  BEGIN_COM_MAP(RuleObject)
  COM_INTERFACE_ENTRY(INetFwRule)
  COM_INTERFACE_ENTRY2(IDispatch, INetFwRule)
  END_COM_MAP()

  void Init(const Rule& rule) { rule_ = rule; }

  STDMETHODIMP get_Name(BSTR* name) override { return GetText(u"INetFwRule::get_Name", rule_.name, rule_.name, name); }
  STDMETHODIMP put_Name(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Description(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Description(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_ApplicationName(BSTR* path) override {
    return GetText(u"INetFwRule::get_ApplicationName", rule_.name, rule_.applicationName, path);
  }
  STDMETHODIMP put_ApplicationName(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_ServiceName(BSTR* service) override {
    return GetText(u"INetFwRule::get_ServiceName", rule_.name, rule_.serviceName, service);
  }
  STDMETHODIMP put_ServiceName(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Protocol(LONG* protocol) override {
    return GetNumber(u"INetFwRule::get_Protocol", rule_.name, rule_.protocol, protocol);
  }
  STDMETHODIMP put_Protocol(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_LocalPorts(BSTR* ports) override {
    return GetText(u"INetFwRule::get_LocalPorts", rule_.name, rule_.localPorts, ports);
  }
  STDMETHODIMP put_LocalPorts(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_RemotePorts(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_RemotePorts(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_LocalAddresses(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_LocalAddresses(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_RemoteAddresses(BSTR* addresses) override {
    return GetText(u"INetFwRule::get_RemoteAddresses", rule_.name, rule_.remoteAddresses, addresses);
  }
  STDMETHODIMP put_RemoteAddresses(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_IcmpTypesAndCodes(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_IcmpTypesAndCodes(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Direction(NET_FW_RULE_DIRECTION* direction) override {
    return GetNumber(u"INetFwRule::get_Direction", rule_.name, rule_.direction, direction);
  }
  STDMETHODIMP put_Direction(NET_FW_RULE_DIRECTION) override { return E_NOTIMPL; }
  STDMETHODIMP get_Interfaces(VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Interfaces(VARIANT) override { return E_NOTIMPL; }
  STDMETHODIMP get_InterfaceTypes(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_InterfaceTypes(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Enabled(VARIANT_BOOL* enabled) override {
    return GetFlag(u"INetFwRule::get_Enabled", rule_.name, rule_.enabled, enabled);
  }
  STDMETHODIMP put_Enabled(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_Grouping(BSTR* group) override {
    return GetText(u"INetFwRule::get_Grouping", rule_.name, rule_.grouping, group);
  }
  STDMETHODIMP put_Grouping(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Profiles(LONG* profiles) override {
    return GetNumber(u"INetFwRule::get_Profiles", rule_.name, rule_.profiles, profiles);
  }
  STDMETHODIMP put_Profiles(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_EdgeTraversal(VARIANT_BOOL* allowed) override {
    return GetFlag(u"INetFwRule::get_EdgeTraversal", rule_.name, rule_.edgeTraversal, allowed);
  }
  STDMETHODIMP put_EdgeTraversal(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_Action(NET_FW_ACTION* action) override {
    return GetNumber(u"INetFwRule::get_Action", rule_.name, rule_.action, action);
  }
  STDMETHODIMP put_Action(NET_FW_ACTION) override { return E_NOTIMPL; }

 private:
  Rule rule_;
};

class ATL_NO_VTABLE RulesObject : public ItemCollection<INetFwRules, Rule, RuleObject, INetFwRule> {
 public:
  STDMETHODIMP Add(INetFwRule*) override { return E_NOTIMPL; }
  STDMETHODIMP Remove(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP Item(BSTR, INetFwRule** rule) override {
    if (rule != nullptr) *rule = nullptr;
    return E_NOTIMPL;
  }
};

}  // namespace plat::netfw
