// The product registered with the Windows Firewall in its place, and Windows Firewall Sync:
// system-service ports and programs taken over from the Windows Firewall's inbound rules.
#include "engine/tests/engine_fixture.h"
#include "shared/base/init_com.h"
#include "shared/registry/registry_value.h"
#include "shared/tests/class_double.h"
#include "shared/util/oas_state.h"

#include <ptxtest/build_file.h>
#include <netfw.h>
#include <ptxtest/windows_firewall.h>
#include <win32/files/machine.h>
#include <win32/security/signatures.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace engine_test {
namespace {

void SetSuiteRegisteredWithWsc(DWORD value) {
  ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Vesc\\Settings\\HvProMgr", u"RegisterAVWithWSC",
                               REG_DWORD, &value, sizeof value, kRegValueEnciphered),
            static_cast<DWORD>(ERROR_SUCCESS));
}

// The default settings file with the firewall switch given.
void WriteDefaultFirewallSwitch(DWORD enabled) {
  // These are the default settings, saved as a file. Check writes them only when it is given a
  // default switch.
  CPTXSettings defaults(FALSE, PTX_SETTINGS_DEFAULT, TRUE);
  defaults.enableFirewall = enabled;
  ASSERT_EQ(defaults.Save(0, 0, FALSE), S_OK);
}

// A machine on Windows 7 with the stand-in Windows Firewall, and the engine made on it.
class WindowsFirewallRegistration : public ptxtest::MachineTest {
 protected:
  WindowsFirewallRegistration() {
    plat::SetMachineSetting("os.major", "6");
    plat::SetMachineSetting("os.minor", "1");
    ptxtest::InstallWindowsFirewall(ptxtest::BuildFile(PTX_NETFW_LIBRARY));
    engine.emplace();
  }
  ~WindowsFirewallRegistration() override {
    // The engine must still exist for this check, so it is reset only afterwards.
    Check(0, 0);  // the firewall off everywhere lets the registration go
    engine.reset();
  }

  // A check against runtime settings with the firewall switch given.
  void Check(DWORD runtime, std::optional<DWORD> defaults) {
    // With nullopt the default settings file is left as it was.
    if (defaults) WriteDefaultFirewallSwitch(*defaults);
    CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, TRUE);
    settings.enableFirewall = runtime;
    engine->CheckWindowsFirewallRegistration(settings);
  }
  // Any registered product counts.
  static bool Registered() { return !plat::netfw::RegisteredProducts().empty(); }

  CInitCom com_;
  std::optional<RecordingEngine> engine;
};

TEST_F(WindowsFirewallRegistration, RegistersWhileTheFirewallIsOnAndLetsGoOnlyWhenOffEverywhere) {
  // The tests use 2 for registered with the security center and 1 for not registered.
  SetSuiteRegisteredWithWsc(2);
  EXPECT_EQ(engine->OsVersion(), 601u);
  Check(1, std::nullopt);
  ASSERT_TRUE(Registered());
  const auto products = plat::netfw::RegisteredProducts();
  EXPECT_EQ(products[0].displayName, u"Halvex Personal Firewall");
  // Registering turns the Windows Firewall's public profile off.
  EXPECT_EQ(products[0].ruleCategories, u"0,2");
  EXPECT_FALSE(plat::netfw::FirewallEnabled(NET_FW_PROFILE2_PUBLIC));  // Windows' own firewall steps aside
  EXPECT_TRUE(engine->Logged(3, u"Successfully register into Windows Firewall"));

  // A second check while registered adds no second product.
  Check(1, std::nullopt);  // held: nothing new
  EXPECT_EQ(plat::netfw::RegisteredProducts().size(), 1u);

  // The firewall is off in the runtime settings but on in the defaults, so the registration is
  // held.
  Check(0, 1);  // off in the runtime settings only
  EXPECT_TRUE(Registered());

  // Only when it is off in both settings is the product unregistered and the public profile turned
  // on again.
  Check(0, 0);
  EXPECT_FALSE(Registered());
  EXPECT_TRUE(plat::netfw::FirewallEnabled(NET_FW_PROFILE2_PUBLIC));
  EXPECT_TRUE(engine->Logged(
      3, u"Windows Firewall (OS = 601) will be turned ON because of PTX is OFF in both runtime and default"));
}

