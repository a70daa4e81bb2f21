// Binding the firewall core: loading, registering, the content link, the settings read at
// binding, and unbinding through the hooks.
#include "bridge_fixture.h"

#include "shared/os/not_com_dll.h"
#include "shared/tests/logging/log_capture.h"

#include <ptxtest/patience.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace firecore_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Turns each captured line into "level message" text so whole logs can be matched as strings, for
// example "4 HidLinkLoadCreate:2".
std::vector<std::string> Messages(const std::vector<ptxtest::LogLine>& lines) {
  std::vector<std::string> messages;
  for (const auto& line : lines) messages.push_back(std::to_string(line.level) + " " + line.message);
  return messages;
}

// What the hooks of a test saw, in order.
struct HookRecord {
  // Guards calls: the hooks may run on threads other than the test's.
  std::mutex lock;
  std::vector<std::string> calls;
  // Set by a test, so the unload hook can query this bridge while it is unloading.
  CFireCore* bridge = nullptr;
  std::optional<std::future<bool>> loadedProbe;  // IsCoreLoaded asked from another thread

  void Note(std::string call) {
    std::lock_guard guard(lock);
    calls.push_back(std::move(call));
  }
  // Returns a copy taken under the lock, so callers never read the vector while a hook appends to
  // it.
  std::vector<std::string> Calls() {
    std::lock_guard guard(lock);
    return calls;
  }
};
// The hooks are plain functions with no context argument, so they reach the current test's record
// through this pointer, set and cleared by the fixture.
HookRecord* g_record = nullptr;

// The stand-in's object (or none) behind a point product that notes every call.
class RecordingPointProduct final : public HvxFire::IRegisterPointProduct {
 public:
  // inner may be null (LoadFailing); then Register and Unregister fail and Release frees only this
  // wrapper.
  explicit RecordingPointProduct(HvxFire::IRegisterPointProduct* inner) : inner_(inner) {}

  // The count starts at 1 for the reference handed to the bridge by the load hook.
  ULONG AddRef() override { return ++references_; }
  // "Release" is noted only when the last reference goes, so it appears once per wrapper in the
  // call list.
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      g_record->Note("Release");
      if (inner_ != nullptr) inner_->Release();
      delete this;
    }
    return left;
  }
  FWSTATUS Register(HvxFire::IControl** control, const IID* iid, const GUID* pointProductId) override {
    g_record->Note("Register");
    return inner_ != nullptr ? inner_->Register(control, iid, pointProductId) : FWSTATUS_FAILURE;
  }
  // StringFromGUID2 writes the braced GUID plus a terminator into 39 characters, giving entries
  // such as "Unregister({E179F170-519B-469D-AF72-BF56E2B1EED7}, 1)".
  FWSTATUS Unregister(const GUID* pointProductId, DWORD flags) override {
    WCHAR id[39] = {};
    StringFromGUID2(*pointProductId, id, 39);
    g_record->Note("Unregister(" + plat::Utf16ToUtf8(id) + ", " + std::to_string(flags) + ")");
    return inner_ != nullptr ? inner_->Unregister(pointProductId, flags) : FWSTATUS_FAILURE;
  }
  // The reserved slots are never expected to be called and simply fail.
  FWSTATUS Reserved1() override { return FWSTATUS_FAILURE; }
  FWSTATUS Reserved2() override { return FWSTATUS_FAILURE; }

 private:
  // Private, so the wrapper can be destroyed only through Release.
  ~RecordingPointProduct() = default;

  ULONG references_ = 1;
  HvxFire::IRegisterPointProduct* inner_;
};

// Notes the load, takes the core's object and wraps it only on success; the result is returned
// unchanged either way.
DWORD LoadRecorded(HvxFire::IRegisterPointProduct** pointProduct) {
  g_record->Note("Load");
  void* core = nullptr;
  const DWORD result = NotComDllGetInterface(kCoreName, kFireCoreObjectName, &core, nullptr);
  if (result == 0) *pointProduct = new RecordingPointProduct(static_cast<HvxFire::IRegisterPointProduct*>(core));
  return result;
}

// Hands out an object, yet fails: the bridge must not use it.
DWORD LoadFailing(HvxFire::IRegisterPointProduct** pointProduct) {
  // Returns ERROR_MOD_NOT_FOUND even though it has set an object, so the test can check the bridge
  // still releases it without registering.
  g_record->Note("Load");
  *pointProduct = new RecordingPointProduct(nullptr);
  return ERROR_MOD_NOT_FOUND;
}

