// The engine library's module: its registration (scripts and the event handler with the
// stand-in broker, through the built library), the engine's start with the pending
// re-enable, and the subscribers to the service's change notifications.
#include "engine/module/ptx_evt_module.h"
#include "firecore/os_firewall.h"
#include "shared/base/global_table.h"
#include "shared/base/init_com.h"
#include "shared/registry/ptx_product_key.h"

#include <eventbroker/stand_in.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/stack_object.h>
#include <win32/files/machine.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace {

// A subscriber: counts what it is told, answers `result`, and can hang in its call until
// released.
class Sink final : public ptxtest::StackObject<IPTXServiceEvent> {
 public:
  // Entered is set before any wait, so a test can see the call has begun while changes and
  // lastMask still hold their old values; they change only once a hung call is let go. The
  // returned result decides how the module treats this subscriber, e.g. RPC_E_DISCONNECTED gets it
  // dropped.
  STDMETHODIMP OnSettingChanged(ULONG mask) override {
    entered = true;
    if (hang) released.get_future().wait();
    ++changes;
    lastMask = mask;
    return result;
  }
  STDMETHODIMP OnServiceShutdown() override {
    ++shutdowns;
    return S_OK;
  }

  // Atomic because the module may call in from its own threads while the test reads these.
  std::atomic<int> changes{0};
  std::atomic<int> shutdowns{0};
  std::atomic<ULONG> lastMask{0};
  HRESULT result = S_OK;
  bool hang = false;
  std::atomic<bool> entered{false};
  // A promise can be fulfilled only once, which is why releasing goes through Let.
  std::promise<void> released;

  // Lets a hung call go on (once; later calls do nothing).
  void Let() {
    // The exchange makes only the first Let call set_value; a second set_value would throw
    // std::future_error.
    if (!let_.exchange(true)) released.set_value();
  }

 private:
  std::atomic<bool> let_{false};
};

