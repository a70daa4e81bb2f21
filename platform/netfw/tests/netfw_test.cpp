#include <atlbase.h>
#include <netfw.h>
#include <netfw/state.h>
#include <ptxtest/build_file.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/variant_array.h>
#include <ptxtest/windows_firewall.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using plat::netfw::Rule;

class ComScope {
 public:
  // In the multithreaded apartment, classes registered with ThreadingModel Both load directly into
  // it.
  ComScope() { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  ~ComScope() {
    // Server libraries no longer in use are unloaded before COM is torn down.
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
};

class WindowsFirewallStandIn : public ptxtest::MachineTest {
 protected:
  // com_ is constructed before this body runs, so COM is already initialized when the library is
  // installed.
  WindowsFirewallStandIn() { ptxtest::InstallWindowsFirewall(ptxtest::BuildFile(PTX_NETFW_LIBRARY)); }

  ComScope com_;
};

// A late-bound call on `object`: its name, the kind of call and the arguments (in order).
HRESULT Call(IDispatch* object, const char16_t* name, WORD kind, std::vector<VARIANT> arguments, VARIANT* result) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  // IDispatch takes arguments last to first, so {a, b} is passed as rgvarg {b, a}.
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPID put = DISPID_PROPERTYPUT;
  // A property put has to name its single argument DISPID_PROPERTYPUT, while a method passes no
  // named arguments.
  DISPPARAMS params{reversed.data(), kind == DISPATCH_METHOD ? nullptr : &put, static_cast<UINT>(reversed.size()),
                    kind == DISPATCH_METHOD ? 0u : 1u};
  return object->Invoke(id, IID_NULL, 0, kind, &params, result, nullptr, nullptr);
}

// The VARIANT borrows `text` without copying it, so the caller keeps ownership and must not clear
// it.
VARIANT Text(BSTR text) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = text;
  return value;
}

TEST_F(WindowsFirewallStandIn, ARegisteredProductTurnsTheFirewallOffWhileItsRegistrationLives) {
  CLSID productClass{};
  CLSID productsClass{};
  ASSERT_EQ(CLSIDFromProgID(u"HNetCfg.FwProduct", &productClass), S_OK);
  ASSERT_EQ(CLSIDFromProgID(u"HNetCfg.FwProducts", &productsClass), S_OK);
  CComPtr<IDispatch> product;
  CComPtr<IDispatch> products;
  ASSERT_EQ(product.CoCreateInstance(productClass), S_OK);
  ASSERT_EQ(products.CoCreateInstance(productsClass), S_OK);

  // A product without a name is refused.
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_DISPATCH;
  // The VARIANT borrows the product without AddRef and is never cleared; the CComPtr holds the
  // reference.
  argument.pdispVal = product;
  CComVariant registration;
  EXPECT_EQ(Call(products, u"Register", DISPATCH_METHOD, {argument}, &registration), E_INVALIDARG);

  CComBSTR name(u"Test Firewall");
  EXPECT_EQ(Call(product, u"DisplayName", DISPATCH_PROPERTYPUT, {Text(name)}, nullptr), S_OK);
  // The categories go in by reference as a variant array of LONGs and are checked below as the
  // joined text "0,2".
  const CComVariant categories = ptxtest::VariantArray({LONG{0}, LONG{2}});
  EXPECT_EQ(Call(product, u"RuleCategories", DISPATCH_PROPERTYPUTREF, {categories}, nullptr), S_OK);

  // No product is registered yet, so the public profile is on.
  EXPECT_TRUE(plat::netfw::FirewallEnabled(NET_FW_PROFILE2_PUBLIC));
  ASSERT_EQ(Call(products, u"Register", DISPATCH_METHOD, {argument}, &registration), S_OK);
  // The registration comes back as an IUnknown in the variant, and the product stays registered
  // while it lives.
  ASSERT_EQ(registration.vt, VT_UNKNOWN);
  ASSERT_EQ(plat::netfw::RegisteredProducts().size(), 1u);
  EXPECT_EQ(plat::netfw::RegisteredProducts()[0].displayName, u"Test Firewall");
  EXPECT_EQ(plat::netfw::RegisteredProducts()[0].ruleCategories, u"0,2");
  // While a product is registered, every profile reads as off.
  for (LONG profile : {NET_FW_PROFILE2_DOMAIN, NET_FW_PROFILE2_PRIVATE, NET_FW_PROFILE2_PUBLIC})
    EXPECT_FALSE(plat::netfw::FirewallEnabled(profile)) << profile;

  // Releasing the registration removes the product, as the next checks show.
  registration.Clear();
  EXPECT_TRUE(plat::netfw::RegisteredProducts().empty());
  EXPECT_TRUE(plat::netfw::FirewallEnabled(NET_FW_PROFILE2_PUBLIC));

  // This failure has no argument, so it fails Register for any product, and nothing is stored.
  ptxtest::FailWindowsFirewallCall(u"INetFwProducts::Register", E_ACCESSDENIED);
  EXPECT_EQ(Call(products, u"Register", DISPATCH_METHOD, {argument}, &registration), E_ACCESSDENIED);
  EXPECT_TRUE(plat::netfw::RegisteredProducts().empty());
}