TEST_F(WindowsFirewallRegistration, WithoutTheSecurityCenterTheTwentyFirstCheckRegisters) {
  SetSuiteRegisteredWithWsc(1);  // another bit: not registered
  // The counter belongs to the process: it may have counted checks of earlier tests.
  int unregisteredChecks = 0;
  DWORD firstCount = 0;
  // The loop is bounded at 25 checks so that it ends even if registration never comes.
  for (int i = 0; i < 25 && !Registered(); ++i) {
    Check(1, std::nullopt);
    const auto lines = engine->Lines();
    DWORD count = 0;
    for (const auto& line : lines) {
      const std::u16string prefix = u"Vesc hasn't registered into WSC yet, retry_counter = ";
      // A later matching line overwrites count, so count is the latest retry counter.
      if (line.text.starts_with(prefix)) count = static_cast<DWORD>(std::stoul(plat::Utf16ToUtf8(line.text.substr(prefix.size()))));
    }
    if (firstCount == 0) firstCount = count;
    // Each check registers exactly when the counter is past 20.
    EXPECT_EQ(Registered(), count > 20) << "count " << count;
    if (!Registered()) ++unregisteredChecks;
  }
  EXPECT_TRUE(Registered());
  // Only a counter that started at 1 proves that exactly 20 checks went by unregistered.
  if (firstCount == 1) {
    EXPECT_EQ(unregisteredChecks, 20);
  }
}

TEST_F(WindowsFirewallRegistration, ARegistrationThatFailsIsLoggedAndTriedAgain) {
  SetSuiteRegisteredWithWsc(2);
  // Register fails with access denied. The failure is logged at level 4 with the HRESULT and its
  // text.
  ptxtest::FailWindowsFirewallCall(u"INetFwProducts::Register", E_ACCESSDENIED);
  Check(1, std::nullopt);
  EXPECT_FALSE(Registered());
  EXPECT_TRUE(engine->Logged(4, u"Failed to call INetFwProducts::Register(): 0x80070005 Access is denied.\r\n"));
  ASSERT_EQ(plat::netfw::ClearFaults(), ERROR_SUCCESS);
  // The failed attempt is not remembered: once the fault is cleared, the next check registers.
  Check(1, std::nullopt);
  EXPECT_TRUE(Registered());
}

// ---- Windows Firewall Sync ------------------------------------------------------------------

constexpr char16_t kGroup[] = u"File and Printer Sharing";

constexpr char16_t kOtherGroup[] = u"Remote Desktop";

// This builds a TCP rule in the given group with the given profile mask and local ports. The tests
// use 4 for the public profile.
plat::netfw::Rule GroupRule(const std::u16string& name, bool enabled, LONG profiles, const std::u16string& ports,
                            const std::u16string& group = kGroup) {
  plat::netfw::Rule rule;
  rule.name = name;
  rule.grouping = group;
  rule.enabled = enabled;
  rule.profiles = profiles;
  rule.protocol = 6;
  rule.localPorts = ports;
  return rule;
}

// This builds a rule giving a program every TCP port from the local subnet. Its profile mask
// decides the scope the sync takes.
plat::netfw::Rule SubnetRule(const std::u16string& application, LONG profiles) {
  plat::netfw::Rule rule;
  rule.name = u"all of " + application;
  rule.applicationName = application;
  rule.protocol = 6;
  rule.localPorts = u"0-65535";
  rule.remoteAddresses = u"LocalSubnet";
  rule.profiles = profiles;
  return rule;
}

// The unmodified port is tied to kGroup. The modified one is tied to kOtherGroup and has its own
// name. tcpIn "1" differs from the default "139,445", so a sync that resets the ports can be seen.
std::unique_ptr<CSystemServicePort> SharingPort(bool modified) {
  auto port = std::make_unique<CSystemServicePort>();
  port->name = modified ? u"user's sharing" : u"sharing";
  port->winFwIdVista = modified ? kOtherGroup : kGroup;
  port->winFwIds = {port->winFwIdVista};
  port->winFwSync = 600;
  port->modified = modified;
  port->enabled = 1;
  port->standardOnly = 1;
  port->enabledDefault = 1;
  port->standardOnlyDefault = 1;
  port->tcpInDefault = u"139,445";
  port->tcpIn = u"1";
  return port;
}

