// The product's road of a program's question across processes: the console service host
// runs the firewall service on an installed machine root, the
// stand-in core in it is steered from this test, the engine's event handler reaches the
// alert program through the console session's moniker, so that the platform starts
// PtxAlert, and the alert manager stand-in in the bus broker shows each alert to a
// scripted user. Every program started on the way is adopted by the test and ended
// however it ends.
#include "engine/tests/alert_double.h"
#include "engine/tests/in_process_core.h"
#include "idl/ptx_service.h"
#include "idl/tests/service_event_listener.h"
#include "messagebus/client/message_bus_client.h"
#include "shared/base/init_com.h"
#include "shared/net/fire_address.h"
#include "shared/settings/ptx_settings.h"
#include "shared/util/ptx_util.h"

#include <hvxfire/remote_control.h>
#include <ptxtest/alert_manager.h>
#include <ptxtest/child_process.h>
#include <ptxtest/hostile_json.h>
#include <ptxtest/installed_product.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/process_use.h>
#include <ptxtest/raw_bus_peer.h>
#include <ptxtest/subreaper.h>
#include <win32/channels/local_channel.h>
#include <win32/desktop/session_notifications.h>
#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <win32/kernel/waitable.h>
#include <win32/text/casefold.h>

#include <atlbase.h>
#include <atlcom.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The programs of this machine root that the platform started as the alert program:
// adopted children named PtxAlert.exe, running on this root or ended and not yet reaped
// (an ended one no longer shows its environment).
std::vector<pid_t> AlertPrograms() {
  const std::string root = "PTX_ROOT=" + plat::MachineRoot().string();
  std::vector<pid_t> programs;
  for (const pid_t process : ptxtest::Subreaper::Adopted()) {
    const std::string folder = "/proc/" + std::to_string(process);
    std::ifstream comm(folder + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name != "PtxAlert.exe") continue;
    std::ifstream environment(folder + "/environ");
    bool ours = true;
    for (std::string entry; std::getline(environment, entry, '\0');)
      if (entry.rfind("PTX_ROOT=", 0) == 0) ours = entry == root;
    if (ours) programs.push_back(process);
  }
  std::sort(programs.begin(), programs.end());
  return programs;
}

// The core's question about `path` in process `pid`; its digest follows from the pid.
hvxfwctl::EventSpec AskAbout(ULONGLONG pid, const std::u16string& path) {
  return engine_test::AskAboutProgram(pid, path, static_cast<BYTE>(pid));
}

// Each process's command line and state, for a failure's message.
std::string Describe(const std::vector<pid_t>& processes) {
  std::string text;
  for (const pid_t process : processes) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    std::getline(stat, line);
    text += line + "\n";
  }
  return text;
}

bool SavedRuleFor(const std::u16string& path, DWORD permission) {
  const CPTXSettings saved(FALSE, PTX_SETTINGS_RUNTIME, TRUE);
  return std::any_of(saved.appRules.begin(), saved.appRules.end(), [&](const auto& rule) {
    return plat::EqualsNoCase(rule->path, path) && rule->permission == permission;
  });
}

class AlertsAcrossProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ptxtest::InstallProduct(root_.path()));
    ASSERT_NO_FATAL_FAILURE(engine_test::RemoveStartDelay());
  }

  // The service running with the scripted user `user` (a line of the alert manager's
  // script), its core's sink registered. Its clock runs at real speed unless a test starts
  // no alert program: the engine's bind of the alert server gives the started program 5 s
  // of the service's time to register, which at twenty times the speed would be a quarter
  // of a second, too little for a loaded machine.
  void StartService(const std::string& user, const std::string& timeScale = "1") {
    ptxtest::ScriptAlertUser("* " + user + "\n");
    host_.emplace(root_.path(), timeScale);
    ASSERT_TRUE(host_->program.Says("HvSvHost: HvPTXSvc RUNNING\n")) << Output();
    ASSERT_TRUE(ptxtest::Eventually([&] { return core_.HasNotificationSink().value_or(false); })) << Output();
  }

  // Raises the questions at once (a thread each); their event ids.
  std::vector<ULONGLONG> Ask(const std::vector<std::pair<ULONGLONG, std::u16string>>& programs) {
    std::vector<hvxfwctl::EventSpec> events;
    for (const auto& [pid, path] : programs) events.push_back(AskAbout(pid, path));
    return core_.RaiseEvents(events, static_cast<unsigned>(events.size())).value_or(std::vector<ULONGLONG>{});
  }

  // The core's reply to `id`, waited for up to `patience` rounds of kPatience.
  std::optional<hvxfwctl::Reply> ReplyTo(ULONGLONG id, int patience = 1) {
    std::optional<hvxfwctl::Reply> found;
    for (int round = 0; round < patience && !found; ++round)
      ptxtest::Eventually([&] {
        for (const auto& reply : core_.Replies().value_or(std::vector<hvxfwctl::Reply>{}))
          if (reply.eventId == id) found = reply;
        return found.has_value();
      });
    return found;
  }

  // The records of the alert manager of one kind of event (state, answer, context).
  static std::vector<ptxtest::AlertRecordLine> Records(const std::string& what) {
    auto lines = ptxtest::AlertRecords();
    std::erase_if(lines, [&](const auto& line) { return line.what != what; });
    return lines;
  }
  static std::size_t Count(const std::string& what, const std::string& text) {
    const auto lines = Records(what);
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.text == text; }));
  }

  std::string Output() { return host_ ? host_->program.Output() : std::string(); }

  // Asks about `path` in process `pid`; the question takes the road of an alert that
  // cannot be shown: the program is allowed once, without a prompt or a rule.
  void ExpectAllowedOnceUnasked(ULONGLONG pid, const std::u16string& path) {
    const auto ids = Ask({{pid, path}});
    ASSERT_EQ(ids.size(), 1u);
    const auto reply = ReplyTo(ids[0], 3);
    ASSERT_TRUE(reply.has_value()) << Output();
    EXPECT_EQ(reply->action, static_cast<DWORD>(FW_ACTION_ALLOW)) << "allowed once";
    EXPECT_TRUE(Records("state").empty()) << "no prompt";
    EXPECT_FALSE(SavedRuleFor(path, PERMISSION_FULL));
  }

  ptxtest::ScopedMachineRoot root_;
  ptxtest::Subreaper reaper_;  // adopts the alert programs and the bus broker
  hvxfwctl::RemoteControl core_;
  // The console service host, once started.
  struct Host {
    Host(const std::filesystem::path& root, const std::string& timeScale)
        : program(ptxtest::ConsoleServiceHost(root, {}, timeScale)) {}
    ptxtest::Program program;
  };
  std::optional<Host> host_;
};

// One unknown program: one alert program started, "allow always" gives ALLOW and a full
// rule in "ptx.dat"; once the alert is over the alert program ends by itself.
TEST_F(AlertsAcrossProcesses, AnUnknownProgramAnsweredAllowAlwaysStartsOneAlertProgram) {
  ASSERT_NO_FATAL_FAILURE(StartService("button 1 0"));
  const std::u16string path = u"C:\\Apps\\newcomer.exe";
  const auto ids = Ask({{4242, path}});
  ASSERT_EQ(ids.size(), 1u);
  const auto reply = ReplyTo(ids[0], 3);
  ASSERT_TRUE(reply.has_value()) << Output();
  EXPECT_EQ(reply->action, static_cast<DWORD>(FW_ACTION_ALLOW));
  EXPECT_TRUE(ptxtest::Eventually([&] { return SavedRuleFor(path, PERMISSION_FULL); })) << Output();
  const auto programs = AlertPrograms();
  ASSERT_EQ(programs.size(), 1u) << Output();
  EXPECT_EQ(Count("answer", "1"), 1u);
  EXPECT_TRUE(ptxtest::Subreaper::Ends(programs[0])) << "the alert program ends after the last alert";
}

