// The service core: its events to the suite's handlers (through the stand-in broker), the
// action objects, the start-up's re-enable and expired rules, the configuration update
// with the data folder's access list, and learning mode applied to the settings.
#include "engine/events/api_events.h"
#include "engine/events/event_actions.h"
#include "engine/service/svc_core.h"
#include "engine/tests/engine_fixture.h"
#include "messagebus/tests/analytics/analytics_fixture.h"
#include "shared/base/init_com.h"
#include "shared/util/ptx_data_path.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/registry/registry_value.h"
#include "shared/settings/settings_file_access.h"
#include "shared/tests/logging/log_capture.h"

#include "engine/suite/qarn_helper.h"

#include <atlsafe.h>
#include <eventbroker/stand_in.h>
#include <hvlwapi/stand_in.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/patience.h>
#include <ptxtest/registry.h>
#include <ptxtest/stack_object.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace engine_test {
namespace {

// A handler of the application event and of the new-network event: answers through the
// action and keeps the action after the call, as an outside handler may.
class Handler final : public ptxtest::StackObject<IHvFWNetworkApplicationEvent, IHvFWNewNetworkEvent> {
 public:
  // Records the prompt type, path and permission the raiser passed, keeps a counted reference to
  // the action, then answers through it with `answer` and returns `result`. A test can therefore
  // make the handler fail after it has already set an answer.
  STDMETHODIMP OnApplicationEvent(USHORT type, HVFW_APPLICATION* application,
                                  IHvFWNetworkApplicationEventAction* action) override {
    promptType = type;
    path = application->pwszPath;
    permissionSeen = application->fwApplicationPermission;
    // Holding the action past the call keeps a COM reference alive, so each test that raises this
    // event releases keptAction itself before it ends.
    keptAction = action;
    action->SetApplicationPermission(answer, nullptr);
    return result;
  }
  // Copies the whole network record, so the checks can read the gateway, mask and MAC after the
  // raiser's record is gone. It answers with `trusted` and returns `result`.
  STDMETHODIMP OnNewNetworkEvent(HVFW_NETWORK* record, IHvFWNewNetworkEventAction* action) override {
    network = *record;
    action->SetTrusted(trusted, nullptr);
    return result;
  }

  HRESULT result = S_OK;
  ULONG answer = HVFW_APPLICATION_PERMISSION_ALLOWSERVERACCESS;
  // With 11 as the trusted answer, the new-network test expects the core to hand back trust 1.
  LONG trusted = 11;
  USHORT promptType = 0;
  std::u16string path;
  ULONG permissionSeen = 0;
  HVFW_NETWORK network{};
  ATL::CComPtr<IHvFWNetworkApplicationEventAction> keptAction;
};

// Members are destroyed in reverse order: the core first, then the broker, then the handler. Both
// the core and the broker can hold references to the handler, so it must come last.
class SvcCoreTest : public ptxtest::MachineTest {
 protected:
  ~SvcCoreTest() override {
    // Stops the core only if a test started it and did not stop it. This runs before any member is
    // destroyed, so the broker and handler are still there.
    if (started_) core.Stop();
  }
  // Handler derives from two event interfaces, so the cast picks one base for the pointer the
  // broker stores.
  void SetHandler(const char16_t* eventId) { broker.SetHandler(eventId, static_cast<IHvFWNetworkApplicationEvent*>(&handler)); }

