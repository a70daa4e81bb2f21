// The current firewall's rules: one rule (a copy of its state) and the policy's rules.
#pragma once

#include "item_collection.h"
#include "item_object.h"

namespace plat::netfw {

// One rule of the current policy. Name, application, service, protocol, local ports, remote
// addresses, direction, enabled, grouping, profiles, edge traversal and action come from the
// copied state. Description, remote ports, local addresses, ICMP types, interfaces and every
// setter return E_NOTIMPL.
class ATL_NO_VTABLE RuleObject : public ItemObject<INetFwRule, Rule> {
 public:
  STDMETHODIMP get_Name(BSTR* name) override { return Get(u"INetFwRule::get_Name", state_.name, name); }
  STDMETHODIMP put_Name(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Description(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Description(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_ApplicationName(BSTR* path) override {
    // The application path is handed out as text, with failures keyed by the rule's name, not the
    // path.
    return Get(u"INetFwRule::get_ApplicationName", state_.applicationName, path);
  }
  STDMETHODIMP put_ApplicationName(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_ServiceName(BSTR* service) override {
    return Get(u"INetFwRule::get_ServiceName", state_.serviceName, service);
  }
  STDMETHODIMP put_ServiceName(BSTR) override { return E_NOTIMPL; }
  // Unlike an open port's protocol, a rule's protocol is written out as a plain LONG, so the
  // numeric Get's out-type here is LONG.
  STDMETHODIMP get_Protocol(LONG* protocol) override {
    return Get(u"INetFwRule::get_Protocol", state_.protocol, protocol);
  }
  STDMETHODIMP put_Protocol(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_LocalPorts(BSTR* ports) override {
    return Get(u"INetFwRule::get_LocalPorts", state_.localPorts, ports);
  }
  STDMETHODIMP put_LocalPorts(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_RemotePorts(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_RemotePorts(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_LocalAddresses(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_LocalAddresses(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_RemoteAddresses(BSTR* addresses) override {
    return Get(u"INetFwRule::get_RemoteAddresses", state_.remoteAddresses, addresses);
  }
  STDMETHODIMP put_RemoteAddresses(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_IcmpTypesAndCodes(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_IcmpTypesAndCodes(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Direction(NET_FW_RULE_DIRECTION* direction) override {
    // Goes through the numeric Get, which writes the direction out as NET_FW_RULE_DIRECTION.
    return Get(u"INetFwRule::get_Direction", state_.direction, direction);
  }
  STDMETHODIMP put_Direction(NET_FW_RULE_DIRECTION) override { return E_NOTIMPL; }
  STDMETHODIMP get_Interfaces(VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Interfaces(VARIANT) override { return E_NOTIMPL; }
  STDMETHODIMP get_InterfaceTypes(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_InterfaceTypes(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Enabled(VARIANT_BOOL* enabled) override {
    return Get(u"INetFwRule::get_Enabled", state_.enabled, enabled);
  }
  STDMETHODIMP put_Enabled(VARIANT_BOOL) override { return E_NOTIMPL; }
  // The grouping text is returned as stored, and empty state gives an empty BSTR through GetText.
  STDMETHODIMP get_Grouping(BSTR* group) override { return Get(u"INetFwRule::get_Grouping", state_.grouping, group); }
  STDMETHODIMP put_Grouping(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Profiles(LONG* profiles) override {
    // The profiles value is a bit mask of profile values, passed through unchanged. Example:
    // domain plus private reads as 3.
    return Get(u"INetFwRule::get_Profiles", state_.profiles, profiles);
  }
  STDMETHODIMP put_Profiles(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_EdgeTraversal(VARIANT_BOOL* allowed) override {
    // Edge traversal is a bool in the state, so it goes through the flag Get and comes out as
    // VARIANT_BOOL.
    return Get(u"INetFwRule::get_EdgeTraversal", state_.edgeTraversal, allowed);
  }
  STDMETHODIMP put_EdgeTraversal(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_Action(NET_FW_ACTION* action) override {
    // Goes through the numeric Get, which writes the action out as NET_FW_ACTION.
    return Get(u"INetFwRule::get_Action", state_.action, action);
  }
  STDMETHODIMP put_Action(NET_FW_ACTION) override { return E_NOTIMPL; }
};

// The list that get_Rules returns. Count and _NewEnum work on the copy it was made from, while
// Add, Remove and lookup by name return E_NOTIMPL.
class ATL_NO_VTABLE RulesObject : public ItemCollection<INetFwRules, Rule, RuleObject, INetFwRule> {
 public:
  STDMETHODIMP Add(INetFwRule*) override { return E_NOTIMPL; }
  STDMETHODIMP Remove(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP Item(BSTR, INetFwRule** rule) override { return NoItem(rule); }
};

}  // namespace plat::netfw
