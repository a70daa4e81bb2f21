// Binding the stand-in core through the loader, and its tree across unload and reload.
#include "stand_in_core.h"

#include <win32/files/machine.h>

#include <fstream>
#include <sstream>

namespace firecore_test {
namespace {

class StandInLoading : public StandInCore {
 protected:
  // One policy with one group and one rule in it, through the core's interfaces.
  void AddPolicy(HvxFire::IPolicyManager& manager) {
    HvxFire::IPolicyBuilder* policy = nullptr;
    HvxFire::IRuleBuilder* rule = nullptr;
    ASSERT_EQ(manager.GetPolicyBuilder(&policy), FWSTATUS_SUCCESS);
    const Ref<HvxFire::IPolicyBuilder> policyHeld(policy);
    ASSERT_EQ(manager.GetRuleBuilder(&rule), FWSTATUS_SUCCESS);
    const Ref<HvxFire::IRuleBuilder> ruleHeld(rule);
    policy->SetUid(&kPolicy, FW_POLICY_TYPE_DEFAULT);
    policy->SetName(u"HVXID_POLICY_IDS");
    policy->AddGroup(&kGroup);
    Describe(rule, kRule, u"HVXID_IDS_TEST", FW_ACTION_CALL_PLUGIN, &kPlugin);
    rule->SetEnabled(FALSE);
    rule->SetLog(2);
    rule->SetPluginData(&kRule, sizeof(kRule));
    rule->GetMatchListBuilder()->AddServicePort(Net(139), FALSE);
    ASSERT_EQ(policy->AddRuleToGroup(&kGroup, rule), FWSTATUS_SUCCESS);
    ASSERT_EQ(manager.AddPolicy(policy, nullptr, nullptr), FWSTATUS_SUCCESS);
  }

  static std::string SavedTree() {
    std::ifstream in(plat::MachineRoot() / "platform" / "firecore.tree", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  const GUID kPolicy = Uid(u"{50585450-0003-0000-0000-102030405060}");
  const GUID kGroup = Uid(u"{50585450-0003-0001-0000-102030405060}");
  const GUID kPlugin = Uid(u"{50585450-0003-FFFF-FFFF-102030405060}");
  const GUID kRule = Uid(u"{50585450-0003-0000-0001-102030405060}");
};

TEST_F(StandInLoading, TheLibraryHoldsItselfFromItsFirstObjectUntilNotComDllUnload) {
  {
    const auto core = Load();
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(CoreIsLoaded()) << "the loader has freed its load; the object holds the library";
    HvxFire::IControl* registered = nullptr;
    ASSERT_EQ(core->Register(&registered, &IID_HvxFireControl, &kPointProduct), FWSTATUS_SUCCESS);
    const Ref<HvxFire::IControl> control(registered);
    HvxFire::IPolicyManager* manager = nullptr;
    ASSERT_EQ(control->GetPolicyManager(&manager, &IID_HvxFirePolicyManager), FWSTATUS_SUCCESS);
    const Ref<HvxFire::IPolicyManager> held(manager);
    AddPolicy(*manager);
    EXPECT_EQ(core->Unregister(&kPointProduct, 1), FWSTATUS_SUCCESS);
  }
  EXPECT_TRUE(CoreIsLoaded()) << "the library keeps its own reference until it is unloaded";
  EXPECT_EQ(Unload(), ERROR_SUCCESS);
  EXPECT_FALSE(CoreIsLoaded()) << "NotComDllUnload left its caller the last reference";

  // Asked for anything else, or for the wrong interfaces, the core refuses.
  void* object = nullptr;
  EXPECT_EQ(NotComDllGetInterface(kCoreName, "FireCoreRegisterPointProduct2", &object, nullptr),
            FWSTATUS_INVALID_PARAMETER);
  const auto core = Load();
  HvxFire::IControl* control = reinterpret_cast<HvxFire::IControl*>(0x1);
  EXPECT_EQ(core->Register(&control, &IID_HvxFirePolicyManager, &kPointProduct), FWSTATUS_INVALID_PARAMETER);
  EXPECT_EQ(control, nullptr);
}

TEST_F(StandInLoading, TheTreeOutlivesUnloadAndIsReadAgainFromTheMachineRoot) {
  {
    const auto bound = Bind();
    AddPolicy(*bound.manager);
  }
  EXPECT_EQ(Unload(), ERROR_SUCCESS);
  EXPECT_FALSE(CoreIsLoaded());
  const std::string saved = SavedTree();
  EXPECT_EQ(saved,
            "policy {50585450-0003-0000-0000-102030405060} \"HVXID_POLICY_IDS\" type=2 default=INVALID\n"
            "  group {50585450-0003-0001-0000-102030405060}\n"
            "    rule {50585450-0003-0000-0001-102030405060} \"HVXID_IDS_TEST\" CALL_PLUGIN "
            "{50585450-0003-FFFF-FFFF-102030405060} disabled log=2 plugin-data=50545850030000000001102030405060\n"
            "      match service-port 139\n");

  // A reload sees the same tree through the core's own interfaces.
  {
    const auto bound = Bind();
    HvxFire::IPolicyIterator* walked = nullptr;
    ASSERT_EQ(bound.manager->GetPolicyIterator(&walked, &kPolicy), FWSTATUS_SUCCESS);
    const Ref<HvxFire::IPolicyIterator> iterator(walked);
    iterator->Rewind(0);
    ASSERT_NE(iterator->NextGroup(), nullptr);
    HvxFire::IRuleItem* rule = iterator->NextRuleInGroup();
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(*rule->RuleUid(), kRule);
  }
  EXPECT_EQ(control().Snapshot(), saved);

  // A process that starts on the machine reads the saved tree; a fresh machine has none.
  control().Reset();
  EXPECT_EQ(control().Snapshot(), saved);
  {
    const ptxtest::ScopedMachineRoot fresh;
    control().Reset();
    EXPECT_EQ(control().Snapshot(), "");
  }
  control().Reset();
  EXPECT_EQ(control().Snapshot(), saved);
}

TEST_F(StandInLoading, UnloadingWhileObjectsLiveIsAViolationAndKeepsTheLibrary) {
  auto core = Load();
  EXPECT_EQ(Unload(), ERROR_SUCCESS);
  EXPECT_TRUE(CoreIsLoaded());
  EXPECT_EQ(control().Violations(), std::vector<std::string>{"NotComDllUnload while 1 core objects live"});
  core.reset();
  EXPECT_EQ(control().LiveObjects(), 0u);
  ReleaseControl();
  EXPECT_EQ(Unload(), ERROR_SUCCESS);
  EXPECT_FALSE(CoreIsLoaded());
}

TEST_F(StandInLoading, ASavedTreeThatDoesNotReadLeavesAnEmptyCore) {
  const auto file = plat::MachineRoot() / "platform" / "firecore.tree";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "policy {not a uid}\n";
  control().Reset();
  EXPECT_EQ(control().Snapshot(), "");
}

}  // namespace
}  // namespace firecore_test