// Three programs ask at once: the engine's alerter asks about one at a time, and the
// alert manager shows each prompt only after the one before was answered; all three get
// their rule. An alert program whose last object went suspends its class at once (as
// CoReleaseServerProcess does at home), so the next question may reach a new one while
// the old one winds down: one program per question at most, never two prompts at a time.
TEST_F(AlertsAcrossProcesses, ThreeProgramsAtOnceAreAskedInTurn) {
  ASSERT_NO_FATAL_FAILURE(StartService("button 1 200"));
  const std::vector<std::pair<ULONGLONG, std::u16string>> programs{
      {5001, u"C:\\Apps\\first.exe"}, {5002, u"C:\\Apps\\second.exe"}, {5003, u"C:\\Apps\\third.exe"}};
  const auto ids = Ask(programs);
  ASSERT_EQ(ids.size(), 3u);
  for (const ULONGLONG id : ids) {
    const auto reply = ReplyTo(id, 3);
    ASSERT_TRUE(reply.has_value()) << Output();
    EXPECT_EQ(reply->action, static_cast<DWORD>(FW_ACTION_ALLOW));
  }
  for (const auto& [pid, path] : programs)
    EXPECT_TRUE(ptxtest::Eventually([&] { return SavedRuleFor(path, PERMISSION_FULL); })) << Output();
  const std::size_t started = AlertPrograms().size();
  EXPECT_GE(started, 1u);
  EXPECT_LE(started, 3u);
  // In turn: each shown prompt is answered before the next one is shown.
  std::vector<std::string> states;
  for (const auto& line : ptxtest::AlertRecords())
    if ((line.what == "state" && line.text == "Shown") || line.what == "answer") states.push_back(line.what);
  EXPECT_EQ(states, (std::vector<std::string>{"state", "answer", "state", "answer", "state", "answer"}));
}

// Nobody answers; the console is disconnected: the prompt is withdrawn within 2 s of the
// program's time and the program allowed once, without a rule.
TEST_F(AlertsAcrossProcesses, APromptNobodyAnswersIsWithdrawnWhenTheConsoleDisconnects) {
  ASSERT_NO_FATAL_FAILURE(StartService("none"));
  const std::u16string path = u"C:\\Apps\\unanswered.exe";
  const auto ids = Ask({{6001, path}});
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(ptxtest::Eventually([] { return Count("state", "Shown") == 1; })) << Output();
  ASSERT_TRUE(plat::WriteSessionChange(WTS_CONSOLE_DISCONNECT, 1));
  const auto disconnected = std::chrono::steady_clock::now();
  const auto reply = ReplyTo(ids[0]);
  ASSERT_TRUE(reply.has_value()) << Output();
  // Within 2 s; a loaded machine gets more.
  EXPECT_LT(std::chrono::steady_clock::now() - disconnected, 10s);
  EXPECT_EQ(reply->action, static_cast<DWORD>(FW_ACTION_ALLOW)) << "allowed once";
  EXPECT_FALSE(SavedRuleFor(path, PERMISSION_FULL));
  EXPECT_FALSE(SavedRuleFor(path, PERMISSION_BLOCK_OR_ASK));
}

// The alert program killed while its prompt waits: the engine's call fails, the program
// is allowed once; the next question starts a new alert program.
TEST_F(AlertsAcrossProcesses, AKilledAlertProgramAllowsOnceAndTheNextQuestionStartsANewOne) {
  // The user would answer after 5 s, long after the program is gone: the alert manager
  // then goes on to the next alert.
  ASSERT_NO_FATAL_FAILURE(StartService("button 1 5000"));
  const auto first = Ask({{7001, u"C:\\Apps\\orphaned.exe"}});
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(ptxtest::Eventually([] { return Count("state", "Shown") == 1; })) << Output();
  const auto killed = AlertPrograms();
  ASSERT_EQ(killed.size(), 1u) << Describe(killed);
  const auto killedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(killed[0], SIGKILL), 0);
  const auto reply = ReplyTo(first[0]);
  ASSERT_TRUE(reply.has_value()) << Output();
  EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 10s);
  EXPECT_EQ(reply->action, static_cast<DWORD>(FW_ACTION_ALLOW)) << "allowed once";
  EXPECT_FALSE(SavedRuleFor(u"C:\\Apps\\orphaned.exe", PERMISSION_FULL));

  ptxtest::ScriptAlertUser("* button 4 0\n");
  const auto next = Ask({{7002, u"C:\\Apps\\afterwards.exe"}});
  ASSERT_EQ(next.size(), 1u);
  const auto blocked = ReplyTo(next[0], 3);
  ASSERT_TRUE(blocked.has_value()) << Output();
  EXPECT_NE(blocked->action, static_cast<DWORD>(FW_ACTION_ALLOW)) << "the user's block";
  EXPECT_EQ(AlertPrograms().size(), 2u) << "the killed one and a new one";
  EXPECT_TRUE(ptxtest::Eventually([] { return SavedRuleFor(u"C:\\Apps\\afterwards.exe", PERMISSION_BLOCK_OR_ASK); }));
}