  CInitCom com;
  Handler handler;  // outlives the broker and the core, which hold references
  eventbroker_stand_in::ScopedEventBroker broker;
  CPTXSvcCore core;
  bool started_ = false;
};

// The same id text as the suite's application event id, under which the broker finds the handler
// for application prompts.
constexpr char16_t kApplicationEventId[] = u"{E16DB5F0-13E8-4536-ACA7-FC340AF64A2A}";
constexpr char16_t kNetworkEventId[] = u"{054C57AD-E41D-447c-A7E4-04780F74F0EC}";

// The handler sees the request's type, path and permission in both turns. Only with wantsAnswer
// TRUE is the action's answer copied back into request.permission; with FALSE it stays 1.
TEST_F(SvcCoreTest, ApplicationPermissionIsTakenFromTheActionOnlyWhenAnAnswerIsWanted) {
  SetHandler(kApplicationEventId);
  for (const BOOL wanted : {TRUE, FALSE}) {
    SCOPED_TRACE(wanted);
    // Clears what the handler saw, so the second turn cannot pass on values from the first.
    handler.promptType = 0;  // what the handler saw, afresh for each turn
    handler.path.clear();
    handler.permissionSeen = 0;
    CPtxAlertRequest request;
    request.path = u"C:\\Apps\\mail.exe";
    request.promptType = 0x10;
    request.permission = 1;
    request.wantsAnswer = wanted;
    ASSERT_EQ(core.GetApplicationPermission(request), S_OK);
    EXPECT_EQ(request.permission, wanted ? HVFW_APPLICATION_PERMISSION_ALLOWSERVERACCESS : 1u);
    EXPECT_EQ(handler.promptType, 0x10);
    EXPECT_EQ(handler.path, u"C:\\Apps\\mail.exe");
    EXPECT_EQ(handler.permissionSeen, 1u);
  }
  // The handler still holds the last action: a live object.
  ASSERT_NE(handler.keptAction, nullptr);
  // The kept action still answers S_OK after the raise has returned: the raiser's end does not
  // destroy an action a handler still references.
  EXPECT_EQ(handler.keptAction->SetApplicationPermission(0, nullptr), S_OK);
  handler.keptAction.Release();
}

// A failed lookup is not repeated for five seconds: the events of that time fail without
// asking the broker; then a handler registered meanwhile is found.
TEST_F(SvcCoreTest, WithoutAHandlerTheApplicationEventFailsAndALaterHandlerIsFound) {
  // Counts the FindHandler calls the broker has recorded so far. Each lookup of a handler adds
  // one.
  auto lookups = [&] {
    const auto calls = broker.Calls();
    return std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.name == "FindHandler"; });
  };
  CPtxAlertRequest request;
  request.permission = 3;
  request.wantsAnswer = TRUE;
  // No handler is registered yet: the call fails, leaves permission at 3 and makes one lookup.
  EXPECT_EQ(core.GetApplicationPermission(request), E_FAIL);
  EXPECT_EQ(request.permission, 3u);
  EXPECT_EQ(lookups(), 1);
  SetHandler(kApplicationEventId);
  // 4999 ms after the failed lookup is still inside the five-second window, so the handler
  // registered at SetHandler is not looked for.
  clock().Advance(std::chrono::milliseconds(4999));
  EXPECT_EQ(core.GetApplicationPermission(request), E_FAIL);
  EXPECT_EQ(lookups(), 1) << "the broker is not asked again so soon";
  // One more millisecond makes 5000 ms. The next call asks the broker again, finds the handler and
  // takes its answer.
  clock().Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(core.GetApplicationPermission(request), S_OK);
  EXPECT_EQ(request.permission, HVFW_APPLICATION_PERMISSION_ALLOWSERVERACCESS);
  EXPECT_EQ(lookups(), 2);
  EXPECT_EQ(core.GetApplicationPermission(request), S_OK);
  EXPECT_EQ(lookups(), 2) << "the handler found is kept";
  handler.keptAction.Release();
}