TEST_F(WindowsFirewallStandIn, KeepsItsStateInOrderWithEveryProperty) {
  // Distinct names, protocols and alternating flags make any misordered read fail the comparison.
  std::vector<Rule> rules(12);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    rules[i].name = u"Rule " + std::u16string(1, static_cast<char16_t>(u'A' + i));
    rules[i].protocol = static_cast<LONG>(i);
    rules[i].edgeTraversal = i % 2 == 0;
  }
  // One rule sets every property, in Rule's member order, so each row of the field table is
  // checked.
  rules[3] = {u"Full", u"C:\\App\\a.exe", u"svc", 17, u"1-2", u"LocalSubnet", 2, false, u"Group", 4, true, 0};
  ptxtest::SetWindowsFirewallRules(rules);
  EXPECT_EQ(plat::netfw::Rules(), rules);

  plat::netfw::LegacyProfile profile;
  profile.applications = {{u"App", u"C:\\App\\a.exe", 1, u"LocalSubnet", false}};
  profile.ports = {{u"Web", 6, 80, 2, u"10.0.0.1", false}};
  // The service carries an open port of its own, stored as a nested list under its key.
  profile.services = {{u"Files", 0, 1, u"LocalSubnet", true, {{u"139", 6, 139, 1, u"LocalSubnet", true}}}};
  ptxtest::SetLegacyFirewallProfile(NET_FW_PROFILE_DOMAIN, profile);
  EXPECT_EQ(plat::netfw::LegacyProfileOf(NET_FW_PROFILE_DOMAIN), profile);
  // The standard profile was never written, so it reads back empty.
  EXPECT_EQ(plat::netfw::LegacyProfileOf(NET_FW_PROFILE_STANDARD), plat::netfw::LegacyProfile{});

  // Rewriting a list leaves nothing of the longer one before.
  ptxtest::SetWindowsFirewallRules(std::vector<Rule>(1));
  EXPECT_EQ(plat::netfw::Rules().size(), 1u);
}

