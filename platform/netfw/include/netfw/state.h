// The state of the stand-in Windows Firewall (FirewallAPI.dll), one per machine root.
//
// It lives in the machine's registry where Windows keeps its firewall policy, HKLM
// "SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters\FirewallPolicy": each
// profile's switch is the DWORD "EnableFirewall" of "DomainProfile", "StandardProfile"
// (the private profile) or "PublicProfile", as at home (on while never set). The rules,
// the first firewall's lists and the calls made to fail are kept below that key in a
// layout of the stand-in's own: one numbered key per item, one value per property.
// The firewall's objects read and write the switches on every call, and a collection
// holds its items as they were when it was handed out; every process on the machine root
// sees what tests set here and what the objects change.
#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat::netfw {

// One rule of the current firewall (INetFwRule's properties).
struct Rule {
  std::u16string name;
  std::u16string applicationName;
  std::u16string serviceName;
  LONG protocol = 256;  // 6 TCP, 17 UDP, 1 ICMP, 256 any
  std::u16string localPorts = u"*";
  std::u16string remoteAddresses = u"*";
  LONG direction = 1;  // 1 inbound, 2 outbound
  bool enabled = true;
  std::u16string grouping;
  LONG profiles = 0x7FFFFFFF;  // 1 domain, 2 private, 4 public
  bool edgeTraversal = false;
  LONG action = 1;  // 0 block, 1 allow

  bool operator==(const Rule&) const = default;
};

// The first firewall's items (INetFwOpenPort, INetFwAuthorizedApplication, INetFwService).
struct OpenPort {
  std::u16string name;
  LONG protocol = 6;
  LONG port = 0;
  LONG scope = 0;  // 0 all, 1 local subnet, 2 custom
  std::u16string remoteAddresses = u"*";
  bool enabled = true;

  bool operator==(const OpenPort&) const = default;
};

struct AuthorizedApplication {
  std::u16string name;
  std::u16string processImageFileName;
  LONG scope = 0;
  std::u16string remoteAddresses = u"*";
  bool enabled = true;

  bool operator==(const AuthorizedApplication&) const = default;
};

struct Service {
  std::u16string name;
  LONG type = 0;  // 0 file and print, 1 UPnP, 2 remote desktop
  LONG scope = 0;
  std::u16string remoteAddresses = u"*";
  bool enabled = true;
  std::vector<OpenPort> ports;

  bool operator==(const Service&) const = default;
};

// What one profile of the first firewall lists.
struct LegacyProfile {
  std::vector<AuthorizedApplication> applications;
  std::vector<OpenPort> ports;
  std::vector<Service> services;

  bool operator==(const LegacyProfile&) const = default;
};

// The current firewall's profiles: 1 domain, 2 private, 4 public. Other values give
// ERROR_INVALID_PARAMETER (and read as off). While a firewall product is registered
// (below) every profile reads as off, whatever its switch says.
bool FirewallEnabled(LONG profile);
LSTATUS SetFirewallEnabled(LONG profile, bool enabled);

// The current firewall's rules, in the order they were set.
std::vector<Rule> Rules();
LSTATUS SetRules(std::span<const Rule> rules);

// The first firewall's profiles: 0 domain, 1 standard (the same switches as the
// current firewall's domain and private profiles). The current one is the standard
// profile unless set otherwise.
LONG CurrentLegacyProfile();
LSTATUS SetCurrentLegacyProfile(LONG type);
LegacyProfile LegacyProfileOf(LONG type);
LSTATUS SetLegacyProfile(LONG type, const LegacyProfile& profile);

// The firewall products registered with the Windows Firewall ("HNetCfg.FwProducts"
// Register): one record per registration object alive, kept until the object is released.
struct RegisteredProduct {
  std::u16string id;  // the record's name, unique on the machine root
  std::u16string displayName;
  std::u16string ruleCategories;  // the numbers given, as "0,2"

  bool operator==(const RegisteredProduct&) const = default;
};
std::vector<RegisteredProduct> RegisteredProducts();
// Records a registration; `product.id` is chosen here.
LSTATUS AddRegisteredProduct(RegisteredProduct& product);
LSTATUS RemoveRegisteredProduct(std::u16string_view id);

// Calls made to fail. A call is named "<interface>::<method>" ("INetFwRule::get_LocalPorts",
// "IClassFactory::CreateInstance"); with an argument it fails only for that argument:
// "INetFwPolicy2::put_FirewallEnabled(2)" for the private profile, "INetFwRule::get_Name(Web)"
// for the item named "Web", "IClassFactory::CreateInstance(HNetCfg.FwPolicy2)" for one class.
// Fault gives the HRESULT set for the call with its argument, else for the call alone.
std::optional<HRESULT> Fault(std::u16string_view call, std::u16string_view argument = {});
LSTATUS SetFault(std::u16string_view call, HRESULT result);
LSTATUS ClearFaults();

}  // namespace plat::netfw