// A missing handler is logged at each lookup, but not the settings event's; a handler
// only forgotten (Windows shutting down: its table entry is left alone) is looked up
// afresh at the next firing.
TEST_F(SvcCoreTest, AMissingHandlerIsLoggedButTheSettingsEventsAndAForgottenOneIsLookedUpAfresh) {
  ptxtest::LogCapture log;
  auto lookups = [&] {
    const auto calls = broker.Calls();
    return std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.name == "FindHandler"; });
  };
  // Fired directly rather than through the core, so lookups and logging can be watched per event
  // object.
  CPtxApiApplicatioEvent application;
  CPtxApiSettingsEvent settings;
  HVFW_APPLICATION record{};
  record.pwszPath = const_cast<LPWSTR>(u"C:\\Apps\\mail.exe");
  const auto fire = [&] {
    return application.OnApplicationEvent(0, &record, CHvFWNetworkApplicationEventAction::Create());
  };
  // Both events fail and both ask the broker, giving two lookups. Only the application event's
  // failure is logged, at level 4.
  EXPECT_EQ(fire(), E_FAIL);
  EXPECT_EQ(settings.OnSettingsChanged(1), E_FAIL);
  EXPECT_EQ(lookups(), 2);
  const auto lines = log.LinesOf(u"CPtxApiEventBase::GetHandler");
  ASSERT_EQ(lines.size(), 1u) << "the settings event's missing handler is not logged";
  EXPECT_EQ(lines[0].level, 4);
  EXPECT_EQ(lines[0].message.rfind("Failed to get handler for Application Event: 0x", 0), 0u) << lines[0].message;

  SetHandler(kApplicationEventId);
  // Advancing by exactly kLookupRetryMs is enough for the next firing to ask the broker again.
  clock().Advance(std::chrono::milliseconds(CPtxApiApplicatioEvent::kLookupRetryMs));
  EXPECT_EQ(fire(), S_OK);
  EXPECT_EQ(lookups(), 3);
  // A non-zero cookie marks a kept handler. ResetHandler(FALSE) drops it to 0, and the next firing
  // makes the fourth lookup.
  EXPECT_NE(application.Cookie(), 0u);
  application.ResetHandler(FALSE);
  EXPECT_EQ(application.Cookie(), 0u);
  EXPECT_EQ(fire(), S_OK);
  EXPECT_EQ(lookups(), 4) << "the forgotten handler is asked of the broker again";
  handler.keptAction.Release();
}

// A handler that fails: its result goes back, and the action's answer is not taken.
TEST_F(SvcCoreTest, AFailingHandlerIsReturnedAndItsAnswerIgnored) {
  SetHandler(kApplicationEventId);
  SetHandler(kNetworkEventId);
  // The failure is returned from both events. Permission stays 1 although the handler set its
  // answer, and trust stays 99.
  handler.result = E_ACCESSDENIED;
  CPtxAlertRequest request;
  request.permission = 1;
  request.wantsAnswer = TRUE;
  EXPECT_EQ(core.GetApplicationPermission(request), E_ACCESSDENIED);
  EXPECT_EQ(request.permission, 1u);
  handler.keptAction.Release();

  CPtxNetworkAdapter adapter;
  DWORD trust = 99;
  EXPECT_EQ(core.OnNewNetwork(adapter, &trust), E_ACCESSDENIED);
  EXPECT_EQ(trust, 99u);
}

TEST_F(SvcCoreTest, NewNetworkSendsSwappedGatewayAndTheIPv4MaskAndTakesTheTrust) {
  SetHandler(kNetworkEventId);
  CPtxNetworkAdapter adapter;
  // The handler is expected to see 0x0101A8C0, the same four bytes in reverse order.
  adapter.SetGatewayIp(0xC0A80101);  // 192.168.1.1
  const BYTE mac[6] = {0, 1, 2, 3, 4, 5};
  std::memcpy(adapter.gatewayMac, mac, sizeof mac);
  adapter.gatewayMacLength = 6;
  struct Case {
    std::vector<DWORD> kinds;
    ULONG mask;
  };
  // Kinds 6 then 4 with mask 0xFFFFFF00 on the kind-4 entry give 0x00FFFFFF, the bytes reversed.
  // Kind 6 alone, or no address at all, gives mask 0.
  const Case cases[] = {{{6, 4}, 0x00FFFFFF}, {{6}, 0}, {{}, 0}};
  for (const Case& c : cases) {
    handler.network = {};  // what the handler saw, afresh for each turn
    adapter.addresses.clear();
    adapter.masks.clear();
    for (DWORD kind : c.kinds) {
      AdapterAddress address;
      address.kind = kind;
      adapter.addresses.push_back(address);
      adapter.masks.push_back(kind == 4 ? 0xFFFFFF00 : 0);
    }
    DWORD trust = 99;
    ASSERT_EQ(core.OnNewNetwork(adapter, &trust), S_OK);
    EXPECT_EQ(handler.network.GatewayIP, 0x0101A8C0u);
    EXPECT_EQ(handler.network.Mask, c.mask);
    // The six MAC bytes arrive in order, and the two remaining bytes of the eight compared are
    // zero.
    EXPECT_EQ(0, std::memcmp(handler.network.MACAddressOfGateway, "\0\1\2\3\4\5\0\0", 8));
    EXPECT_EQ(trust, 1u);  // 11 - 10
  }
}