TEST_F(WindowsFirewallStandIn, ServesThePolicyAndTheManagerOverOneState) {
  ptxtest::SetWindowsFirewallRules(std::vector<Rule>{{}, {}, {}});
  ATL::CComPtr<INetFwPolicy2> policy;
  ASSERT_EQ(policy.CoCreateInstance(CLSID_NetFwPolicy2), S_OK);
  // Private maps to the same key as the legacy standard profile, which is current by default.
  EXPECT_EQ(policy->put_FirewallEnabled(NET_FW_PROFILE2_PRIVATE, 1), S_OK);
  EXPECT_EQ(policy->put_FirewallEnabled(NET_FW_PROFILE2_DOMAIN, VARIANT_FALSE), S_OK);
  // A value combining every profile has no single key and is refused.
  EXPECT_EQ(policy->put_FirewallEnabled(NET_FW_PROFILE2_ALL, VARIANT_FALSE), E_INVALIDARG);

  // The first firewall's profiles switch the same domain and private (standard) profiles.
  ATL::CComPtr<INetFwMgr> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_NetFwMgr), S_OK);
  ATL::CComPtr<INetFwPolicy> legacy;
  ASSERT_EQ(manager->get_LocalPolicy(&legacy), S_OK);
  ATL::CComPtr<INetFwProfile> domain;
  ASSERT_EQ(legacy->GetProfileByType(NET_FW_PROFILE_DOMAIN, &domain), S_OK);
  VARIANT_BOOL enabled = VARIANT_TRUE;
  EXPECT_EQ(domain->get_FirewallEnabled(&enabled), S_OK);
  // Domain was switched off through the policy above, and the legacy domain profile reads the same
  // flag.
  EXPECT_EQ(enabled, VARIANT_FALSE);
  ATL::CComPtr<INetFwProfile> current;
  // The current legacy profile defaults to standard, whose flag is the private profile's flag set
  // on above.
  ASSERT_EQ(legacy->get_CurrentProfile(&current), S_OK);
  EXPECT_EQ(current->get_FirewallEnabled(&enabled), S_OK);
  EXPECT_EQ(enabled, VARIANT_TRUE);

  // The rules' enumerator: one call fetches what is left, as VT_DISPATCH items.
  ATL::CComPtr<INetFwRules> rules;
  ASSERT_EQ(policy->get_Rules(&rules), S_OK);
  ATL::CComPtr<IUnknown> unknown;
  ASSERT_EQ(rules->get__NewEnum(&unknown), S_OK);
  ATL::CComQIPtr<IEnumVARIANT> enumerator(unknown);
  ASSERT_NE(enumerator, nullptr);
  // After one of three rules is skipped, the clone starts where the enumerator stands, so asking
  // for three yields two and S_FALSE.
  EXPECT_EQ(enumerator->Skip(1), S_OK);
  ATL::CComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(enumerator->Clone(&clone), S_OK);
  VARIANT items[3];
  ULONG fetched = 0;
  EXPECT_EQ(clone->Next(3, items, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i) {
    EXPECT_EQ(items[i].vt, VT_DISPATCH);
    ATL::CComQIPtr<INetFwRule> rule(items[i].pdispVal);
    EXPECT_NE(rule, nullptr);
    // Each fetched item holds a reference that has to be released.
    VariantClear(&items[i]);
  }
  // Skipping past the end returns S_FALSE.
  EXPECT_EQ(enumerator->Skip(5), S_FALSE);
  // Reset goes back to the first rule, so one more item can be fetched.
  EXPECT_EQ(enumerator->Reset(), S_OK);
  EXPECT_EQ(enumerator->Next(1, items, &fetched), S_OK);
  VariantClear(&items[0]);
}

TEST_F(WindowsFirewallStandIn, FailsACallForOneItemOrForAll) {
  Rule web;
  web.name = u"Web";
  Rule mail;
  mail.name = u"Mail";
  ptxtest::SetWindowsFirewallRules(std::vector<Rule>{web, mail});
  // The first failure names one rule by its argument; the second has none, so it hits every rule.
  ptxtest::FailWindowsFirewallCall(u"INetFwRule::get_Name(Mail)", E_ACCESSDENIED);
  ptxtest::FailWindowsFirewallCall(u"INetFwRule::get_Profiles", E_FAIL);

  ATL::CComPtr<INetFwPolicy2> policy;
  ASSERT_EQ(policy.CoCreateInstance(CLSID_NetFwPolicy2), S_OK);
  ATL::CComPtr<INetFwRules> rules;
  ASSERT_EQ(policy->get_Rules(&rules), S_OK);
  ATL::CComPtr<IUnknown> unknown;
  ASSERT_EQ(rules->get__NewEnum(&unknown), S_OK);
  ATL::CComQIPtr<IEnumVARIANT> enumerator(unknown);
  std::vector<HRESULT> names;
  VARIANT item;
  // A null count pointer is allowed because one item is fetched at a time.
  while (enumerator->Next(1, &item, nullptr) == S_OK) {
    ATL::CComQIPtr<INetFwRule> rule(item.pdispVal);
    // The QI pointer holds its own reference, so the variant can be cleared right away.
    VariantClear(&item);
    ATL::CComBSTR name;
    names.push_back(rule->get_Name(&name));
    LONG profiles = 0;
    EXPECT_EQ(rule->get_Profiles(&profiles), E_FAIL);
  }
  // Only the rule named Mail fails get_Name, and the results come in stored order.
  EXPECT_EQ(names, (std::vector<HRESULT>{S_OK, E_ACCESSDENIED}));

  // Object creation can also be failed, named by the class's ProgID.
  ptxtest::FailWindowsFirewallCall(u"IClassFactory::CreateInstance(HNetCfg.FwMgr)", CO_E_SERVER_EXEC_FAILURE);
  ATL::CComPtr<INetFwMgr> manager;
  EXPECT_EQ(manager.CoCreateInstance(CLSID_NetFwMgr), CO_E_SERVER_EXEC_FAILURE);
  // ClearFaults drops every fault, after which creation succeeds again.
  ASSERT_EQ(plat::netfw::ClearFaults(), ERROR_SUCCESS);
  EXPECT_EQ(manager.CoCreateInstance(CLSID_NetFwMgr), S_OK);
}

}  // namespace