class PtxEvtModuleTest : public ptxtest::MachineTest {
 protected:
  // StopService keeps the engine object, so whatever a test started is stopped here before the
  // module is destroyed.
  ~PtxEvtModuleTest() override {
    if (const auto engine = module.GetSvcCore()) engine->Stop();
  }
  // Checks S_OK and a nonzero cookie on every registration and hands back the cookie for Unadvise
  // or for excluding a subscriber.
  DWORD Advise(Sink& sink) {
    DWORD cookie = 0;
    EXPECT_EQ(module.Advise(&sink, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    return cookie;
  }

  // Declaration order: COM is initialized first and the broker exists before the module, and
  // destruction runs in reverse, so the module goes before the broker and COM.
  CInitCom com;
  eventbroker_stand_in::ScopedEventBroker broker;
  CPtxEvtModule module;
};

using Calls = std::vector<eventbroker_stand_in::Call>;

// The handler class passed with each event id on registration and on unregistration.
constexpr char16_t kHandlerClass[] = u"{90DBDD22-4A4A-4B23-8BBC-969C9869E1D6}";
// Eleven ids, in the order the golden sequences expect them.
constexpr const char16_t* kEventIds[] = {
    u"{6AF5EAB4-794C-4982-BF83-03946F117CD6}", u"{F8C46E6E-FB7F-41e6-91D8-8383D072B027}",
    u"{28A69DCA-188E-4b07-9642-CCCC37159903}", u"{3C1E000D-CAAB-467c-9E94-863FA0D187DE}",
    u"{E16DB5F0-13E8-4536-ACA7-FC340AF64A2A}", u"{054C57AD-E41D-447c-A7E4-04780F74F0EC}",
    u"{E35FEDB5-F4F7-4643-B4D1-B217205253E7}", u"1E7BB0EE-8898-48e0-9F46-11DA0C95625C",
    u"{ED21B84F-727F-479f-92F6-1E7CBABFB5CB}", u"{348416E2-0A3E-483B-80BC-7C6858DC40FD}",
    u"{E24B62F6-EA17-4b97-9E25-801115CF0B26}"};

// The exact sequence a full pass must produce: one BeginRegistration for u"PTX", one `name` call
// per event id with the handler class, then CommitRegistration, thirteen calls in all.
Calls GoldenCalls(const char* name) {
  Calls calls{{"BeginRegistration", u"PTX", {}, 0}};
  for (const char16_t* id : kEventIds) calls.push_back({name, id, kHandlerClass, 0});
  calls.push_back({"CommitRegistration", {}, {}, 0});
  return calls;
}

// Clearing first means nullopt leaves no value at all rather than whatever an earlier case wrote.
void SetReenable(std::optional<DWORD> value) {
  SetReenableRegistryFlag(false, 0);
  if (value) SetReenableRegistryFlag(true, static_cast<LONG>(*value));
}

// A size-only query: true whenever the value exists, whatever its type.
bool ReenableLeft() {
  DWORD size = 0;
  return RegGetValueW(HKEY_LOCAL_MACHINE, kPtxProductKey, u"Reenable", RRF_RT_ANY, nullptr, nullptr, &size) ==
         ERROR_SUCCESS;
}

// Reads a key's default string into a zeroed 64-character buffer (the size is given in bytes,
// 128), so a missing key or value comes back as empty text.
std::u16string ClassesText(const std::u16string& path) {
  char16_t text[64] = {};
  DWORD size = sizeof text;
  RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text, &size);
  return text;
}

bool ClassesKeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Loads the built library from its installed path and looks up each exported name.
TEST_F(PtxEvtModuleTest, TheLibraryExportsEveryCallOfTheFeedbackLibrary) {
  const std::u16string path = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_PTXEVT_LIBRARY),
                                                      u"C:\\Program Files\\Halvex\\PTX", u"PtxEvt.dll");
  ptxtest::UniqueLibrary library(LoadLibraryW(path.c_str()));
  ASSERT_NE(library, nullptr);
  const char* const names[] = {
      "feedback_freeaddrinfo", "feedback_getaddrinfo", "feedback_gethostbyname", "feedback_log_event",
      "feedback_lookup_whois", "feedback_pending", "feedback_proxy_auth", "feedback_ret_to_str",
      "feedback_set_autotransmit_interval", "feedback_set_autotransmit_size", "feedback_set_certs",
      "feedback_set_server", "feedback_setopt_file_store", "feedback_setopt_log_dns", "feedback_setopt_mem_store",
      "feedback_setopt_product_id", "feedback_setopt_serial_number", "feedback_setup_ssl",
      "feedback_setup_ssl_threads", "feedback_shutdown_ssl", "feedback_shutdown_ssl_threads", "feedback_transmit",
      "feedback_use_proxy", "feedback_whois_set_frequency"};
  // Keeps the list at its twenty-four entries, so dropping a name fails the build rather than
  // passing quietly.
  static_assert(std::size(names) == 24);
  for (const char* name : names) EXPECT_NE(GetProcAddress(library.get(), name), nullptr) << name;
  using Text = const char* (*)(int);
  // The function's text for one return code is compared as well, so the export is called as well
  // as found.
  const auto text = reinterpret_cast<Text>(GetProcAddress(library.get(), "feedback_ret_to_str"));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text(22), "frc_NOT_INITIALIZED");
}