TEST(EventActions, TrustedValuesMapToAccessLevelsAndExtraReleasesKeepNothingAlive) {
  // SetTrusted values and the level GetTrusted yields: 0 and 12 give 2; 1, -5, 9 and 10 give 0. In
  // every case the second argument is left unwritten.
  const std::pair<LONG, DWORD> cases[] = {{0, 2}, {1, 0}, {-5, 0}, {9, 0}, {10, 0}, {12, 2}};
  for (const auto& [value, level] : cases) {
    auto action = CHvFWNewNetworkEventAction::Create();
    LONG untouched = 77;
    EXPECT_EQ(action->SetTrusted(value, &untouched), S_OK);
    EXPECT_EQ(action->GetTrusted(), level) << value;
    EXPECT_EQ(untouched, 77);
  }
  auto permission = CHvFWNetworkApplicationEventAction::Create();
  // A handler's references are counted: its extra ones come and go, the raiser's stays.
  IUnknown* unknown = nullptr;
  ASSERT_EQ(permission->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // AddRef returns the new count, and each Release returns one less. Ending at held - 2 ≥ 1 shows
  // the raiser's reference from Create survives.
  const ULONG held = unknown->AddRef();
  EXPECT_EQ(unknown->Release(), held - 1);
  EXPECT_EQ(unknown->Release(), held - 2);
  EXPECT_GE(held - 2, 1u) << "the raiser's reference stays";
  // A new permission action reports ALLOWONCE until answered, then stores any value, here 7. It
  // does not answer for the new-network action interface.
  EXPECT_EQ(permission->GetPermission(), HVFW_APPLICATION_PERMISSION_ALLOWONCE);
  EXPECT_EQ(permission->SetApplicationPermission(7, nullptr), S_OK);
  EXPECT_EQ(permission->GetPermission(), 7u);
  IUnknown* other = nullptr;
  EXPECT_EQ(permission->QueryInterface(IID_IHvFWNewNetworkEventAction, reinterpret_cast<void**>(&other)),
            E_NOINTERFACE);
}

// The suspension that ran out while the service was stopped also reaches the suite's
// telemetry collector as the firewall's automatic start.
TEST_F(SvcCoreTest, AReenablingStartWithAnExpiredRuleSavesMaskFiveBeforeTheLoop) {
  // The collector gathers telemetry records across both turns. statusChanges keeps only those with
  // the firewall status-change identifier.
  analytics_test::CollectorStandIn collector;
  ASSERT_TRUE(collector.Register());
  const auto statusChanges = [&] {
    std::vector<std::u16string> changes;
    for (const auto& record : collector.Records())
      if (record.find(u"\"UniqueIdentifier\":\"qvo_firewall_status_change\"") != std::u16string::npos)
        changes.push_back(record);
    return changes;
  };
  // Both turns start from the firewall off, an empty dirty mask and one rule whose expiration of 1
  // lies in the past.
  for (const LONG reenable : {1, 0}) {
    SCOPED_TRACE(reenable);
    {
      CSettingsGuard guard;
      CPTXSettings& settings = *core.LockSettings(guard, TRUE);
      settings.enableFirewall = 0;
      settings.dirtyMask = 0;
      settings.ipRules.clear();
      auto rule = std::make_unique<CPTXIPRule>();
      rule->expiration = 1;  // long past
      settings.ipRules.push_back(std::move(rule));
    }
    // Waits for the utility thread before reading the settings, so the start-up's changes are in
    // place.
    core.Start(reenable);
    started_ = true;
    ASSERT_TRUE(ptxtest::Eventually([&] { return core.UtilThread().IsRunning() != FALSE; }));
    {
      CSettingsGuard guard;
      CPTXSettings& settings = *core.LockSettings(guard, TRUE);
      EXPECT_EQ(settings.enableFirewall, reenable ? 1u : 0u);
      // Mask 5 is bits 1 and 4. Re-enabling turns the firewall on and sets both bits; without
      // re-enabling only bit 4 is set.
      EXPECT_EQ(settings.dirtyMask & 5u, reenable ? 5u : 4u);
    }
    const auto changes = statusChanges();
    // Records accumulate across turns. The re-enabling turn adds the one status change, and the
    // second turn must add none.
    ASSERT_EQ(changes.size(), 1u) << "one for the re-enabling start, none for the other";
    for (const char16_t* part : {u"\"Trigger\":\"suspension_timer_expired\"", u"\"Event.Label\":\"started\"",
                                 u"\"Event.Action\":\"qvo_firewall_enable_disable\""})
      EXPECT_NE(changes[0].find(part), std::u16string::npos);
    // started_ is cleared so the fixture's destructor does not stop the core a second time.
    core.Stop();
    started_ = false;
    EXPECT_FALSE(core.UtilThread().IsRunning());
  }
}

TEST_F(SvcCoreTest, ARuleThatNeverExpiresOrIsDisabledIsNotExpired) {
  // Replaces all IP rules with a single rule of the given expiration and enabled flag.
  auto set = [&](ULONGLONG expiration, LONG enabled) {
    CSettingsGuard guard;
    CPTXSettings& settings = *core.LockSettings(guard, TRUE);
    settings.ipRules.clear();
    auto rule = std::make_unique<CPTXIPRule>();
    rule->expiration = expiration;
    rule->enabled = enabled;
    settings.ipRules.push_back(std::move(rule));
  };
  set(kIpRuleNeverExpires, 1);
  // A rule with kIpRuleNeverExpires is not expired. A disabled rule with a past expiration is not
  // expired either; only an enabled rule with a past expiration counts.
  EXPECT_FALSE(core.HasExpiredRules());
  set(1, 0);
  EXPECT_FALSE(core.HasExpiredRules());
  set(1, 1);
  EXPECT_TRUE(core.HasExpiredRules());
}

// Creates the key under HKEY_LOCAL_MACHINE if it is missing. An ASSERT failure here leaves only
// this helper, not the calling test.
void SetDword(LPCWSTR subKey, LPCWSTR name, DWORD value) {
  ptxtest::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
}

bool HasValue(LPCWSTR subKey, LPCWSTR name) {
  // RRF_RT_ANY makes any value type count; only whether the value exists is checked.
  return RegGetValueW(HKEY_LOCAL_MACHINE, subKey, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

TEST_F(SvcCoreTest, ConfigurationUpdateResetsTheSubstitutionsOnlyWhenAsked) {
  constexpr char16_t kSubstitute[] = u"Software\\Halvex\\PTX\\AppInfo\\Substitute";
  for (const char16_t* name : {u"lang", u"domain", u"lcid", u"other"}) SetDword(kSubstitute, name, 1);
  // CfgUpdate 0 asks for nothing: CheckDataUpdate returns 0 and the substitutions stay.
  SetDword(kPtxProductKey, u"CfgUpdate", 0);
  EXPECT_EQ(core.CheckDataUpdate(), 0u);
  EXPECT_TRUE(HasValue(kSubstitute, u"lang"));

  // Any value but 0 asks for the update, each bit alone as well.
  for (const DWORD update : {1u, 2u, 3u}) {
    SCOPED_TRACE(update);
    // Restores the values each turn, since the previous turn deleted three of them.
    for (const char16_t* name : {u"lang", u"domain", u"lcid", u"other"}) SetDword(kSubstitute, name, 1);
    SetDword(kPtxProductKey, u"CfgUpdate", update);
    EXPECT_EQ(core.CheckDataUpdate(), update);
    // An update request deletes lang, domain and lcid, keeps other, and removes CfgUpdate itself,
    // so the request is not repeated.
    for (const char16_t* name : {u"lang", u"domain", u"lcid"}) EXPECT_FALSE(HasValue(kSubstitute, name));
    EXPECT_TRUE(HasValue(kSubstitute, u"other"));
    EXPECT_FALSE(HasValue(kPtxProductKey, u"CfgUpdate"));
  }
}

// The access list of the data folder, entry by entry: whatever it held, Everyone is gone
// and Authenticated Users may only read and execute (inherited); other entries stay.
TEST(DataFolderAccess, EveryoneIsDroppedAndAuthenticatedUsersMayOnlyReadAndExecuteInherited) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID everyone = nullptr;
  PSID users = nullptr;
  PSID system = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0, 0, 0, &users));
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
  // nameOf maps a SID to one of the three labels by EqualSid, and any other SID to "other".
  const std::pair<const char*, PSID> names[] = {{"everyone", everyone}, {"users", users}, {"system", system}};
  auto nameOf = [&](PSID sid) -> std::string {
    for (const auto& [name, known] : names) {
      if (EqualSid(sid, known)) return name;
    }
    return "other";
  };
  // An entry as (trustee, type, mask, flags).
  using Entry = std::tuple<std::string, BYTE, DWORD, BYTE>;
  struct Case {
    const char* name;
    std::vector<std::pair<PSID, DWORD>> allowed;  // the list before, allowed entries in order
  };
  const Case cases[] = {
      {"everyone and system", {{everyone, GENERIC_ALL}, {system, GENERIC_ALL}}},
      {"no everyone", {{system, GENERIC_ALL}}},
      {"users with full control", {{everyone, GENERIC_ALL}, {users, GENERIC_ALL}, {system, GENERIC_ALL}}},
  };
  // Whatever the input, Everyone must be absent, Users present once with the inherited mask, and
  // System kept as given. In the third case Users' full control is replaced.
  const std::set<Entry> expected = {
      {"users", ACCESS_ALLOWED_ACE_TYPE, 0x001200A9u, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
      {"system", ACCESS_ALLOWED_ACE_TYPE, static_cast<DWORD>(GENERIC_ALL), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 512 bytes is room enough for the header and up to three allowed entries built from these
    // SIDs.
    std::vector<BYTE> buffer(512);
    auto* acl = reinterpret_cast<PACL>(buffer.data());
    ASSERT_TRUE(InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION));
    for (const auto& [sid, mask] : c.allowed) ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, mask, sid));

    const auto restricted = RestrictedDataFolderAcl(acl);
    ASSERT_TRUE(restricted);
    std::multiset<Entry> entries;
    for (DWORD i = 0; i < restricted->AceCount; ++i) {
      LPVOID ace = nullptr;
      ASSERT_TRUE(GetAce(restricted.get(), i, &ace));
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      // SidStart is the first DWORD of the SID stored inside the entry, so its address is the SID
      // itself.
      entries.insert({nameOf(const_cast<DWORD*>(&allowed->SidStart)), allowed->Header.AceType, allowed->Mask,
                      allowed->Header.AceFlags});
    }
    // Compared as multisets: the order of entries does not matter, but a duplicated entry would
    // fail.
    EXPECT_EQ(entries, std::multiset<Entry>(expected.begin(), expected.end()));
  }
  FreeSid(everyone);
  FreeSid(users);
  FreeSid(system);
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// A handler of the host-intrusion event: keeps the parameters it was given.
class HipsHandler final : public ptxtest::StackObject<IHvFWHipsEvent> {
 public:
  // Copies the VARIANT into a CComVariant that owns its own copy, so its array can be read after
  // the call returns; also records the action value passed.
  STDMETHODIMP OnHipsEvent(VARIANT* parameters, ULONG* action) override {
    seen.Copy(parameters);
    actionSeen = *action;
    return result;
  }