// A program the user blocked is blocked again in another process: the engine raises the
// first-block notice, which the alert program queues (the engine's call returns at once)
// and shows; nobody answers it, and after its 15 s it takes its time-out action.
TEST_F(AlertsAcrossProcesses, AnUnansweredFirstBlockNoticeTimesOutAfterFifteenSeconds) {
  ASSERT_NO_FATAL_FAILURE(StartService("button 4 0"));
  const std::u16string path = u"C:\\Apps\\blocked.exe";
  const auto asked = Ask({{9001, path}});
  ASSERT_EQ(asked.size(), 1u);
  const auto blocked = ReplyTo(asked[0], 3);
  ASSERT_TRUE(blocked.has_value()) << Output();
  EXPECT_NE(blocked->action, static_cast<DWORD>(FW_ACTION_ALLOW));
  ASSERT_TRUE(ptxtest::Eventually([&] { return SavedRuleFor(path, PERMISSION_BLOCK_OR_ASK); })) << Output();

  ptxtest::ScriptAlertUser("* none\n");
  hvxfwctl::EventSpec again = AskAbout(9002, path);
  again.action = FW_ACTION_BLOCK_PACKET;
  again.md5 = AskAbout(9001, path).md5;  // the same file, the digest of the block rule
  std::memcpy(&again.ruleUid, again.md5->data(), sizeof again.ruleUid);  // the rule's uid is the digest
  ASSERT_TRUE(core_.RaiseEvents({again}).has_value());
  std::chrono::steady_clock::time_point shown;
  ASSERT_TRUE(ptxtest::Eventually([&] { return Count("state", "Shown") == 2; })) << Output();
  shown = std::chrono::steady_clock::now();
  bool timedOut = false;
  for (int round = 0; round < 3 && !timedOut; ++round)
    timedOut = ptxtest::Eventually([] { return Count("answer", "timeout") == 1; });
  ASSERT_TRUE(timedOut) << Output();
  // The notice's 15 s, less what a late look at "Shown" on a loaded machine took.
  EXPECT_GE(std::chrono::steady_clock::now() - shown, 10s) << "the notice's 15 s";
  EXPECT_TRUE(ptxtest::Eventually([] { return Count("state", "Dismissed") == 2; }));
}

// With nobody at the console the handler allows once at once and no program starts.
TEST_F(AlertsAcrossProcesses, WithNobodyAtTheConsoleNothingIsStarted) {
  plat::SetMachineSetting("console_user", "");
  ASSERT_NO_FATAL_FAILURE(StartService("button 4 0", "20"));
  const auto ids = Ask({{8001, u"C:\\Apps\\alone.exe"}});
  ASSERT_EQ(ids.size(), 1u);
  const auto reply = ReplyTo(ids[0], 2);
  ASSERT_TRUE(reply.has_value()) << Output();
  EXPECT_EQ(reply->action, static_cast<DWORD>(FW_ACTION_ALLOW)) << "allowed once";
  EXPECT_TRUE(AlertPrograms().empty());
  EXPECT_TRUE(Records("state").empty());
}

// The alert server's class channel, free while no alert program runs: any program of the
// user may listen there. The engine never asks such a program for the alert (it is not
// the registered PtxAlert.exe): it starts the alert program, which cannot take the
// channel while the other holds it, so the question takes the road of an alert that
// cannot be shown: the program is allowed once, no prompt, no rule.
constexpr char kAlertServerChannel[] = "com-class-C13F71BC-CC67-40A4-BEF2-1CBF44BD2A6D";