TEST_F(PtxEvtModuleTest, RegisteringTheLibraryMakesExactlyTheGoldenCallsAndKeys) {
  const std::u16string path = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_PTXEVT_LIBRARY),
                                                      u"C:\\Program Files\\Halvex\\PTX", u"PtxEvt.dll");
  ptxtest::UniqueLibrary library(LoadLibraryW(path.c_str()));
  ASSERT_NE(library, nullptr);
  using ServerFn = HRESULT (*)();
  const auto registerServer = reinterpret_cast<ServerFn>(GetProcAddress(library.get(), "DllRegisterServer"));
  const auto unregisterServer = reinterpret_cast<ServerFn>(GetProcAddress(library.get(), "DllUnregisterServer"));
  ASSERT_NE(registerServer, nullptr);
  ASSERT_NE(unregisterServer, nullptr);

  // The registration must go through the broker in exactly the golden order, with nothing before,
  // between or after.
  EXPECT_EQ(registerServer(), S_OK);
  EXPECT_EQ(broker.Calls(), GoldenCalls("RegisterHandler"));
  EXPECT_TRUE(ClassesKeyExists(u"CLSID\\{83EEF1DB-16A2-426F-843D-85A5348337C1}\\InprocServer32"));
  EXPECT_TRUE(ClassesKeyExists(u"CLSID\\{90DBDD22-4A4A-4b23-8BBC-969C9869E1D6}\\InprocServer32"));
  EXPECT_TRUE(ClassesKeyExists(u"AppID\\PtxEvt.DLL"));
  EXPECT_EQ(ClassesText(u"AppID\\{FA46DF22-D4D6-4253-953D-47BD37428A40}"), u"PtxEvt");

  // The engine's class is made from the registration.
  {
    ATL::CComPtr<IPTXServiceControl> control;
    ASSERT_EQ(CoCreateInstance(CLSID_PTXServiceImpl, nullptr, CLSCTX_INPROC_SERVER, IID_IPTXServiceControl,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    EXPECT_EQ(control->Ping(), S_OK);
  }
  CoFreeUnusedLibraries();

  // The count taken here lets the check below compare only the calls the unregistration added.
  const std::size_t registered = broker.Calls().size();
  EXPECT_EQ(unregisterServer(), S_OK);
  const Calls calls = broker.Calls();
  EXPECT_EQ(Calls(calls.begin() + static_cast<std::ptrdiff_t>(registered), calls.end()),
            GoldenCalls("UnregisterHandler"));
  EXPECT_FALSE(ClassesKeyExists(u"CLSID\\{83EEF1DB-16A2-426F-843D-85A5348337C1}"));
  EXPECT_FALSE(ClassesKeyExists(u"CLSID\\{90DBDD22-4A4A-4b23-8BBC-969C9869E1D6}"));
}

// A refused BeginRegistration stops before any handler call: an HRESULT failure or S_FALSE is
// passed through as it is, while S_OK with a nonzero result becomes E_FAIL.
TEST_F(PtxEvtModuleTest, ABrokerThatRefusesTheRegistrationStopsItWithoutFailingTheScripts) {
  struct Case {
    HRESULT hr;
    DWORD result;
    HRESULT expected;  // of RegisterEventHandler
  };
  for (const Case& c : {Case{E_ACCESSDENIED, 0, E_ACCESSDENIED}, Case{S_OK, 0x10000, E_FAIL}, Case{S_OK, 1, E_FAIL},
                        Case{S_FALSE, 0, S_FALSE}}) {
    SCOPED_TRACE(c.hr);
    const std::size_t before = broker.Calls().size();
    broker.FailCall("BeginRegistration", c.hr, c.result);
    EXPECT_EQ(module.RegisterEventHandler(TRUE), c.expected);
    // Exactly one call is recorded per case, the refused BeginRegistration itself.
    EXPECT_EQ(broker.Calls().size(), before + 1);  // begun, nothing registered or committed
  }
  // BeginRegistration answers S_OK again, so the next pass reaches its handler calls.
  broker.FailCall("BeginRegistration", S_OK);
  const std::size_t refused = broker.Calls().size();
  broker.FailCall("CommitRegistration", E_FAIL);
  // FALSE takes the unregistering path: all eleven UnregisterHandler calls are still made, and the
  // failing commit turns the result into E_FAIL.
  EXPECT_EQ(module.RegisterEventHandler(FALSE), E_FAIL);
  const Calls calls = broker.Calls();
  EXPECT_EQ(Calls(calls.begin() + static_cast<std::ptrdiff_t>(refused), calls.end()), GoldenCalls("UnregisterHandler"));
  // A commit whose result reports a problem fails the registration as well.
  broker.FailCall("CommitRegistration", S_OK, 0x10000);
  EXPECT_EQ(module.RegisterEventHandler(TRUE), E_FAIL);
  // With the commit answering plain S_OK again, registration succeeds.
  broker.FailCall("CommitRegistration", S_OK);
  EXPECT_EQ(module.RegisterEventHandler(TRUE), S_OK);
}

// "Reenable" before a start (nullopt: none), and what the start makes of it.
struct ReenableCase {
  const char* name;
  bool restartFirst;
  std::optional<DWORD> value;
  // The engine's ReenableFlag expected after the start.
  LONG reenables;
  // Whether the Reenable value is still in the product key after the start.
  bool valueLeft;
};

TEST_F(PtxEvtModuleTest, TheFirstStartAfterARestartReenablesOnAnyValueLaterStartsOnlyOnAPositiveOne) {
  // First start: any value, even 0, re-enables and the value is removed. Later start: 0 neither
  // re-enables nor is removed, 30 re-enables and is removed. No value re-enables on neither kind
  // of start.
  const ReenableCase cases[] = {
      {"first start, 0", true, 0u, 1, false},    {"later start, 0", false, 0u, 0, true},
      {"later start, 30", false, 30u, 1, false}, {"later start, none", false, std::nullopt, 0, false},
      {"first start, none", true, std::nullopt, 0, false},
  };
  for (const ReenableCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the rows marked restartFirst simulate a restart, which is what makes IsFirstStart TRUE
    // for the next start.
    if (c.restartFirst) plat::SimulateMachineRestart();
    SetReenable(c.value);
    ASSERT_EQ(module.StartService(), S_OK);
    EXPECT_EQ(module.IsFirstStart(), c.restartFirst ? TRUE : FALSE);
    const auto engine = module.GetSvcCore();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->ReenableFlag(), c.reenables);
    EXPECT_EQ(ReenableLeft(), c.valueLeft);
    EXPECT_EQ(module.StopService(), S_OK);
    // The same engine object is still returned after the stop and is replaced only by the next
    // start.
    EXPECT_EQ(module.GetSvcCore(), engine);  // kept until the next start
  }
}