  HRESULT result = S_OK;
  ATL::CComVariant seen;
  ULONG actionSeen = 99;
};

TEST_F(SvcCoreTest, AHipsEventCarriesBothTextsWhetherItIsLoggedAndItsCode) {
  HipsHandler hips;
  // Registers the handler by the event's id. At the end it is unregistered and the core's HIPS
  // event drops its kept handler before the local hips object goes away.
  broker.SetHandler(u"{348416E2-0A3E-483B-80BC-7C6858DC40FD}", &hips);
  CHipsEvent event;
  event.signatureName = u"Exploit.X";
  event.process = u"C:\\victim.exe";
  event.signatureId = 0x1234;
  // The handler's result does not change what it receives: both turns check the same four
  // parameters.
  for (const HRESULT answer : {S_OK, E_FAIL}) {  // a failing handler is only logged
    SCOPED_TRACE(answer);
    hips.result = answer;
    hips.seen.Clear();  // what the handler saw, afresh for each turn
    hips.actionSeen = 99;
    core.OnHipsEvent(event);
    // Expected array: signature name, process path, a VT_I4 that is 1 or 0 following
    // IsLogIdsEnabled, and a VT_UI4 signature id; the action passed in is 0.
    ASSERT_EQ(hips.seen.vt, VT_ARRAY | VT_VARIANT);
    ATL::CComSafeArray<VARIANT> array(hips.seen.parray);
    ASSERT_EQ(array.GetCount(), 4u);
    EXPECT_EQ(std::u16string(array.GetAt(0).bstrVal), u"Exploit.X");
    EXPECT_EQ(std::u16string(array.GetAt(1).bstrVal), u"C:\\victim.exe");
    EXPECT_EQ(array.GetAt(2).vt, VT_I4);
    EXPECT_EQ(array.GetAt(2).lVal, core.IsLogIdsEnabled() ? 1 : 0);
    EXPECT_EQ(array.GetAt(3).vt, VT_UI4);
    EXPECT_EQ(array.GetAt(3).ulVal, 0x1234u);
    EXPECT_EQ(hips.actionSeen, 0u);
  }
  broker.SetHandler(u"{348416E2-0A3E-483B-80BC-7C6858DC40FD}", nullptr);
  core.HipsEvent().ResetHandler(TRUE);
}

