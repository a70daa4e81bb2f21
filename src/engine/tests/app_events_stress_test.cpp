// The engine with its real main loop on the stand-in core: programs ask from several core
// threads at once, the user answers (some answers fail and are retried), processes end,
// and the engine stops while answers and processes' ends still come. Every question the
// engine received is answered exactly once and nothing hangs; the thread sanitizer run
// checks the locking.
#include "engine/tests/alert_fixture.h"

#include "shared/registry/ptx_product_key.h"

#include <gmock/gmock.h>

#include <map>
#include <set>
#include <thread>

namespace engine_test {
namespace {

using ::testing::IsEmpty;
using namespace std::chrono_literals;

class ConcurrentAppEvents : public AlertCoreTest {
 protected:
  static hvxfwctl::EventSpec Ask(const CPTXCore& engine, ULONGLONG pid, int program, int connection) {
    hvxfwctl::EventSpec ask;
    ask.ruleUid = engine.GetHvxId(HVXID_ASK_POINTPRODUCT);
    ask.action = FW_ACTION_ASK_POINT_PRODUCT;
    ask.protocol = connection % 3 == 0 ? 17 : 6;
    ask.processId = pid;
    ask.md5 = Hash(static_cast<BYTE>(program * 16 + 1));
    ask.imagePath = u"C:\\Apps\\program" + plat::Utf8ToUtf16(std::to_string(program)) + u".exe";
    const bool inbound = connection % 4 == 3;
    const FireAddress local = V4(10, 0, 0, 2);
    const FireAddress remote = V4(93, 184, static_cast<BYTE>(program), static_cast<BYTE>(connection + 1));
    ask.direction = inbound ? FW_DIRECTION_INBOUND : FW_DIRECTION_OUTBOUND;
    ask.source = inbound ? remote : local;
    ask.destination = inbound ? local : remote;
    ask.sourcePort = inbound ? 443 : static_cast<USHORT>(50000 + connection);
    ask.destinationPort = inbound ? static_cast<USHORT>(50000 + connection) : 443;
    return ask;
  }
  static hvxfwctl::EventSpec ProcessEnd(ULONGLONG pid) {
    hvxfwctl::EventSpec end;
    end.ruleUid = {0xB0A82C5D, 0xAC17, 0x4DE8, {0xBF, 0xD2, 0xC9, 0xA9, 0x9C, 0x6A, 0x49, 0xEE}};
    end.action = FW_ACTION_ALLOW;
    end.logType = FW_LOG_EVENT_TYPE_INFO;
    end.processId = pid;
    end.imagePath = u"C:\\Apps\\ended.exe";
    return end;
  }
  // Asks of 24 processes of 8 programs, three connections each; every fourth process
  // ends in between.
  std::vector<hvxfwctl::EventSpec> Burst(ULONGLONG firstPid) {
    std::vector<hvxfwctl::EventSpec> events;
    for (int connection = 0; connection < 3; ++connection) {
      for (ULONGLONG i = 0; i < 24; ++i) {
        events.push_back(Ask(engine, firstPid + i, static_cast<int>(i % 8), connection));
        if (connection == 1 && i % 4 == 0) events.push_back(ProcessEnd(firstPid + i));
      }
    }
    return events;
  }
  // How often each id was answered.
  std::map<ULONGLONG, int> ReplyCounts() {
    std::map<ULONGLONG, int> counts;
    for (const hvxfwctl::Reply& reply : Control().Replies()) ++counts[reply.eventId];
    return counts;
  }
};

TEST_F(ConcurrentAppEvents, EveryAskIsAnsweredOnceThroughAnswersProcessEndsAndAStop) {
  {
    ptxtest::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPtxProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    const DWORD noDelay = 0;
    ASSERT_EQ(RegSetValueExW(key.get(), u"PnpDelay", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&noDelay), 4),
              ERROR_SUCCESS);
  }
  // The user answers each program differently; some answers fail and are tried again.
  std::atomic<int> answers{0};
  engine.SetAnswerer([&](const CPtxAlertRequest& request) {
    const int n = answers.fetch_add(1);
    if (n % 7 == 3) return AlertingEngine::Answer{E_FAIL, 0};
    const DWORD permissions[] = {PERMISSION_FULL, PERMISSION_OUTBOUND_ONLY, PERMISSION_BLOCK_OR_ASK,
                                 PERMISSION_ALLOW_ONCE};
    return AlertingEngine::Answer{S_OK, permissions[request.hash[0] / 16 % 4]};
  });
  engine.realMainLoop = true;
  InstallCore();
  StartEngine();
  ASSERT_TRUE(WaitForPushes(1));
  // Retries wait for the alerter's time-out.
  ptxtest::ClockPump pump(clock(), 1s);

  const std::vector<ULONGLONG> first = Control().RaiseEvents(Burst(100), 4);
  ASSERT_TRUE(Control().WaitForCallbacks(std::chrono::milliseconds(ptxtest::kPatience).count()));
  ASSERT_TRUE(ptxtest::Eventually([&] {
    const auto counts = ReplyCounts();
    return std::all_of(first.begin(), first.end(), [&](ULONGLONG id) { return id == 0 || counts.count(id) != 0; });
  })) << "every ask of the first burst is answered while the engine runs";
  EXPECT_GT(answers.load(), 0) << "the user was asked";

  // A second burst while the user takes their time: what the first one decided is answered
  // at once, the rest waits in the engine. Then the answers, the processes' ends and the
  // stop come together.
  engine.alertGate.Close();
  const std::vector<ULONGLONG> second = Control().RaiseEvents(Burst(200), 4);
  ASSERT_TRUE(Control().WaitForCallbacks(std::chrono::milliseconds(ptxtest::kPatience).count()));
  EXPECT_GT(engine.PendingAppEvents(), 0u) << "the stop meets questions still waiting";
  std::vector<hvxfwctl::EventSpec> ends;
  for (ULONGLONG pid = 200; pid < 224; ++pid) ends.push_back(ProcessEnd(pid));
  std::thread user([&] { engine.alertGate.Open(); });
  std::thread core([&] { Control().RaiseEvents(ends, 4); });
  StopEngine();
  user.join();
  core.join();
  ASSERT_TRUE(Control().WaitForCallbacks(std::chrono::milliseconds(ptxtest::kPatience).count()));

  EXPECT_THAT(Control().Violations(), IsEmpty());
  const auto counts = ReplyCounts();
  for (const auto& [id, count] : counts) EXPECT_EQ(count, 1) << "event " << id;
  std::set<ULONGLONG> asks;
  for (ULONGLONG id : first) {
    if (id != 0) asks.insert(id);
  }
  for (ULONGLONG id : second) {
    if (id != 0) asks.insert(id);
  }
  for (ULONGLONG id : asks) EXPECT_EQ(counts.count(id), 1u) << "event " << id << " was never answered";
  EXPECT_THAT(Control().OpenEvents(), IsEmpty());
  EXPECT_EQ(engine.PendingAppEvents(), 0u);
}

}  // namespace
}  // namespace engine_test