// The anti-virus scanner with on-access scanning on.
class OasOnScanner : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IHvQvAnn {
 public:
  // The map exposes IHvQvAnn alongside IUnknown. The test serves this object under CLSID_HvQvAnn.
  BEGIN_COM_MAP(OasOnScanner)
  COM_INTERFACE_ENTRY(IHvQvAnn)
  END_COM_MAP()

  STDMETHODIMP GetOasStates(ULONG* states, LONG* result) override {
    *states = 1;
    *result = 0;
    return S_OK;
  }
};

class WindowsFirewallSync : public EngineTest {
 protected:
  // Sync is turned on, and the system ports and program rules are emptied, so each test compares
  // only its own entries.
  WindowsFirewallSync() {
    ptxtest::InstallWindowsFirewall(ptxtest::BuildFile(PTX_NETFW_LIBRARY));
    engine.Edit([](CPTXSettings& settings) {
      settings.enableWinFwSync = 1;
      settings.sysPorts.clear();
      settings.appRules.clear();
    });
  }
  // Each file holds its own name, so no two files have the same contents. The path returned is the
  // Windows form of the file made on the host.
  std::u16string Program(const std::string& name) {
    std::filesystem::create_directories(HostPath("C/Apps"));
    std::ofstream(HostPath("C/Apps/" + name)) << name;
    return u"C:\\Apps\\" + plat::Utf8ToUtf16(name);
  }

  CInitCom com_;
};

TEST_F(WindowsFirewallSync, PortRulesFollowTheirWindowsGroupUnlessTheUserChangedThem) {
  engine.Edit([](CPTXSettings& settings) {
    settings.sysPorts.push_back(SharingPort(false));
    settings.sysPorts.push_back(SharingPort(true));
  });
  // Every rule of the group disabled, all ports: off, with the default ports.
  ptxtest::SetWindowsFirewallRules(std::vector<plat::netfw::Rule>{
      GroupRule(u"FPS-1", false, 4, u"*"), GroupRule(u"FPS-2", false, 2, u"*"), GroupRule(u"RD", true, 4, u"3389", kOtherGroup)});
  // Every rule of the group is disabled, so the port is switched off and its ports go back to the
  // default. The change is marked as dirty with 0x0A and announced once with that mask.
  EXPECT_EQ(engine.SyncWindowsFirewallRules(TRUE), 0u);
  engine.Read([](CPTXSettings& settings) {
    EXPECT_EQ(settings.sysPorts[0]->enabled, 0);
    EXPECT_EQ(settings.sysPorts[0]->tcpIn, u"139,445");
    EXPECT_EQ(settings.sysPorts[1]->name, u"user's sharing");  // the user's change stays
    EXPECT_EQ(settings.sysPorts[1]->tcpIn, u"1");
    EXPECT_EQ(settings.dirtyMask & 0x0A, 0x0Au);
    return 0;
  });
  ASSERT_EQ(engine.Changes().size(), 1u);
  EXPECT_EQ(engine.Changes()[0].mask, 0x0Au);

  // One enabled rule for the public profile: on, for every profile, with its ports.
  ptxtest::SetWindowsFirewallRules(std::vector<plat::netfw::Rule>{GroupRule(u"FPS-1", true, 4, u"445, 139"),
                                                                  GroupRule(u"FPS-2", false, 2, u"137")});
  // A single enabled rule turns the port on for all profiles. The expected ports include 137 from
  // the rule that is still disabled.
  engine.SyncWindowsFirewallRules(FALSE);
  engine.Read([](CPTXSettings& settings) {
    EXPECT_EQ(settings.sysPorts[0]->enabled, 1);
    EXPECT_EQ(settings.sysPorts[0]->standardOnly, 0);
    EXPECT_EQ(settings.sysPorts[0]->tcpIn, u"139,445,137");
    return 0;
  });
}