TEST_F(SvcCoreTest, ReputationConnectionsAreCountedAsAllowedOrBlocked) {
  // Installs the lightweight API library at the path given here and loads it, so its recorded
  // statistics can be read back through its export.
  const std::u16string path = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVLWAPI_STAND_IN),
                                                      u"C:\\Program Files\\Halvex\\Vesc", u"HvLWAPI.DLL");
  ptxtest::UniqueLibrary library(LoadLibraryW(path.c_str()));
  ASSERT_NE(library, nullptr);
  // Each report counts two statistics in call order: the total, then allowed for TRUE or blocked
  // for FALSE.
  core.ReportIPReputationConnection(TRUE);
  core.ReportIPReputationConnection(FALSE);
  hvlwapi_stand_in::Record record;
  reinterpret_cast<hvlwapi_stand_in::RecordFn>(GetProcAddress(library.get(), hvlwapi_stand_in::kRecordExport))(&record);
  using Statistic = std::pair<std::u16string, std::u16string>;
  EXPECT_EQ(record.statistics, (std::vector<Statistic>{{u"PTX\\Activity", u"TotalIPReputationConnections"},
                                                       {u"PTX\\Activity", u"TotalIPReputationConnectionsAllowed"},
                                                       {u"PTX\\Activity", u"TotalIPReputationConnections"},
                                                       {u"PTX\\Activity", u"TotalIPReputationConnectionsBlocked"}}));
  // Unloads the helper's copy of the library before the test's own handle to it is released.
  CQarnHelper::LightWeightApi().Unload();
}

}  // namespace
}  // namespace engine_test