TEST_F(PtxEvtModuleTest, TheExcludedSubscriberIsNotToldAndAFailingOneIsDroppedForGood) {
  Sink first, second, failing;
  failing.result = RPC_E_DISCONNECTED;
  const DWORD firstCookie = Advise(first);
  const DWORD secondCookie = Advise(second);
  Advise(failing);

  // Records the second cookie as excluded; the notification pass below skips it.
  module.FireSettingsChanged(4, secondCookie);
  EXPECT_EQ(module.ExcludedSubscriber(), secondCookie);
  module.NotifySettingChanged(4);
  EXPECT_EQ(first.changes, 1);
  EXPECT_EQ(first.lastMask, 4u);
  EXPECT_EQ(second.changes, 0);
  // The failing subscriber is called once, answers RPC_E_DISCONNECTED, and is then missing from
  // Subscribers.
  EXPECT_EQ(failing.changes, 1);
  EXPECT_EQ(module.Subscribers(), (std::set<DWORD>{firstCookie, secondCookie}));
  EXPECT_EQ(module.ExcludedSubscriber(), secondCookie);  // stays after the pass

  // Cookie 0 excludes nobody, so the second subscriber is told this time.
  module.FireSettingsChanged(1, 0);  // nobody excluded
  EXPECT_EQ(module.NotifySettingChanged(1), S_OK);
  EXPECT_EQ(first.changes, 2);
  EXPECT_EQ(second.changes, 1);
  EXPECT_EQ(failing.changes, 1);  // not called again

  // A cookie that was never handed out clears the exclusion instead of being kept.
  module.FireSettingsChanged(1, 777);  // not a subscriber: none excluded
  EXPECT_EQ(module.ExcludedSubscriber(), 0u);
  EXPECT_EQ(module.Unadvise(secondCookie), S_OK);
  // A second Unadvise of the same cookie fails with E_INVALIDARG.
  EXPECT_EQ(module.Unadvise(secondCookie), E_INVALIDARG);  // no longer a subscriber
  EXPECT_EQ(module.Subscribers(), (std::set<DWORD>{firstCookie}));
}

