// The "Network Monitor" thread: the start delay, the new networks it decides, Internet
// Connection Sharing, the categories Windows gives the connected networks, and the
// Windows Firewall synchronisation put off while the firewall's rules keep changing.
#include "engine/network/network_monitor.h"
#include "engine/network/sync_recorder.h"
#include "engine/tests/engine_fixture.h"
#include "shared/base/init_com.h"

#include <net/machine_network.h>
#include <ptxtest/build_file.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/network.h>
#include <ptxtest/patience.h>
#include <ptxtest/services.h>
#include <ptxtest/unique_handle.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine_test::monitor_test {
namespace {

using namespace std::chrono_literals;

constexpr char16_t kFirewallRules[] =
    u"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules";
constexpr char16_t kProfiles[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Profiles";
constexpr char16_t kRefreshEnd[] = u"networks were enumerated";
constexpr char16_t kSyncStarted[] = u"[WINFWSYNC] Windows Firewall Rules Sync started";
constexpr GUID kHomeNetwork = {0x6B3D1A20, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}};
constexpr char16_t kHomeNetworkText[] = u"{6B3D1A20-1111-4222-8333-445566778899}";
const std::vector<BYTE> kRouterMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Creates the key under HKEY_LOCAL_MACHINE if it is missing and writes one value; a failed ASSERT
// here ends only this helper, not the calling test.
void SetValue(const std::u16string& path, const char16_t* name, DWORD type, const void* data, DWORD size) {
  ptxtest::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}
void SetNumber(const std::u16string& path, const char16_t* name, DWORD value) {
  SetValue(path, name, REG_DWORD, &value, sizeof value);
}
void SetText(const std::u16string& path, const char16_t* name, const std::u16string& text) {
  // The size counts the terminating null, which REG_SZ data carries: "Shared" takes (6 + 1) × 2 =
  // 14 bytes.
  SetValue(path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}
// Returns nothing when the value is absent or is not a REG_DWORD, which lets a test tell "not
// recorded" from a recorded 0.
std::optional<DWORD> Number(const std::u16string& path, const char16_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

// An adapter of the machine on 192.168.<subnet>.0/24, private, its gateway at .1.
CPtxNetworkAdapter Adapter(const std::u16string& name, BYTE subnet, std::vector<BYTE> mac,
                           DWORD medium = FW_PHYSICAL_MEDIUM_WIRED) {
  CPtxNetworkAdapter adapter;
  adapter.isPrivate = TRUE;
  adapter.name = name;
  adapter.description = name + u" adapter";
  // The gateway is .1 of the subnet, since << binds tighter than |: subnet 1 gives 0xC0A80001 |
  // 0x100 = 0xC0A80101, which is 192.168.1.1.
  adapter.SetGatewayIp(0xC0A80001 | static_cast<DWORD>(subnet) << 8);
  // An empty `mac` leaves a gateway MAC length of 0, which is the case the monitor adds as
  // standard without raising the event.
  std::copy(mac.begin(), mac.end(), adapter.gatewayMac);
  adapter.gatewayMacLength = static_cast<DWORD>(mac.size());
  // The host sits at .10 with a /24 mask, so a rule made for this adapter spans 192.168.<subnet>.0
  // to .255.
  adapter.AddAddress(V4(192, 168, subnet, 10), 0xFFFFFF00, 24);
  adapter.medium = medium;
  return adapter;
}

// The engine whose new-network event the test answers, and that can hold the thread
// that logs a given line until the test lets it go.
class MonitoredEngine : public RecordingEngine {
 public:
  // Both events are manual-reset and start unset, so once set they stay set: Blocked can be polled
  // after the fact, and after LetGo any later matching line no longer waits.
  MonitoredEngine() : blocked_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  HRESULT newNetworkResult = S_OK;
  DWORD newNetworkLevel = NETWORK_TYPE_PUBLIC;
  HRESULT OnNewNetwork(const CPtxNetworkAdapter& adapter, DWORD* trust) override {
    {
      std::lock_guard guard(lock_);
      // Records the level the monitor preset before this override overwrites it; the tests expect
      // 1 there.
      raised_.push_back(plat::Utf16ToUtf8(adapter.name) + " " + std::to_string(*trust));
    }
    // On failure the preset is left untouched and the HRESULT goes back to the monitor; the
    // failing case shows detection stops at that adapter.
    if (SUCCEEDED(newNetworkResult)) *trust = newNetworkLevel;
    return newNetworkResult;
  }
  // The adapters the event was raised for, each with the level it was preset to.
  std::vector<std::string> Raised() {
    std::lock_guard guard(lock_);
    return raised_;
  }

  // The thread that logs `line` waits there until LetGo.
  void BlockOn(std::u16string line) {
    std::lock_guard guard(lock_);
    blockOn_ = std::move(line);
  }
  HANDLE Blocked() const { return blocked_.get(); }
  void LetGo() { SetEvent(release_.get()); }
  BOOL OnLogMessage(DWORD level, LPCWSTR format, plat::FormatArgs args) override {
    // The line is recorded before any hold, so Count already sees the held line while its thread
    // waits.
    const BOOL handled = RecordingEngine::OnLogMessage(level, format, args);
    bool block = false;
    {
      std::lock_guard guard(lock_);
      // The lock is released before the wait below, so other threads can still log and call Raised
      // while one thread is held; an empty blockOn_ holds nothing.
      block = !blockOn_.empty() && plat::FormatWV(format, args) == blockOn_;
    }
    if (block) {
      SetEvent(blocked_.get());
      // The wait is bounded by the patience, so a test that never calls LetGo does not hold the
      // logging thread indefinitely.
      WaitForSingleObject(release_.get(), static_cast<DWORD>(std::chrono::milliseconds(ptxtest::kPatience).count()));
    }
    return handled;
  }

  // The lines that hold `part`, one a line, for a failure's message.
  std::string LinesWith(std::u16string_view part) {
    std::string text;
    for (const auto& line : Lines())
      if (line.text.find(part) != std::u16string::npos) text += plat::Utf16ToUtf8(line.text) + "\n";
    return text;
  }
  // Counts every line that holds `part` anywhere, so a prefix counts all lines whose tails differ.
  int Count(std::u16string_view part) {
    int count = 0;
    for (const auto& line : Lines()) count += line.text.find(part) != std::u16string::npos ? 1 : 0;
    return count;
  }

 private:
  // Guards raised_ and blockOn_, which the monitor's thread and the test thread both touch.
  std::mutex lock_;
  std::vector<std::string> raised_;
  std::u16string blockOn_;
  ptxtest::UniqueHandle blocked_;
  ptxtest::UniqueHandle release_;
};

class NetworkMonitor : public ptxtest::MachineTest {
 protected:
  NetworkMonitor() { CreateWatchedKeys(); }
  // What Windows has: the sharing service (stopped) with the firewall's rules below its
  // key, and the network list; the watches open the keys.
  static void CreateWatchedKeys() {
    ptxtest::InstallService(u"SharedAccess");
    // A placeholder value, so the rules key exists when the watch opens it; the tests do not read
    // it back.
    SetNumber(kFirewallRules, u"Placeholder", 0);
    // Category 1 is private; a test that writes 0 here makes a change the network-list watch sees.
    SetNumber(std::u16string(kProfiles) + u"\\" + kHomeNetworkText, u"Category", 1);
  }
  ~NetworkMonitor() override {
    // engine_ is null when a test already reset it; otherwise the thread is stopped here, before
    // the member's destruction takes the engine it runs on.
    if (engine_ != nullptr) engine_->NetworkMonitor().Stop();
  }

  MonitoredEngine& Engine() { return *engine_; }
  CPtxNetworkMonitor& Monitor() { return engine_->NetworkMonitor(); }

  // Starts the thread; returns once both watches are set.
  void StartMonitor() {
    Monitor().Start(nullptr);
    ASSERT_TRUE(ptxtest::Eventually([&] {
      // The "(" keeps the first-watch line apart from the "in loop" line logged on each re-watch,
      // so exactly one first watch of each key is required.
      return Engine().Count(u"RegNotifyChangeKeyValue set on WIN_FIREWALL_POLICIES_KEY (") == 1 &&
             Engine().Count(u"RegNotifyChangeKeyValue set on WIN_NETWORK_SYNC_KEY") == 1;
    })) << Engine().LinesWith(u"KEY");
  }
  // A refresh past the start delay, waited for to its end.
  void Refresh() {
    const int before = Engine().Count(kRefreshEnd);
    // Five seconds of fake clock let the scheduled refresh fire; callers first advance 60 seconds
    // past the start delay, so it runs instead of being put off.
    Monitor().ScheduleRefresh();
    clock().Advance(5s);
    ASSERT_TRUE(ptxtest::Eventually([&] { return Engine().Count(kRefreshEnd) > before; }));
  }
  void SetAdapters(std::vector<CPtxNetworkAdapter> adapters) {
    // Adapters take effect only on commit; the monitor reads the committed set.
    Engine().NetworkInfo().SetNewAdapters(std::move(adapters));
    Engine().NetworkInfo().CommitAdapters();
  }
  // "from-to mac level" per IP rule, then "autotrust N".
  std::vector<std::string> Rules() {
    return Engine().Read([](CPTXSettings& settings) {
      std::vector<std::string> lines;
      for (const auto& rule : settings.ipRules) {
        lines.push_back(plat::Utf16ToUtf8(rule->fromText + u"-" + rule->toText + u" " + rule->macText) + " L" +
                        std::to_string(rule->accessLevel));
      }
      lines.push_back("autotrust " + std::to_string(settings.autoTrustNetwork));
      return lines;
    });
  }
  // A change of the Windows Firewall's rules, waited for until the monitor took it and
  // watches again.
  void ChangeFirewallRules(DWORD value) {
    constexpr char16_t kWatchedAgain[] = u"[WINFWSYNC] RegNotifyChangeKeyValue set on WIN_FIREWALL_POLICIES_KEY in loop";
    const int before = Engine().Count(kWatchedAgain);
    SetNumber(kFirewallRules, u"Rule", value);
    // Waiting for the re-watch makes each call one notification of its own; the test expecting
    // three notifications for three calls relies on this.
    ASSERT_TRUE(ptxtest::Eventually([&] { return Engine().Count(kWatchedAgain) > before; }));
  }

  // Moves the clock a second at a time (ten at most) until `done` holds.
  bool AdvanceUntil(const std::function<bool()>& done) {
    // Each one-second step polls `done` 50 times 10 ms apart, about half a second of real time;
    // ten steps cover ten fake seconds, then it gives up.
    for (int step = 0; step < 10; ++step) {
      clock().Advance(1s);
      for (int look = 0; look < 50; ++look) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
      }
    }
    return false;
  }
  bool AdvanceUntilLogged(const std::u16string& line) {
    return AdvanceUntil([&] { return Engine().Count(line) > 0; });
  }

  // Each fixture starts with an engine made at the fake clock's current time, which the
  // start-delay test counts from.
  std::unique_ptr<MonitoredEngine> engine_ = std::make_unique<MonitoredEngine>();
};

TEST_F(NetworkMonitor, ARefreshWithinTheStartDelayIsPutOffInStepsOfFiveSeconds) {
  StartMonitor();
  Monitor().ScheduleRefresh();
  const LONG scheduled = Monitor().ScheduledRefreshes();
  // The engine was made now; its start delay is 60 seconds.
  for (int step = 1; step < 12; ++step) {
    // Eleven advances reach 55 seconds, each putting the refresh off again and raising
    // ScheduledRefreshes by one, with no refresh finished.
    clock().Advance(5s);
    ASSERT_TRUE(ptxtest::Eventually([&] { return Monitor().ScheduledRefreshes() == scheduled + step; }));
    EXPECT_EQ(Engine().Count(kRefreshEnd), 0);
  }
  // The twelfth advance reaches 60 seconds and the refresh runs; Refreshes counts all twelve
  // firings including the eleven put off, while ScheduledRefreshes stays eleven above where it
  // began.
  clock().Advance(5s);
  ASSERT_TRUE(ptxtest::Eventually([&] { return Engine().Count(kRefreshEnd) == 1; }));
  EXPECT_EQ(Monitor().ScheduledRefreshes(), scheduled + 11);
  EXPECT_EQ(Monitor().Refreshes(), 12);

  // A change of Windows's network list schedules the next one.
  SetNumber(std::u16string(kProfiles) + u"\\" + kHomeNetworkText, u"Category", 0);
  // Writing the profile's Category wakes the network-list watch, which schedules one more refresh
  // and then sets its watch again.
  ASSERT_TRUE(ptxtest::Eventually([&] { return Monitor().ScheduledRefreshes() == scheduled + 12; }));
  EXPECT_TRUE(Engine().Logged(3, u"[NETMON_SYNC] Received notification of Windows network registry changed"));
  EXPECT_TRUE(ptxtest::Eventually(
      [&] { return Engine().Logged(3, u"[NETMON_SYNC] RegNotifyChangeKeyValue set on WIN_NETWORK_SYNC_KEY in loop"); }));
}

TEST_F(NetworkMonitor, NewNetworksAreDecided) {
  const std::vector<BYTE> otherMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
  struct Case {
    const char* what;
    std::vector<CPtxNetworkAdapter> adapters;
    std::function<void(MonitoredEngine&)> arrange;
    std::vector<std::string> raised;
    std::vector<std::string> rules;
    const char16_t* line;
    int times = 1;
  };
  // Each case gets its own machine root and engine; `raised` lists "adapter preset-level" per
  // event, `rules` the IP rules followed by the automatic-trust option, and `line` must appear
  // `times` times.
  const Case cases[] = {
      {"automatic trust takes a wired network in at Home and switches itself off",
       {Adapter(u"eth0", 1, kRouterMac)},
       [](MonitoredEngine&) {},
       {},
       {"192.168.1.0-192.168.1.255 001122334455 L0", "autotrust 0"},
       u"[NETMON] Firewall auto-added following adapter because of auto-trust option: "},
      {"a wireless network raises the event even so",
       {Adapter(u"wlan0", 1, kRouterMac, FW_PHYSICAL_MEDIUM_WIRELESS)},
       [](MonitoredEngine&) {},
       {"wlan0 1"},
       {"192.168.1.0-192.168.1.255 001122334455 L2", "autotrust 1"},
       u"[NETMON] OnNewNetwork returned access level 2 for adapter: "},
      {"without automatic trust the event decides, one network after another",
       {Adapter(u"eth0", 1, kRouterMac), Adapter(u"eth1", 2, otherMac)},
       [](MonitoredEngine& e) { e.Edit([](CPTXSettings& s) { s.autoTrustNetwork = 0; }); },
       {"eth0 1", "eth1 1"},
       {"192.168.1.0-192.168.1.255 001122334455 L2", "192.168.2.0-192.168.2.255 001122334466 L2", "autotrust 0"},
       u"[NETMON] OnNewNetwork returned access level 2 for adapter: ",
       2},
      {"a network without the gateway's MAC is standard, without the event",
       {Adapter(u"eth0", 1, {})},
       [](MonitoredEngine& e) { e.Edit([](CPTXSettings& s) { s.autoTrustNetwork = 0; }); },
       {},
       {"192.168.1.0-192.168.1.255  L1", "autotrust 0"},
       u"[NETMON] Following network was added as standard because it was not qualified for alert: "},
      {"an event that fails ends the detection; the network stays unknown",
       {Adapter(u"eth0", 1, kRouterMac), Adapter(u"eth1", 2, otherMac)},
       [](MonitoredEngine& e) {
         e.Edit([](CPTXSettings& s) { s.autoTrustNetwork = 0; });
         // E_ACCESSDENIED is logged as 0x80070005; only eth0 sees the event and no rule is added,
         // so eth1 is not reached.
         e.newNetworkResult = E_ACCESSDENIED;
       },
       {"eth0 1"},
       {"autotrust 0"},
       u"[NETMON] OnNewNetwork returned error 0x80070005 for adapter: "},
      {"the firewall switched off",
       {Adapter(u"eth0", 1, kRouterMac)},
       [](MonitoredEngine& e) { e.Edit([](CPTXSettings& s) { s.enableFirewall = 0; }); },
       {},
       {"autotrust 1"},
       u"[NETMON] Skipped new network detection because Firewall is OFF"},
      {"the option that suppresses it",
       {Adapter(u"eth0", 1, kRouterMac)},
       [](MonitoredEngine& e) { e.Edit([](CPTXSettings& s) { s.suppressNewNetwork = 1; }); },
       {},
       {"autotrust 1"},
       u"[NETMON] Skipped new network detection because it is suppressed by option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ptxtest::ScopedMachineRoot machine;
    // The watched keys are made again inside this case's machine root before its monitor starts.
    CreateWatchedKeys();
    engine_ = std::make_unique<MonitoredEngine>();
    clock().Advance(60s);  // past the start delay of the engine made now
    c.arrange(Engine());
    SetAdapters(c.adapters);
    StartMonitor();
    Refresh();
    EXPECT_EQ(Engine().Raised(), c.raised);
    EXPECT_EQ(Rules(), c.rules);
    EXPECT_EQ(Engine().Count(c.line), c.times);
    // The sharing service is installed stopped, so each case logs once that it is not running.
    EXPECT_EQ(Engine().Count(u"[NETMON_ICS] ICS service is NOT running"), 1);
    // Stopped before the reset, so the thread ends before its engine is destroyed; engine_ is left
    // null until the next case.
    Monitor().Stop();
    engine_.reset();
  }
}

TEST_F(NetworkMonitor, TheNetworkSharedByInternetConnectionSharingIsTrusted) {
  // The sharing service runs; its rule names the interface, the network key its connection.
  const std::u16string interfaceId = u"{0D6F6F2B-1111-4DDD-9EEE-0123456789AB}";
  // Registry key names are case-insensitive, so this "services" path is the same key as
  // kFirewallRules; this first rule names no sharing service or interface.
  SetText(u"SYSTEM\\CurrentControlSet\\services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules", u"Other",
          u"v2.10|Action=Allow|Dir=In|App=C:\\x.exe|");
  SetText(u"SYSTEM\\CurrentControlSet\\services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules",
          u"SharingRule", u"v2.10|Action=Allow|Dir=In|Protocol=17|LPort=67|svc=sharedaccess|if=" + interfaceId + u"|");
  // The sharing rule's interface GUID leads to this connection's Name, which matches the adapter
  // named "Shared".
  SetText(u"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" + interfaceId +
              u"\\Connection",
          u"Name", u"Shared");
  ptxtest::SetServiceState(u"SharedAccess", SERVICE_RUNNING);
  clock().Advance(60s);
  // Only "Shared" has the gateway MAC; eth1 has none and is added as standard at L1.
  SetAdapters({Adapter(u"Shared", 1, kRouterMac), Adapter(u"eth1", 2, {})});
  EXPECT_EQ(Monitor().GetIcsConnectionName(), u"Shared");
  EXPECT_TRUE(Engine().Logged(3, u"[NETMON_ICS] ICS service is running"));
  EXPECT_TRUE(Engine().Logged(3, u"[NETMON_ICS] ICS is enabled on \"Shared\""));
  StartMonitor();
  Refresh();
  EXPECT_EQ(Rules(), (std::vector<std::string>{"192.168.1.0-192.168.1.255 001122334455 L0",
                                               "192.168.2.0-192.168.2.255  L1", "autotrust 0"}));
  EXPECT_EQ(Engine().Count(u"[NETMON] Following network was added as trused because of ICS: "), 1);

  // Stopped, the sharing service names no connection.
  ptxtest::SetServiceState(u"SharedAccess", SERVICE_STOPPED);
  // The name is looked up again on this call, so the service state set just before is seen at
  // once.
  EXPECT_EQ(Monitor().GetIcsConnectionName(), u"");
  EXPECT_TRUE(Engine().Logged(3, u"[NETMON_ICS] ICS service is NOT running"));
}

class WindowsNetworks : public NetworkMonitor {
 protected:
  WindowsNetworks() {
    // The list manager comes from a built library installed for the test, so the sync's COM calls
    // see the machine network set next.
    ptxtest::InstallNetworkListManager(ptxtest::BuildFile(PTX_NETPROFM_LIBRARY));
    plat::net::MachineNetwork machine;
    machine.networks = {{kHomeNetwork, u"Home", {}}};
    ptxtest::SetMachineNetwork(machine);
    // The unmanaged signature ties the profile GUID to the gateway MAC; the sync reads the MAC
    // from it and so finds the rule 001122334455 for the profile.
    SetText(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Signatures\\Unmanaged\\0102", u"ProfileGuid",
            kHomeNetworkText);
    SetValue(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Signatures\\Unmanaged\\0102",
             u"DefaultGatewayMac", REG_BINARY, kRouterMac.data(), static_cast<DWORD>(kRouterMac.size()));
    // The network's rule, at Work.
    Engine().Edit([](CPTXSettings& settings) {
      auto rule = std::make_unique<CPTXIPRule>();
      rule->fromText = u"192.168.1.0";
      rule->toText = u"192.168.1.255";
      rule->macText = u"001122334455";
      rule->accessLevel = NETWORK_TYPE_WORK;
      rule->ParseTextFields();
      settings.ipRules.push_back(std::move(rule));
    });
  }

  // Runs before com_ is destroyed, since members go after the destructor body, so unused COM
  // libraries are released while COM is still set up.
  ~WindowsNetworks() override { CoFreeUnusedLibraries(); }

  // The recorder keeps one value per gateway MAC, named by the MAC's twelve hex digits.
  static std::optional<DWORD> Recorded() { return Number(CSyncRecorder::kKeyPath, u"001122334455"); }
  void SetCategory(DWORD category) {
    SetNumber(std::u16string(kProfiles) + u"\\" + kHomeNetworkText, u"Category", category);
  }

  // Constructed before the constructor body installs the list manager, as members are initialised
  // first.
  CInitCom com_;
};

TEST_F(WindowsNetworks, TheCategoryWindowsGaveIsRecordedAndTakenOver) {
  // Category 1 (private) is recorded as 0 and the rule set at Work moves to L0.
  Monitor().SyncWindowsNetworks();
  EXPECT_EQ(Recorded(), 0u) << "private";
  EXPECT_EQ(Rules(), (std::vector<std::string>{"192.168.1.0-192.168.1.255 001122334455 L0", "autotrust 1"}));
  EXPECT_TRUE(Engine().Logged(3, std::u16string(u"[NETMON_SYNC] NetworkListManager enumerated network with id ") +
                                     kHomeNetworkText));
  EXPECT_TRUE(Engine().Logged(3, std::u16string(u"[NETMON_SYNC] Category 1 was read for profile ") + kHomeNetworkText));
  EXPECT_TRUE(Engine().Logged(3, std::u16string(u"[NETMON_SYNC] MAC address 00-11-22-33-44-55 was read for profile ") +
                                     kHomeNetworkText + u" from unmanaged node"));
  EXPECT_TRUE(Engine().Logged(
      3, u"[NETMON_SYNC] Enumerated network 1/1: state=2, gatewaymac=00-11-22-33-44-55 (size=6), category=1"));

  SetCategory(0);  // public
  // Public is recorded as 2; the recorded value changed, so the rule follows it to L2.
  Monitor().SyncWindowsNetworks();
  EXPECT_EQ(Recorded(), 2u);
  EXPECT_EQ(Rules(), (std::vector<std::string>{"192.168.1.0-192.168.1.255 001122334455 L2", "autotrust 1"}));

  // Unchanged on Windows's side, a level the user set since is left.
  Engine().Edit([](CPTXSettings& settings) { settings.ipRules.front()->accessLevel = NETWORK_TYPE_HOME; });
  // The recorded 2 still matches Windows's category, so the user's L0 is kept.
  Monitor().SyncWindowsNetworks();
  EXPECT_EQ(Rules(), (std::vector<std::string>{"192.168.1.0-192.168.1.255 001122334455 L0", "autotrust 1"}));

  // A home group's work location is a domain's level.
  SetText(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\HomeGroup\\NetworkLocations\\Work", kHomeNetworkText, u"");
  Monitor().SyncWindowsNetworks();
  EXPECT_EQ(Recorded(), 1u);
  EXPECT_EQ(Rules(), (std::vector<std::string>{"192.168.1.0-192.168.1.255 001122334455 L1", "autotrust 1"}));
  EXPECT_TRUE(Engine().Logged(
      3, std::u16string(u"[NETMON_SYNC] Homegroup was matched for profile ") + kHomeNetworkText + u" and category set to 2"));
}

TEST_F(WindowsNetworks, WithoutTheNetworkListManagerNothingIsTakenOver) {
  HKEY classes = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_ALL_ACCESS, &classes), ERROR_SUCCESS);
  RegDeleteTreeW(classes, u"{DCB00C01-570F-4A9B-8D69-199FDBA5723B}");
  RegCloseKey(classes);
  // With that class key gone the sync logs the failed creation once, records nothing and
  // enumerates no network.
  Monitor().SyncWindowsNetworks();
  EXPECT_EQ(Recorded(), std::nullopt);
  EXPECT_EQ(Engine().Count(u"[NETMON_SYNC] Failed to get instance of CLSID_NetworkListManager with error 0x"), 1);
  EXPECT_TRUE(Engine().Logged(3, u"[NETMON_SYNC] 0 networks were enumerated"));
}

TEST(SyncRecorder, OnlyLevelsOfUpToThreeAreLoadedAndAWriteChangesNothingLoaded) {
  ptxtest::ScopedMachineRoot machine;
  // A REG_DWORD of 2 is loaded; 4 is above three and the REG_SZ "1" is not a DWORD, so neither is
  // loaded and both read as changed.
  SetNumber(CSyncRecorder::kKeyPath, u"AABBCCDDEEFF", 2);
  SetNumber(CSyncRecorder::kKeyPath, u"A0A0A0A0A0A0", 4);
  SetText(CSyncRecorder::kKeyPath, u"B0B0B0B0B0B0", u"1");
  CSyncRecorder recorder;
  // IsChanged is false only against the loaded level: 2 matches it, 1 does not.
  EXPECT_FALSE(recorder.IsChanged(u"AABBCCDDEEFF", 2));
  EXPECT_TRUE(recorder.IsChanged(u"AABBCCDDEEFF", 1));
  EXPECT_TRUE(recorder.IsChanged(u"A0A0A0A0A0A0", 4));
  EXPECT_TRUE(recorder.IsChanged(u"B0B0B0B0B0B0", 1));
  EXPECT_EQ(recorder.Write(u"AABBCCDDEEFF", 1), 1);
  // The write reaches the registry, as checked below, while the loaded 2 is still what IsChanged
  // compares with.
  EXPECT_FALSE(recorder.IsChanged(u"AABBCCDDEEFF", 2));
  EXPECT_EQ(Number(CSyncRecorder::kKeyPath, u"AABBCCDDEEFF"), 1u);
}

TEST_F(NetworkMonitor, RuleChangesPutTheWindowsFirewallSyncOffUntilThreeQuietSeconds) {
  // Off at the start (no first sync a minute later), on once the changes come. The thread
  // looks at the option after it set its watches, so it is switched on only once the
  // thread took the first change, in its loop: on a loaded machine the look can come well
  // after the watches, and a first sync armed then would stand in for the change's.
  Engine().Edit([](CPTXSettings& settings) { settings.enableWinFwSync = 0; });
  StartMonitor();
  // This first change comes while synchronisation is off; it is switched on only after the thread
  // took it.
  ChangeFirewallRules(1);
  Engine().Edit([](CPTXSettings& settings) { settings.enableWinFwSync = 1; });
  // Three changes a second apart, each becoming the latest update the timer measures from.
  clock().Advance(1s);
  ChangeFirewallRules(2);
  clock().Advance(1s);
  ChangeFirewallRules(3);
  EXPECT_EQ(Engine().Count(u"[WINFWSYNC] Received notification of Windows Firewall policies changed"), 3);
  // The timer of the first change: only a second since the last one. (The fake clock's
  // wall time may lag its monotonic time for a moment, so the second is not asked for.)
  clock().Advance(1s);
  ASSERT_TRUE(ptxtest::Eventually([&] {
    return Engine().Count(u"[WINFWSYNC] Re-schedule Windows Firewall Sync since only ") == 1;
  })) << Engine().LinesWith(u"[WINFWSYNC]");
  EXPECT_TRUE(Engine().Logged(3,
                              u"[WINFWSYNC] Re-schedule Windows Firewall Sync since only 1 seconds elapsed since "
                              u"policies were updated the last time.") ||
              Engine().Logged(3,
                              u"[WINFWSYNC] Re-schedule Windows Firewall Sync since only 0 seconds elapsed since "
                              u"policies were updated the last time."));
  // Two seconds after the reschedule the sync has not started; one second more and it runs, once.
  clock().Advance(2s);
  EXPECT_EQ(Engine().Count(kSyncStarted), 0);
  clock().Advance(1s);
  ASSERT_TRUE(ptxtest::Eventually([&] { return Engine().Count(kSyncStarted) == 1; }));
  // A further minute starts no second sync: no first sync was armed at the start, and the burst
  // armed only one.
  clock().Advance(60s);
  EXPECT_EQ(Engine().Count(kSyncStarted), 1);

  // With the synchronisation off, or the firewall off, the timer only says so.
  Engine().Edit([](CPTXSettings& settings) { settings.enableWinFwSync = 0; });
  ChangeFirewallRules(4);
  ASSERT_TRUE(AdvanceUntilLogged(u"[WINFWSYNC] Windows Firewall Rules Sync skipped because feature is OFF"));
  // The feature switch is still off here, yet the line waited for is the firewall's.
  Engine().Edit([](CPTXSettings& settings) { settings.enableFirewall = 0; });
  ChangeFirewallRules(5);
  ASSERT_TRUE(AdvanceUntilLogged(u"[WINFWSYNC] Windows Firewall Rules Sync skipped because Firewall is OFF"));
  EXPECT_EQ(Engine().Count(kSyncStarted), 1);
}

TEST_F(NetworkMonitor, AMonitorStoppedWhileItsSyncRunsWaitsForIt) {
  Engine().Edit([](CPTXSettings& settings) { settings.enableWinFwSync = 0; });
  // The thread is held on the line its timer logs when the feature is off, so the timer's callback
  // stays running.
  Engine().BlockOn(u"[WINFWSYNC] Windows Firewall Rules Sync skipped because feature is OFF");
  StartMonitor();
  ChangeFirewallRules(1);
  ASSERT_TRUE(AdvanceUntil([&] { return WaitForSingleObject(Engine().Blocked(), 0) == WAIT_OBJECT_0; }));
  // Stopped and destroyed on a thread of its own, while the callback is held.
  MonitoredEngine* engine = engine_.get();
  auto stopped = std::async(std::launch::async, [&] {
    Monitor().Stop();
    engine_.reset();
  });
  // Stop is still waiting after 50 ms, so it waits for the held callback.
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout) << "the stop waits for the running sync";
  engine->LetGo();
  // Once let go the callback returns, Stop returns and the engine is destroyed; engine_ is then
  // null, so the fixture's destructor does not stop it again.
  ASSERT_EQ(stopped.wait_for(ptxtest::kPatience), std::future_status::ready);
}

}  // namespace
}  // namespace engine_test::monitor_test