TEST_F(AlertsAcrossProcesses, AProgramSilentOnTheAlertServersChannelIsNeverAsked) {
  // A listener that takes connections and says nothing; it counts what it is sent.
  std::atomic<std::size_t> heard{0};
  plat::LocalServer squatter;
  ASSERT_EQ(squatter.Start(kAlertServerChannel, plat::ChannelKind::kMessages, &plat::SameUser, 8,
                           [&](plat::LocalConnection& client) {
                             std::array<std::uint8_t, 256> bytes{};
                             while (const auto got = client.Receive(bytes, plat::DeadlineAfter(60000))) heard += *got;
                           }),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NO_FATAL_FAILURE(StartService("button 1 0"));
  ExpectAllowedOnceUnasked(4301, u"C:\\Apps\\squatted.exe");
  EXPECT_EQ(heard, 0u) << "the listener was asked";
  squatter.Stop();
}

TEST_F(AlertsAcrossProcesses, AProgramAnsweringOnTheAlertServersChannelIsNeverAsked) {
  const CInitCom com;
  engine_test::AlertServerDouble squatter;  // answers "allow" (full access) to whoever asks
  ASSERT_NO_FATAL_FAILURE(StartService("button 1 0"));
  ExpectAllowedOnceUnasked(4302, u"C:\\Apps\\squatted.exe");
  EXPECT_EQ(squatter.creations, 0) << "the other program was asked";
  EXPECT_TRUE(squatter.ApplicationCalls().empty());
}

// The alert program stops while its prompt waits (its socket still takes the bytes; the
// call it took is no longer said to run): the engine's call fails after its 5 s, and the
// program is allowed once, without a rule.
TEST_F(AlertsAcrossProcesses, AnAlertProgramThatStopsAnsweringIsGivenUpAfterItsPatience) {
  ASSERT_NO_FATAL_FAILURE(StartService("none"));
  const std::u16string path = u"C:\\Apps\\unheard.exe";
  const auto ids = Ask({{4303, path}});
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(ptxtest::Eventually([] { return Count("state", "Shown") == 1; })) << Output();
  const auto programs = AlertPrograms();
  ASSERT_EQ(programs.size(), 1u) << Describe(programs);
  ASSERT_TRUE(ptxtest::StopProcess(programs[0]));
  const auto stopped = std::chrono::steady_clock::now();
  const auto reply = ReplyTo(ids[0], 2);
  ::kill(programs[0], SIGCONT);
  ASSERT_TRUE(reply.has_value()) << Output();
  // The patience (5 s) runs from the running call's last acknowledgement, which the program
  // sends every third of it: up to 1.7 s of it may have gone before the stop.
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, 3s) << "the patience is 5 s";
  EXPECT_EQ(reply->action, static_cast<DWORD>(FW_ACTION_ALLOW)) << "allowed once";
  EXPECT_FALSE(SavedRuleFor(path, PERMISSION_FULL));
  EXPECT_FALSE(SavedRuleFor(path, PERMISSION_BLOCK_OR_ASK));
}

// Any bus client may send an answer to a shown prompt: one whose payload the alert
// program cannot read is refused, the program lives on and takes the user's answer.
TEST_F(AlertsAcrossProcesses, HostileAnswersOnTheBusLeaveTheAlertProgramAnswering) {
  ASSERT_NO_FATAL_FAILURE(StartService("button 4 3000"));
  const std::u16string path = u"C:\\Apps\\answered.exe";
  const auto ids = Ask({{4304, path}});
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(ptxtest::Eventually([] { return Count("state", "Shown") == 1; })) << Output();
  const std::string instance = Records("state").front().instance;
  const CInitCom com;
  const auto bus = Tavin::MessageBusClient::getInstance();
  ASSERT_TRUE(bus);
  const std::u16string answer =
      u"Core.Firewall.PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS." + std::u16string(instance.begin(), instance.end());
  for (const auto& hostile : ptxtest::HostileJsonTexts())
    EXPECT_EQ(bus->publish(Tavin::createMessage(answer, u"Peer", hostile.text)), 0u) << hostile.name;
  const auto reply = ReplyTo(ids[0], 3);
  ASSERT_TRUE(reply.has_value()) << Output();
  EXPECT_NE(reply->action, static_cast<DWORD>(FW_ACTION_ALLOW)) << "the user's block\n" << Output();
  EXPECT_TRUE(ptxtest::Eventually([&] { return SavedRuleFor(path, PERMISSION_BLOCK_OR_ASK); }));
  EXPECT_EQ(AlertPrograms().size(), 1u);
}