// Asks IsCoreLoaded from another thread and waits for the answer (bounded), then unloads
// the core as the default hook does.
void UnloadAskingFromAnotherThread() {
  // Runs IsCoreLoaded on another thread while this hook is in progress; an answer within 30
  // seconds shows the unload is not holding a lock that query needs.
  g_record->Note("Unload");
  CFireCore* bridge = g_record->bridge;
  g_record->loadedProbe = std::async(std::launch::async, [bridge] { return bridge->IsCoreLoaded(); });
  const bool answered = g_record->loadedProbe->wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  g_record->Note(answered ? "IsCoreLoaded answered" : "IsCoreLoaded blocked");
  // Mirrors the default unload: call NotComDllUnload when exported, then free the library if it is
  // still loaded.
  if (HMODULE library = GetModuleHandleW(kCoreName)) {
    if (const auto unload = reinterpret_cast<NotComDllUnloadFn>(GetProcAddress(library, "NotComDllUnload"))) unload();
    FreeLibrary(library);
  }
}

class FireCoreBinding : public BridgeTest {
 protected:
  // Publishes this test's record to the hooks before any of them can run.
  FireCoreBinding() { g_record = &record_; }
  ~FireCoreBinding() override {
    // Waits for the asynchronous probe to finish before record_ and g_record go away, since that
    // probe runs during the unload hook.
    if (record_.loadedProbe && record_.loadedProbe->valid()) record_.loadedProbe->wait();
    g_record = nullptr;
  }

  HookRecord record_;
};

// Init, a second Init, Uninit, then Init again: only the two real bindings register, and Uninit
// releases every core object.
TEST_F(FireCoreBinding, InitUninitInitRegistersUnregistersAndRegistersAgain) {
  EngineDouble bridge;
  ptxtest::LogCapture log;
  auto& core = control();
  ASSERT_TRUE(bridge.Init());
  EXPECT_TRUE(bridge.IsCoreLoaded());
  EXPECT_TRUE(core.HasNotificationSink());
  // A second Init on a loaded core succeeds without another Register.
  EXPECT_TRUE(bridge.Init()) << "a loaded core is not bound twice";
  EXPECT_EQ(core.CallCount("IRegisterPointProduct::Register"), 1u);

  bridge.Uninit();
  EXPECT_FALSE(bridge.IsCoreLoaded());
  EXPECT_FALSE(core.HasNotificationSink());
  EXPECT_EQ(core.CallCount("IRegisterPointProduct::Unregister"), 1u);
  EXPECT_EQ(core.LiveObjects(), 0u) << "everything released before the unload";
  EXPECT_THAT(core.Violations(), IsEmpty());
  // After Uninit the bridge reports shutting down until the next Init clears it.
  EXPECT_TRUE(bridge.IsShuttingDown());

  ASSERT_TRUE(bridge.Init());
  EXPECT_FALSE(bridge.IsShuttingDown());
  EXPECT_TRUE(core.HasNotificationSink());
  EXPECT_EQ(core.CallCount("IRegisterPointProduct::Register"), 2u);
  EXPECT_EQ(core.CallCount("IControl::RegisterForNotifications"), 2u);
  bridge.Uninit();
  // One capture spans both bindings, so each Init contributes its own pair of lines.
  EXPECT_THAT(Messages(log.LinesOf(u"CFireCore::Init")),
              ElementsAre("1 HvxFire::FireCoreRegisterPointProductCreate:0", "4 HidLinkLoadCreate:2",
                          "1 HvxFire::FireCoreRegisterPointProductCreate:0", "4 HidLinkLoadCreate:2"))
      << "the content link is absent: nothing else changes";
}

// The hooks record order: Unregister (flags 1) before the last Release, and the unload after it,
// with IsCoreLoaded still answering during the unload.
TEST_F(FireCoreBinding, UninitUnregistersBeforeTheReleaseAndUnloadsWithoutTheInterfaceLock) {
  ScopedHooks hooks(&LoadRecorded, &UnloadAskingFromAnotherThread);
  EngineDouble bridge;
  record_.bridge = &bridge;
  ASSERT_TRUE(bridge.Init());
  bridge.Uninit();
  EXPECT_THAT(record_.Calls(), ElementsAre("Load", "Register", "Unregister({E179F170-519B-469D-AF72-BF56E2B1EED7}, 1)",
                                           "Release", "Unload", "IsCoreLoaded answered"));
  // IsCoreLoaded, asked from the hook's thread during the unload, must report false.
  EXPECT_FALSE(record_.loadedProbe->get());
  EXPECT_FALSE(CoreIsLoaded()) << "the unload hook freed the library";
}