TEST_F(WindowsFirewallSync, WholeSubnetRulesGiveSignedProgramsFullAccess) {
  const std::u16string unsigned_ = Program("unsigned.exe");
  const std::u16string signed_ = Program("signed.exe");
  const std::u16string forced = Program("forced.exe");
  const std::u16string known = Program("known.exe");
  ASSERT_TRUE(plat::RecordFileSignature(signed_, plat::SignatureKind::Embedded, u"Maker"));
  ASSERT_TRUE(plat::RecordFileSignature(forced, plat::SignatureKind::Embedded, u"Maker"));
  ASSERT_TRUE(plat::RecordFileSignature(known, plat::SignatureKind::Catalog, u"nt5.cat"));
  engine.Edit([&](CPTXSettings& settings) {
    // 0x102 is a permission that the sync leaves alone, and this rule keeps scope 0. The known
    // program already has full access.
    settings.appRules.push_back(CPTXAppRule::CreateForPath(forced, 0x102, 0));
    settings.appRules.push_back(CPTXAppRule::CreateForPath(known, PERMISSION_FULL, 0));
  });
  ptxtest::SetWindowsFirewallRules(std::vector<plat::netfw::Rule>{
      SubnetRule(unsigned_, 4), SubnetRule(signed_, 1), SubnetRule(signed_, 4), SubnetRule(forced, 4),
      SubnetRule(known, 1), SubnetRule(u"C:\\Apps\\absent.exe", 4)});
  // The absent program's file does not exist, so it gets no rule. The signed program's new rule is
  // added after the existing ones.
  engine.SyncWindowsFirewallRules(TRUE);
  engine.Read([&](CPTXSettings& settings) {
    std::vector<std::pair<std::u16string, DWORD>> rules;
    // Path and hex permission are joined with the scope, so one comparison covers all three.
    for (const auto& rule : settings.appRules) rules.emplace_back(rule->path + u" " + plat::FormatW(u"0x%x", rule->permission), rule->scope);
    // Not signed (and no on-access scanning): no rule; 0x102 keeps its scope; the signed
    // program takes the larger scope of its two rules.
    const std::vector<std::pair<std::u16string, DWORD>> expected = {
        {forced + u" 0x102", 0}, {known + u" 0x2", 1}, {signed_ + u" 0x2", 2}};
    EXPECT_EQ(rules, expected);
    return 0;
  });

  // With on-access scanning on, an unsigned program is let in too.
  auto scanner = ptxtest::MakeDouble<OasOnScanner>();
  ptxtest::ScopedClassDouble served(CLSID_HvQvAnn, scanner);
  engine.SyncWindowsFirewallRules(TRUE);
  // With the scanner's double served, the unsigned program's rule is added last, and it is logged
  // at level 1.
  EXPECT_EQ(engine.Read([&](CPTXSettings& settings) { return settings.appRules.back()->path; }), unsigned_);
  EXPECT_TRUE(engine.Logged(1, u"[WINFWSYNC] New application rule " + unsigned_ +
                                   u" was added with full access, scope:2, quorvant permission:0x0"));
}

TEST_F(WindowsFirewallSync, OffOrWithoutRulesNothingIsSavedOrAnnounced) {
  // This first sync runs with no Windows Firewall rules. The later sync runs with sync turned off.
  // Neither may add a change, and the skip is logged at level 3.
  engine.SyncWindowsFirewallRules(TRUE);  // the Windows Firewall has no rules
  engine.Edit([](CPTXSettings& settings) { settings.enableWinFwSync = 0; });
  ptxtest::SetWindowsFirewallRules(std::vector<plat::netfw::Rule>{GroupRule(u"FPS-1", true, 4, u"445")});
  engine.SyncWindowsFirewallRules(TRUE);
  EXPECT_TRUE(engine.Changes().empty());
  EXPECT_TRUE(engine.Logged(3, u"[WINFWSYNC] Windows Firewall Sync is OFF and will be skipped"));
}

}  // namespace
}  // namespace engine_test
