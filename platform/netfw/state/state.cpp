/*
 * Keeps the firewall's state under the HKLM policy key: per-profile enabled flags, the rule list,
 * the legacy profiles with their applications, ports and services, the current legacy profile and
 * the faults injected by tests. Field tables map each property of an item type to a value name and
 * a member pointer. WriteFields and ReadFields walk these tables through std::visit, and WriteList
 * and ReadList store a list as a sub-key with one numbered key per item, going one level deeper
 * for a service's ports. Readers return defaults when keys or values are missing, and writers
 * create keys as they need them.
 */
#include "state_key.h"

#include <netfw/state.h>

#include <array>
#include <variant>

namespace plat::netfw {
namespace {

// Value names under this key are faulted calls, with an optional "(argument)" suffix, and each
// value holds an HRESULT as a DWORD.
constexpr char16_t kFaultsKey[] = u"Faults";
constexpr char16_t kRulesKey[] = u"Rules";
constexpr char16_t kCurrentProfileValue[] = u"CurrentProfile";
constexpr char16_t kEnabledValue[] = u"EnableFirewall";

// One property of an item and the value that holds it.
template <class T>
struct Field {
  const char16_t* name;
  // The alternative that is held decides the storage: text as REG_SZ, numbers and flags as
  // REG_DWORD.
  std::variant<std::u16string T::*, LONG T::*, bool T::*> member;
};

// Rows are written and read in table order; storing a new property takes a row with its value name
// and a larger array size.
const std::array<Field<Rule>, 12> kRuleFields{{{u"Name", &Rule::name},
                                                {u"ApplicationName", &Rule::applicationName},
                                                {u"ServiceName", &Rule::serviceName},
                                                {u"Protocol", &Rule::protocol},
                                                {u"LocalPorts", &Rule::localPorts},
                                                {u"RemoteAddresses", &Rule::remoteAddresses},
                                                {u"Direction", &Rule::direction},
                                                {u"Enabled", &Rule::enabled},
                                                {u"Grouping", &Rule::grouping},
                                                {u"Profiles", &Rule::profiles},
                                                {u"EdgeTraversal", &Rule::edgeTraversal},
                                                {u"Action", &Rule::action}}};
const std::array<Field<OpenPort>, 6> kPortFields{{{u"Name", &OpenPort::name},
                                                  {u"Protocol", &OpenPort::protocol},
                                                  {u"Port", &OpenPort::port},
                                                  {u"Scope", &OpenPort::scope},
                                                  {u"RemoteAddresses", &OpenPort::remoteAddresses},
                                                  {u"Enabled", &OpenPort::enabled}}};
const std::array<Field<AuthorizedApplication>, 5> kApplicationFields{
    {{u"Name", &AuthorizedApplication::name},
     {u"ProcessImageFileName", &AuthorizedApplication::processImageFileName},
     {u"Scope", &AuthorizedApplication::scope},
     {u"RemoteAddresses", &AuthorizedApplication::remoteAddresses},
     {u"Enabled", &AuthorizedApplication::enabled}}};
const std::array<Field<Service>, 5> kServiceFields{{{u"Name", &Service::name},
                                                    {u"Type", &Service::type},
                                                    {u"Scope", &Service::scope},
                                                    {u"RemoteAddresses", &Service::remoteAddresses},
                                                    {u"Enabled", &Service::enabled}}};

// These overloads are picked by the item's pointer type, so the templates below find the table for
// T.
std::span<const Field<Rule>> FieldsOf(const Rule*) { return kRuleFields; }
std::span<const Field<OpenPort>> FieldsOf(const OpenPort*) { return kPortFields; }
std::span<const Field<AuthorizedApplication>> FieldsOf(const AuthorizedApplication*) { return kApplicationFields; }
std::span<const Field<Service>> FieldsOf(const Service*) { return kServiceFields; }

// Merges the lambdas into one visitor whose call operator overloads on the member pointer type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduction guide so that Overloaded{...} takes its base classes from the lambdas.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

template <class T>
LSTATUS WriteFields(const StateKey& key, const T& item) {
  // Stops at the first value that fails and returns its status; values written before it stay.
  for (const Field<T>& field : FieldsOf(&item)) {
    // A LONG is stored by its bits, so -1 is written as 0xFFFFFFFF and comes back as -1 through
    // the cast in ReadFields.
    const LSTATUS status = std::visit(
        Overloaded{[&](std::u16string T::*text) { return key.SetText(field.name, item.*text); },
                   [&](LONG T::*number) { return key.SetNumber(field.name, static_cast<DWORD>(item.*number)); },
                   [&](bool T::*flag) { return key.SetNumber(field.name, item.*flag ? 1 : 0); }},
        field.member);
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

// A value that is missing or of another type leaves the property at its default.
template <class T>
void ReadFields(const StateKey& key, T& item) {
  for (const Field<T>& field : FieldsOf(&item)) {
    std::visit(Overloaded{[&](std::u16string T::*text) {
                            if (auto value = key.Text(field.name)) item.*text = std::move(*value);
                          },
                          [&](LONG T::*number) {
                            if (auto value = key.Number(field.name)) item.*number = static_cast<LONG>(*value);
                          },
                          [&](bool T::*flag) {
                            // Any non-zero number reads as true.
                            if (auto value = key.Number(field.name)) item.*flag = *value != 0;
                          }},
               field.member);
  }
}

// Declared ahead because the Service overloads of WriteNested and ReadNested call them, and they
// in turn call WriteNested and ReadNested.
template <class T>
LSTATUS WriteList(const StateKey& parent, std::u16string_view name, std::span<const T> items);
template <class T>
std::vector<T> ReadList(const StateKey& parent, std::u16string_view name);

// What an item holds besides its properties: a service's own open ports.
LSTATUS WriteNested(const StateKey&, const auto&) { return ERROR_SUCCESS; }
// A non-template exact match, so it wins over the generic overload for Service items.
LSTATUS WriteNested(const StateKey& key, const Service& service) {
  return WriteList(key, u"GloballyOpenPorts", std::span<const OpenPort>(service.ports));
}
void ReadNested(const StateKey&, auto&) {}
void ReadNested(const StateKey& key, Service& service) { service.ports = ReadList<OpenPort>(key, u"GloballyOpenPorts"); }

template <class T>
LSTATUS WriteList(const StateKey& parent, std::u16string_view name, std::span<const T> items) {
  // The whole old list is removed first, so a shorter new list leaves no stale item keys; a
  // missing list counts as success.
  LSTATUS status = parent.DeleteTree(name);
  StateKey list;
  if (status == ERROR_SUCCESS) status = list.Create(&parent, name);
  // Items go to keys "00000", "00001", ... in span order, and the loop ends at the first failure,
  // whose status is returned.
  for (std::size_t i = 0; status == ERROR_SUCCESS && i < items.size(); ++i) {
    StateKey key;
    status = key.Create(&list, ItemKeyName(i));
    if (status == ERROR_SUCCESS) status = WriteFields(key, items[i]);
    if (status == ERROR_SUCCESS) status = WriteNested(key, items[i]);
  }
  return status;
}

template <class T>
std::vector<T> ReadList(const StateKey& parent, std::u16string_view name) {
  std::vector<T> items;
  StateKey list;
  // A list that is missing reads as empty.
  if (list.Open(&parent, name) != ERROR_SUCCESS) return items;
  // Gives the items back in written order as long as SubKeys lists the zero-padded names in sorted
  // order.
  for (const std::u16string& itemName : list.SubKeys()) {
    StateKey key;
    // An item key that can't be opened is skipped, so the list gets shorter rather than gaining a
    // default item.
    if (key.Open(&list, itemName) != ERROR_SUCCESS) continue;
    // The item is value-initialized, so values missing from its key keep T's defaults.
    T& item = items.emplace_back();
    ReadFields(key, item);
    ReadNested(key, item);
  }
  return items;
}

// Only the single profile values 1, 2 and 4 have a key; any other value, a mix of bits included,
// gets null and callers refuse it.
const char16_t* ProfileKeyName(LONG profile) {
  switch (profile) {
    case 1: return u"DomainProfile";
    case 2: return u"StandardProfile";
    case 4: return u"PublicProfile";
    default: return nullptr;
  }
}

// Legacy types 0 and 1 map to the same keys as profiles 1 and 2, so both interfaces share one
// enabled flag for each of these profiles.
const char16_t* LegacyProfileKeyName(LONG type) {
  switch (type) {
    case 0: return ProfileKeyName(1);
    case 1: return ProfileKeyName(2);
    default: return nullptr;
  }
}

// With `below`, the policy handle moves into `policy` so that `key` can be reused for the child;
// `policy` closes when the function returns, leaving `key` open on the child.
LSTATUS CreatePolicyKey(StateKey& key, const char16_t* below = nullptr) {
  LSTATUS status = key.Create(nullptr, kPolicyKey);
  if (status != ERROR_SUCCESS || below == nullptr) return status;
  StateKey policy(std::move(key));
  return key.Create(&policy, below);
}

// Opens without creating, so a reader can tell a missing key (ERROR_FILE_NOT_FOUND) from an empty
// one.
LSTATUS OpenPolicyKey(StateKey& key, const char16_t* below = nullptr) {
  std::u16string path(kPolicyKey);
  if (below != nullptr) path.append(u"\\").append(below);
  return key.Open(nullptr, path);
}

// For example, call "INetFwRule::get_Name" with argument "Mail" gives
// "INetFwRule::get_Name(Mail)", and an empty argument gives the call alone.
std::u16string FaultName(std::u16string_view call, std::u16string_view argument) {
  std::u16string name(call);
  if (!argument.empty()) name.append(u"(").append(argument).append(u")");
  return name;
}

}  // namespace

bool FirewallEnabled(LONG profile) {
  const char16_t* name = ProfileKeyName(profile);
  // A registered product turns every profile off, whatever flag is stored, and an unknown profile
  // counts as off.
  if (name == nullptr || !RegisteredProducts().empty()) return false;
  StateKey key;
  // With no key or no value, the profile counts as enabled.
  if (OpenPolicyKey(key, name) != ERROR_SUCCESS) return true;
  return key.Number(kEnabledValue).value_or(1) != 0;
}

LSTATUS SetFirewallEnabled(LONG profile, bool enabled) {
  const char16_t* name = ProfileKeyName(profile);
  if (name == nullptr) return ERROR_INVALID_PARAMETER;
  StateKey key;
  const LSTATUS status = CreatePolicyKey(key, name);
  return status != ERROR_SUCCESS ? status : key.SetNumber(kEnabledValue, enabled ? 1 : 0);
}

std::vector<Rule> Rules() {
  StateKey policy;
  // A missing policy key means no rules.
  if (OpenPolicyKey(policy) != ERROR_SUCCESS) return {};
  return ReadList<Rule>(policy, kRulesKey);
}

LSTATUS SetRules(std::span<const Rule> rules) {
  StateKey policy;
  const LSTATUS status = CreatePolicyKey(policy);
  return status != ERROR_SUCCESS ? status : WriteList(policy, kRulesKey, rules);
}

LONG CurrentLegacyProfile() {
  StateKey policy;
  // The default 1 is the standard type, which LegacyProfileKeyName maps to the same key as profile
  // 2.
  if (OpenPolicyKey(policy) != ERROR_SUCCESS) return 1;
  return static_cast<LONG>(policy.Number(kCurrentProfileValue).value_or(1));
}

LSTATUS SetCurrentLegacyProfile(LONG type) {
  // The type is checked before the policy key is created, so this call only ever stores 0 or 1.
  if (LegacyProfileKeyName(type) == nullptr) return ERROR_INVALID_PARAMETER;
  StateKey policy;
  const LSTATUS status = CreatePolicyKey(policy);
  return status != ERROR_SUCCESS ? status : policy.SetNumber(kCurrentProfileValue, static_cast<DWORD>(type));
}

LegacyProfile LegacyProfileOf(LONG type) {
  LegacyProfile profile;
  const char16_t* name = LegacyProfileKeyName(type);
  StateKey key;
  // An unknown type, or a profile never written, gives an empty profile.
  if (name == nullptr || OpenPolicyKey(key, name) != ERROR_SUCCESS) return profile;
  profile.applications = ReadList<AuthorizedApplication>(key, u"AuthorizedApplications");
  profile.ports = ReadList<OpenPort>(key, u"GloballyOpenPorts");
  profile.services = ReadList<Service>(key, u"Services");
  return profile;
}

LSTATUS SetLegacyProfile(LONG type, const LegacyProfile& profile) {
  const char16_t* name = LegacyProfileKeyName(type);
  if (name == nullptr) return ERROR_INVALID_PARAMETER;
  StateKey key;
  LSTATUS status = CreatePolicyKey(key, name);
  // The three lists are written in turn, stopping at the first failure.
  if (status == ERROR_SUCCESS)
    status = WriteList(key, u"AuthorizedApplications", std::span<const AuthorizedApplication>(profile.applications));
  if (status == ERROR_SUCCESS) status = WriteList(key, u"GloballyOpenPorts", std::span<const OpenPort>(profile.ports));
  if (status == ERROR_SUCCESS) status = WriteList(key, u"Services", std::span<const Service>(profile.services));
  return status;
}

std::optional<HRESULT> Fault(std::u16string_view call, std::u16string_view argument) {
  StateKey faults;
  if (OpenPolicyKey(faults, kFaultsKey) != ERROR_SUCCESS) return {};
  std::optional<DWORD> result;
  // A fault set for this exact argument comes first, and the call's fault without an argument
  // applies to every other argument; e.g. "get_Name(Mail)" fails only Mail, while "get_Profiles"
  // fails every rule.
  if (!argument.empty()) result = faults.Number(FaultName(call, argument).c_str());
  if (!result) result = faults.Number(FaultName(call, {}).c_str());
  if (!result) return {};
  // The DWORD's bits are kept, so failure codes with the high bit set come back as negative
  // HRESULTs.
  return static_cast<HRESULT>(*result);
}

LSTATUS SetFault(std::u16string_view call, HRESULT result) {
  StateKey faults;
  const LSTATUS status = CreatePolicyKey(faults, kFaultsKey);
  // `call` is stored as given, so a fault for one argument is set by passing "call(argument)" in
  // the form FaultName builds.
  return status != ERROR_SUCCESS ? status : faults.SetNumber(std::u16string(call).c_str(), static_cast<DWORD>(result));
}

LSTATUS ClearFaults() {
  StateKey policy;
  const LSTATUS status = OpenPolicyKey(policy);
  // No policy key means no faults, which counts as success; DeleteTree also treats a missing
  // Faults key as success.
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  return status != ERROR_SUCCESS ? status : policy.DeleteTree(kFaultsKey);
}

}  // namespace plat::netfw