// A cookie from the global interface table that Advise never handed out is refused, and its entry
// is left in place, so the test revokes it itself.
TEST_F(PtxEvtModuleTest, UnadviseRevokesOnlyCookiesItHandedOut) {
  Sink other;
  CComPtr<IGlobalInterfaceTable> table = GetGlobalTable();
  ASSERT_NE(table, nullptr);
  DWORD foreign = 0;
  ASSERT_EQ(table->RegisterInterfaceInGlobal(&other, IID_IUnknown, &foreign), S_OK);
  EXPECT_EQ(module.Unadvise(foreign), E_INVALIDARG);
  CComPtr<IUnknown> still;
  EXPECT_EQ(table->GetInterfaceFromGlobal(foreign, IID_IUnknown, reinterpret_cast<void**>(&still)), S_OK);
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(foreign), S_OK);
}

// Either null argument gives E_INVALIDARG without touching the cookie (it stays 5) or adding a
// subscriber.
TEST_F(PtxEvtModuleTest, AdviseWithANullArgumentChangesNothing) {
  Sink sink;
  DWORD cookie = 5;
  EXPECT_EQ(module.Advise(nullptr, &cookie), E_INVALIDARG);
  EXPECT_EQ(module.Advise(&sink, nullptr), E_INVALIDARG);
  EXPECT_EQ(cookie, 5u);
  EXPECT_TRUE(module.Subscribers().empty());
}

TEST_F(PtxEvtModuleTest, StoppingTellsTheSubscribersUnlessWindowsShutsDown) {
  for (const bool shuttingDown : {true, false}) {
    SCOPED_TRACE(shuttingDown);
    // The shutting_down machine setting decides whether StopService sends OnServiceShutdown.
    plat::SetMachineSetting("shutting_down", shuttingDown ? "1" : "0");
    Sink sink;
    const DWORD cookie = Advise(sink);
    ASSERT_EQ(module.StartService(), S_OK);
    EXPECT_EQ(module.StopService(), S_OK);
    EXPECT_EQ(sink.shutdowns, shuttingDown ? 0 : 1);
    EXPECT_EQ(module.Subscribers().count(cookie), shuttingDown ? 1u : 0u);
    // The sink dies at the end of each pass, so a subscriber left registered is removed here;
    // otherwise the next pass's stop would call a destroyed object.
    if (shuttingDown) module.Unadvise(cookie);
  }
}

TEST_F(PtxEvtModuleTest, AHungSubscriberDoesNotHoldUpAdvise) {
  Sink hung;
  hung.hang = true;
  Advise(hung);
  Sink late;
  // Each thread joins COM itself, whatever apartment this thread is left in.
  auto pass = std::async(std::launch::async, [&] {
    // Each thread joins COM itself, whatever apartment the test thread is in.
    CInitCom threadCom;
    return module.NotifySettingChanged(1);
  });
  std::future<HRESULT> advised;
  // Declared after the futures, so destroyed before them: however the test ends, the hung
  // call goes on and no future is left waiting on it.
  struct LetGo {
    // Held by reference; the sink outlives this guard because it is declared earlier.
    Sink& sink;
    ~LetGo() { sink.Let(); }
  } letGo{hung};
  // Waits until the pass is inside the hung call, so the Advise below runs while a notification is
  // in progress.
  ASSERT_TRUE(ptxtest::Eventually([&] { return hung.entered.load(); }));

  // Advise runs on its own thread with its own COM, so a blocked Advise shows as a timeout rather
  // than hanging the test thread.
  advised = std::async(std::launch::async, [&] {
    CInitCom threadCom;
    DWORD cookie = 0;
    return module.Advise(&late, &cookie);
  });
  // The result is taken before Let, so releasing the hung call cannot hide an Advise that was
  // waiting on it.
  const bool answered = advised.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  hung.Let();
  EXPECT_TRUE(answered);
  // After the release both threads must finish: Advise with S_OK and the pass with S_OK.
  ASSERT_EQ(advised.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(advised.get(), S_OK);
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pass.get(), S_OK);
  // The late subscriber got nothing because it was added after the pass had taken its list.
  EXPECT_EQ(late.changes, 0);  // advised after the pass took its list
  // Two subscribers remain: the hung one and the late one.
  EXPECT_EQ(module.Subscribers().size(), 2u);
}

}  // namespace
