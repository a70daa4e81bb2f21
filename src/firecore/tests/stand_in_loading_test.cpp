// Binding the stand-in core through the loader, its tree across unload and reload, and
// the saves of the tree while the core is bound.
#include "stand_in_core.h"

#include <ptxtest/patience.h>
#include <win32/files/machine.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace firecore_test {
namespace {

// Helpers that build the same policy tree through a bound manager and read back the file the core
// saves under the machine root.
class StandInLoading : public StandInCore {
 protected:
  // One policy with one group and one rule in it, through the core's interfaces.
  void AddPolicy(HvxFire::IPolicyManager& manager) {
    HvxFire::IPolicyBuilder* policy = nullptr;
    HvxFire::IRuleBuilder* rule = nullptr;
    // ASSERT returns from this void helper on failure. Each builder is wrapped in a Ref right
    // after it is obtained, so an early return still releases it.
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

  // This is the one place the core's tree is saved. Tests delete it, read it and plant broken text
  // in it.
  static std::filesystem::path SavedTreeFile() { return plat::MachineRoot() / "platform" / "firecore.tree"; }

  static std::string SavedTree() {
    std::ifstream in(SavedTreeFile(), std::ios::binary);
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
    // Load has already released the loader's own reference, so the library staying loaded here
    // depends on the live core object.
    EXPECT_TRUE(CoreIsLoaded()) << "the loader has freed its load; the object holds the library";
    HvxFire::IControl* registered = nullptr;
    ASSERT_EQ(core->Register(&registered, &IID_HvxFireControl, &kPointProduct), FWSTATUS_SUCCESS);
    const Ref<HvxFire::IControl> control(registered);
    HvxFire::IPolicyManager* manager = nullptr;
    ASSERT_EQ(control->GetPolicyManager(&manager, &IID_HvxFirePolicyManager), FWSTATUS_SUCCESS);
    const Ref<HvxFire::IPolicyManager> held(manager);
    AddPolicy(*manager);
    // Unregister is called while control and manager are still held. They are released at the end
    // of the block.
    EXPECT_EQ(core->Unregister(&kPointProduct, 1), FWSTATUS_SUCCESS);
  }
  // All core objects are gone by now, yet the library stays loaded until Unload drops the
  // reference it holds on itself.
  EXPECT_TRUE(CoreIsLoaded()) << "the library keeps its own reference until it is unloaded";
  EXPECT_EQ(Unload(), ERROR_SUCCESS);
  EXPECT_FALSE(CoreIsLoaded()) << "NotComDllUnload left its caller the last reference";

  // Asked for anything else, or for the wrong interfaces, the core refuses.
  void* object = nullptr;
  // An export name the core does not serve is refused with invalid parameter.
  EXPECT_EQ(NotComDllGetInterface(kCoreName, "FireCoreRegisterPointProduct2", &object, nullptr),
            FWSTATUS_INVALID_PARAMETER);
  const auto core = Load();
  HvxFire::IControl* control = reinterpret_cast<HvxFire::IControl*>(0x1);
  // Register asked for the policy manager's interface id rather than the control's is refused, and
  // the sentinel is set to null.
  EXPECT_EQ(core->Register(&control, &IID_HvxFirePolicyManager, &kPointProduct), FWSTATUS_INVALID_PARAMETER);
  EXPECT_EQ(control, nullptr);
}

TEST_F(StandInLoading, TheTreeOutlivesUnloadAndIsReadAgainFromTheMachineRoot) {
  {
    const auto bound = Bind();
    AddPolicy(*bound.manager);
  }
  // The tree was built while bound and is found in the file once the library has been unloaded.
  EXPECT_EQ(Unload(), ERROR_SUCCESS);
  EXPECT_FALSE(CoreIsLoaded());
  const std::string saved = SavedTree();
  // One policy line, its group indented two spaces, the rule four and its match six. The rule
  // carries the plugin uid after its action, "disabled" for SetEnabled(FALSE) and log=2.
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
  // Once reloaded, the core holds exactly what was saved.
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
  // Unload reports success even so. The violation is recorded, and the library stays loaded
  // because the core object still lives.
  EXPECT_EQ(Unload(), ERROR_SUCCESS);
  EXPECT_TRUE(CoreIsLoaded());
  EXPECT_EQ(control().Violations(), std::vector<std::string>{"NotComDllUnload while 1 core objects live"});
  core.reset();
  EXPECT_EQ(control().LiveObjects(), 0u);
  ReleaseControl();
  // The second Unload comes only after the core object is gone and ReleaseControl has run, and it
  // frees the library.
  EXPECT_EQ(Unload(), ERROR_SUCCESS);
  EXPECT_FALSE(CoreIsLoaded());
}

TEST_F(StandInLoading, ASavedTreeThatDoesNotReadLeavesAnEmptyCore) {
  const auto file = plat::MachineRoot() / "platform" / "firecore.tree";
  std::filesystem::create_directories(file.parent_path());
  // The uid cannot be read, so on reset the whole file is discarded rather than partly loaded.
  std::ofstream(file) << "policy {not a uid}\n";
  control().Reset();
  EXPECT_EQ(control().Snapshot(), "");
}

TEST_F(StandInLoading, ARunOfChangesIsSavedWholeOnceItHasSettled) {
  const auto bound = Bind();
  AddPolicy(*bound.manager);
  EXPECT_EQ(bound.manager->DeleteRule(&kPolicy, &kRule), FWSTATUS_SUCCESS);
  // The test's clock has not moved: the run of changes cannot have settled.
  EXPECT_FALSE(std::filesystem::exists(SavedTreeFile()));

  using namespace std::chrono_literals;
  // The pump moves the test's clock on while it lives, so the run of changes can settle and be
  // saved.
  const ptxtest::ClockPump pump(clock(), 100ms);
  ASSERT_TRUE(ptxtest::Eventually([] { return std::filesystem::exists(SavedTreeFile()); }));
  // Only the policy and its group remain. The rule that was added and then deleted never appears,
  // because both changes went out in a single save.
  EXPECT_EQ(SavedTree(),
            "policy {50585450-0003-0000-0000-102030405060} \"HVXID_POLICY_IDS\" type=2 default=INVALID\n"
            "  group {50585450-0003-0001-0000-102030405060}\n")
      << "both changes, in one save";
}

TEST_F(StandInLoading, OnlyChangesThroughTheCoresInterfacesAreSaved) {
  const auto bound = Bind();
  // The helper deletes the file first, so the file exists afterwards only if SaveChanges wrote
  // something on this call.
  const auto saveFinds = [&](bool expected) {
    std::filesystem::remove(SavedTreeFile());
    EXPECT_EQ(control().SaveChanges(), ERROR_SUCCESS);
    return std::filesystem::exists(SavedTreeFile()) == expected;
  };
  // The delete is refused because no policy exists yet. The refusal leaves nothing to save.
  EXPECT_EQ(bound.manager->DeleteRule(&kPolicy, &kRule), FWSTATUS_INVALID_POLICY_UID);
  EXPECT_TRUE(saveFinds(false)) << "a refused change changes nothing";

  AddPolicy(*bound.manager);
  const std::string tree = control().Snapshot();
  EXPECT_TRUE(saveFinds(true));
  EXPECT_EQ(SavedTree(), tree);
  EXPECT_TRUE(saveFinds(false)) << "saved already";

  // The core does not treat a tree that a test loads as a change of its own, so nothing is saved
  // afterwards.
  ASSERT_TRUE(control().LoadSnapshot("", nullptr));
  EXPECT_TRUE(saveFinds(false)) << "a tree a test loads is not the core's doing";
  AddPolicy(*bound.manager);
  control().Reset();
  EXPECT_TRUE(saveFinds(false)) << "a reset takes up the saved tree again";
  EXPECT_EQ(control().Snapshot(), "");
}

}  // namespace
}  // namespace firecore_test