// Another thread keeps its own reference to the core's object across Uninit; unbinding must wait
// for it before the library goes.
TEST_F(FireCoreBinding, UnbindingWaitsForTheCoreObjectsAnotherThreadStillHolds) {
  EngineDouble bridge;
  auto& core = control();
  ASSERT_TRUE(bridge.Init());
  std::promise<void> holding;
  bool sawTheStop = false;
  // A thread half-way through its work with an object of the core in hand when the stop
  // comes; it gives the object back a moment after the stop began.
  std::thread holder([&] {
    CHvxBase<HvxFire::IRegisterPointProduct> object;
    // Gets a reference directly from the core library, apart from the bridge's own.
    const DWORD got = NotComDllGetInterface(kCoreName, kFireCoreObjectName, reinterpret_cast<void**>(object.Put()), nullptr);
    // Signalled before the early return so that the main thread never waits forever.
    holding.set_value();
    if (got != 0) return;
    // Waits until Uninit has begun, then holds the object 50 ms longer before dropping it at scope
    // end.
    sawTheStop = ptxtest::Eventually([&] { return bridge.IsShuttingDown(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  // Uninit starts only once the holder has its object in hand.
  holding.get_future().wait();
  bridge.Uninit();
  holder.join();
  EXPECT_TRUE(sawTheStop);
  EXPECT_THAT(core.Violations(), IsEmpty()) << "the library went while another thread held its object";
  EXPECT_EQ(core.LiveObjects(), 0u);
  EXPECT_EQ(HvxHeldInterfaces(), 0u);
}

// A failed load still binds the content link, reads the delay setting and seeds the process cache.
TEST_F(FireCoreBinding, AFailedLoadRegistersNothingButTheRestIsSetUp) {
  ScopedHooks hooks(&LoadFailing, &UnloadAskingFromAnotherThread);
  InstallContentLink();
  SetProductDword(u"SqRuleUpdateDelay", 9);
  EngineDouble bridge;
  ptxtest::LogCapture log;
  EXPECT_FALSE(bridge.Init());
  EXPECT_FALSE(bridge.IsCoreLoaded());
  EXPECT_THAT(record_.Calls(), ElementsAre("Load", "Release")) << "neither Register nor notifications";

  const HidLinkProbeState content = ContentLinkState();
  EXPECT_EQ(content.bindCalls, 1u);
  EXPECT_EQ(std::u16string(content.lastDriverName), u"zelids.sys");
  EXPECT_EQ(content.contentObjectsAlive, 1u);
  EXPECT_EQ(bridge.SqRuleUpdateDelay(), 9u);
  DWORD permission = 0;
  // Starts at TRUE so that the lookup visibly clearing it can be checked.
  BOOL sqEnabled = TRUE;
  EXPECT_EQ(bridge.ProcessCache().Lookup(GetCurrentProcessId(), TRUE, permission, sqEnabled), FW_ACTION_ALLOW);
  EXPECT_EQ(permission, PERMISSION_FULL);
  EXPECT_FALSE(sqEnabled) << "no reputation check for the engine's own process";
  // The 126 is the ERROR_MOD_NOT_FOUND returned by LoadFailing.
  EXPECT_THAT(Messages(log.LinesOf(u"CFireCore::Init")),
              ElementsAre("4 HvxFire::FireCoreRegisterPointProductCreate:126",
                          "3 SqRuleUpdateDelay read from registry: 9"));

  bridge.Uninit();
  // Uninit calls no unload hook, because nothing was loaded.
  EXPECT_THAT(record_.Calls(), ElementsAre("Load", "Release")) << "nothing loaded, nothing to unload";
}

TEST_F(FireCoreBinding, AFailedRegisterLeavesNotificationsAlone) {
  control().FailCall("IRegisterPointProduct::Register", 1, FWSTATUS_FAILURE, false);
  EngineDouble bridge;
  ptxtest::LogCapture log;
  EXPECT_FALSE(bridge.Init());
  EXPECT_EQ(control().CallCount("IControl::RegisterForNotifications"), 0u);
  EXPECT_FALSE(control().HasNotificationSink());
  // The failed Register is logged with its status, and RegisterForNotifications is never tried.
  EXPECT_THAT(Messages(log.LinesOf(u"CFireCore::CHvxBase")),
              ElementsAre("4 HvxFire::Register failed: 0x80000001 [FWSTATUS_FAILURE]"));
}

// Init still succeeds and keeps the core when only the notification registration fails; Uninit
// then releases every object.
TEST_F(FireCoreBinding, AFailedNotificationRegistrationStillHoldsTheCore) {
  control().FailCall("IControl::RegisterForNotifications", 1, FWSTATUS_NOT_INITIALIZED, false);
  EngineDouble bridge;
  ptxtest::LogCapture log;
  EXPECT_TRUE(bridge.Init());
  EXPECT_FALSE(control().HasNotificationSink());
  EXPECT_THAT(Messages(log.LinesOf(u"CFireCore::CHvxBase")),
              ElementsAre("4 HvxFire::IHvxControl::RegisterForNotifications failed: 0x80000003 "
                          "[FWSTATUS_NOT_INITIALIZED]"));
  bridge.Uninit();
  EXPECT_EQ(control().LiveObjects(), 0u);
}

// Registry values 2 to 15 are taken as they are; absent, 0, 1, 16 or 0xFFFFFFFF give 5. For
// example 16 yields 5 and logs nothing.
TEST_F(FireCoreBinding, TheReputationRuleDelayTakesTwoToFifteenSeconds) {
  ScopedHooks hooks(&LoadFailing, nullptr);
  const struct {
    std::optional<DWORD> registry;
    DWORD delay;
  } cases[] = {{std::nullopt, 5}, {0, 5}, {1, 5}, {2, 2}, {15, 15}, {16, 5}, {0xFFFFFFFF, 5}};
  for (const auto& c : cases) {
    // 12345 labels the trace of the case with no registry value.
    SCOPED_TRACE(c.registry.value_or(12345));
    // The value stays in the registry for the following cases; the absent case runs first, before
    // anything is written.
    if (c.registry) SetProductDword(u"SqRuleUpdateDelay", *c.registry);
    EngineDouble bridge;
    ptxtest::LogCapture log;
    // The failing load hook makes Init fail, yet the delay must still be read.
    bridge.Init();
    EXPECT_EQ(bridge.SqRuleUpdateDelay(), c.delay);
    const auto lines = Messages(log.LinesOf(u"CFireCore::Init"));
    const bool logged = std::find(lines.begin(), lines.end(),
                                  "3 SqRuleUpdateDelay read from registry: " + std::to_string(c.delay)) != lines.end();
    // The log line appears only when the registry value was used: 15 == 15 logs, while nullopt ==
    // 5 and 16 != 5 do not.
    EXPECT_EQ(logged, c.registry == c.delay) << "only a value taken is logged";
  }
}

// The loader object is released as soon as binding ends, while the bound content object lives
// until Uninit.
TEST_F(FireCoreBinding, TheContentLinkIsBoundAndItsLoaderObjectReleasedAtOnce) {
  InstallContentLink();
  EngineDouble bridge;
  ptxtest::LogCapture log;
  ASSERT_TRUE(bridge.Init());
  HidLinkProbeState content = ContentLinkState();
  EXPECT_EQ(content.loadObjectsHandedOut, 1u);
  EXPECT_EQ(content.loadObjectsAlive, 0u);
  EXPECT_EQ(content.bindCalls, 1u);
  EXPECT_EQ(std::u16string(content.lastDriverName), u"zelids.sys");
  EXPECT_EQ(content.contentObjectsAlive, 1u);
  bridge.Uninit();
  EXPECT_EQ(ContentLinkState().contentObjectsAlive, 0u) << "released with the core";
  EXPECT_THAT(Messages(log.LinesOf(u"CFireCore::Init")), ElementsAre("1 HvxFire::FireCoreRegisterPointProductCreate:0"));

  // With binding failing, Init still succeeds and keeps no content or loader objects.
  SetBindResult(FWSTATUS_FAILURE);
  ASSERT_TRUE(bridge.Init()) << "the content link is optional";
  EXPECT_EQ(ContentLinkState().contentObjectsAlive, 0u);
  EXPECT_EQ(ContentLinkState().loadObjectsAlive, 0u);
  // -2147483647 is 0x80000001, the FWSTATUS_FAILURE set above, logged as a signed number; the
  // earlier lines remain because the capture spans both Inits.
  EXPECT_THAT(Messages(log.LinesOf(u"CFireCore::Init")),
              ElementsAre("1 HvxFire::FireCoreRegisterPointProductCreate:0",
                          "1 HvxFire::FireCoreRegisterPointProductCreate:0", "4 HidLinkLoadCreate:-2147483647"));
  bridge.Uninit();
}

// Destroying the bridge without calling Uninit must still unregister the notification sink and
// release every core object.
TEST_F(FireCoreBinding, DestroyingABoundBridgeLetsTheCoreGo) {
  {
    EngineDouble bridge;
    ASSERT_TRUE(bridge.Init());
    EXPECT_TRUE(control().HasNotificationSink());
  }
  EXPECT_FALSE(control().HasNotificationSink()) << "unregistered as the point product went";
  EXPECT_EQ(control().LiveObjects(), 0u);
}

}  // namespace
}  // namespace firecore_test