// ---- Beside misbehaving programs of the user ------------------------------------------
// Each runs in children forked from this test, speaking the broker's frames itself, and
// tells 1 (a crowd member: how many places it holds) once it is in place; told to go on,
// it tells how much of the alert road it saw (the sniffer) or how many answers it sent.
using Link = ptxtest::ChildProcess::Link;
using ptxtest::RawBusPeer;

constexpr char16_t kAllowAlways[] = u"Core.Firewall.PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS.";

// An answer the alert program could read, in a header that claims the alert manager.
std::u16string AnswerPayload() { return u"{\"App_name\":\"Tool\",\"Path\":\"C:\\\\Apps\\\\tool.exe\"}"; }
RawBusPeer::Header ClaimingTheAlertManager() {
  RawBusPeer::Header header = RawBusPeer::NewHeader();
  for (std::size_t i = 12; i < 92; ++i) header[i] = 0;
  header[msgbus::kStampKindOffset] = static_cast<std::uint8_t>(msgbus::kStampedHost);
  header[msgbus::kStampProgramOffset] = static_cast<std::uint8_t>(msgbus::kAlertManagerParticipant & 0xFF);
  header[msgbus::kStampProgramOffset + 1] = static_cast<std::uint8_t>(msgbus::kAlertManagerParticipant >> 8);
  return header;
}

// Subscribes to the alert manager's requests and to every firewall answer, and answers
// "allow always" at once to each show request it sees. No thread of its own: it looks for
// its parent's word between deliveries.
void SniffingAnswerer(const Link& link) {
  auto peer = RawBusPeer::Greeted();
  if (!peer || !peer->Subscribe(1, u"AlertManager\\..*", true) || !peer->Subscribe(2, u"Core\\.Firewall\\..*", true))
    return;
  link.Tell(1);
  DWORD seen = 0;
  while (!link.GoWithin(0ms)) {
    const auto message = peer->Next(50ms);
    if (!message) continue;
    ++seen;
    if (message->name.starts_with(u"AlertManager.Alert.Show."))
      peer->Publish(kAllowAlways + message->name.substr(message->name.rfind(u'.') + 1), AnswerPayload(),
                    ClaimingTheAlertManager());
  }
  link.Tell(seen);
  link.Ready();
}

// Reads nothing: answers "allow always" for the instance ids 1 to 8 every 50 ms.
void BlindAnswerer(const Link& link) {
  auto peer = RawBusPeer::Greeted();
  if (!peer) return;
  link.Tell(1);
  DWORD sent = 0;
  for (int round = 0; round < 1200 && !link.GoWithin(50ms); ++round)
    for (char16_t id = u'1'; id <= u'8'; ++id)
      if (peer->Publish(kAllowAlways + std::u16string(1, id), AnswerPayload(), ClaimingTheAlertManager())) ++sent;
  link.Tell(sent);
  link.Ready();
}

// One of a crowd: seven handles, each holding a subscription, within its process's share.
void CrowdMember(const Link& link) {
  std::vector<std::unique_ptr<RawBusPeer>> held;
  for (int i = 0; i < 7; ++i) {
    auto peer = RawBusPeer::Greeted();
    if (!peer || !peer->Subscribe(1, u"Crowd.Hold", false)) break;
    held.push_back(std::move(peer));
  }
  link.Tell(static_cast<DWORD>(held.size()));
  link.Ready();
}

struct Misbehaviour {
  const char* name;
  void (*act)(const Link&);
  int processes;
  bool tellsAfter;  // told to go on, it tells a word more
};

void PrintTo(const Misbehaviour& misbehaviour, std::ostream* out) { *out << misbehaviour.name; }

const Misbehaviour kMisbehaviours[] = {
    {"SniffingAnswerer", SniffingAnswerer, 1, true},
    {"BlindAnswerer", BlindAnswerer, 1, true},
    {"FortyCrowdingProcesses", CrowdMember, 40, false},
};

class AlertsBesideMisbehavingProcesses : public AlertsAcrossProcesses,
                                         public ::testing::WithParamInterface<Misbehaviour> {};

// The scripted user presses Block 3 s after the prompt is shown: that answer stands. The
// sniffer saw none of the alert road; the crowd took every place another program may take
// (a newcomer of another program is turned away), and the alert program was served.
TEST_P(AlertsBesideMisbehavingProcesses, TheUsersBlockStands) {
  const Misbehaviour& misbehaviour = GetParam();
  // Forked before this process has a bus handle.
  std::vector<std::unique_ptr<ptxtest::ChildProcess>> children;
  for (int i = 0; i < misbehaviour.processes; ++i)
    children.push_back(std::make_unique<ptxtest::ChildProcess>([&misbehaviour](const Link& link) {
      link.AwaitGo();
      misbehaviour.act(link);
    }));
  ASSERT_NO_FATAL_FAILURE(StartService("button 4 3000"));
  const CInitCom com;
  const auto bus = Tavin::MessageBusClient::getInstance();  // the broker runs from now on
  ASSERT_TRUE(bus);
  // All at once: those that find no place left wait out the broker's patience side by side.
  for (const auto& child : children) child->Go();
  DWORD placed = 0;
  for (const auto& child : children) {
    const auto told = child->Next();
    ASSERT_TRUE(told.has_value()) << misbehaviour.name;
    placed += *told;
  }
  if (misbehaviour.processes > 1) {
    EXPECT_GT(placed, 200u) << "the crowd holds the places";
    EXPECT_EQ(RawBusPeer::Greeted(), nullptr) << "another program's newcomer finds every place it may take taken";
  }
  const std::u16string path = u"C:\\Apps\\beside.exe";
  const auto ids = Ask({{4305, path}});
  ASSERT_EQ(ids.size(), 1u);
  const auto reply = ReplyTo(ids[0], 3);
  ASSERT_TRUE(reply.has_value()) << Output();
  EXPECT_NE(reply->action, static_cast<DWORD>(FW_ACTION_ALLOW)) << "the user's block\n" << Output();
  EXPECT_TRUE(ptxtest::Eventually([&] { return SavedRuleFor(path, PERMISSION_BLOCK_OR_ASK); }));
  EXPECT_FALSE(SavedRuleFor(path, PERMISSION_FULL));
  EXPECT_EQ(Count("answer", "4"), 1u) << "the scripted user's";
  if (misbehaviour.tellsAfter) {
    children[0]->Go();
    const auto told = children[0]->Next();
    ASSERT_TRUE(told.has_value());
    if (misbehaviour.act == SniffingAnswerer) {
      EXPECT_EQ(*told, 0u) << "the sniffer saw the alert road";
    } else {
      EXPECT_GT(*told, 8u) << "the blind answerer kept answering";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(MisbehavingProcesses, AlertsBesideMisbehavingProcesses, ::testing::ValuesIn(kMisbehaviours),
                         [](const ::testing::TestParamInfo<Misbehaviour>& info) { return std::string(info.param.name); });

// The pre-scan beside the running service: it writes the post-scan file and asks the
// service to merge it, which the service does (its subscribers hear the programs'
// part change, and the file is taken up).
TEST_F(AlertsAcrossProcesses, ThePreScanBesideTheServiceIsMergedByIt) {
  ASSERT_NO_FATAL_FAILURE(StartService("button 1 0", "20"));
  const auto runtime = plat::HostPathOf(u"C:\\ProgramData\\Halvex\\PTX\\ptx.dat").value();
  ASSERT_TRUE(ptxtest::Eventually([&] { return std::filesystem::exists(runtime); })) << Output();
  const CInitCom com;
  const auto listener = idltest::ServiceEventListener::Make();
  ASSERT_TRUE(listener);
  ATL::CComPtr<IPTXService> service;
  ASSERT_EQ(CPTXUtil::GetPTXService(&service, FALSE), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(service->Advise(listener, &cookie), S_OK);

  ptxtest::Program scan(plat::HostPathOf(u"C:\\Program Files\\Halvex\\PTX\\PtxAlert.exe").value(), {"-prescan"},
                        root_.path(), "20");
  EXPECT_EQ(scan.ExitCode(), 0) << scan.Output();
  EXPECT_TRUE(ptxtest::Eventually([&] { return (listener->Masks() & PTX_SETTINGS_DIRTY_APPLICATION) != 0; }))
      << Output();
  EXPECT_TRUE(ptxtest::Eventually([] {
    return !std::filesystem::exists(plat::HostPathOf(u"C:\\ProgramData\\Halvex\\PTX\\postscan.dat").value());
  })) << "merged and taken up";
  EXPECT_EQ(service->Unadvise(cookie), S_OK);
}

}  // namespace
