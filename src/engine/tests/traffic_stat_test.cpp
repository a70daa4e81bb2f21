// The traffic statistics: what connection events and regular checks add, the rates, the
// history's steps by check, hour and month, and the month's totals kept in the registry.
#include "engine/suite/traffic_stat.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>
#include <win32/base/bytes.h>
#include <win32/files/machine.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace engine_test::traffic_test {
namespace {

using namespace std::chrono_literals;
using Sample = CTrafficStatData::Sample;
using Checked = std::vector<CTrafficStat::CheckedConnection>;

using Pair = std::pair<ULONGLONG, ULONGLONG>;
Pair P(const Sample& sample) { return {sample.first, sample.second}; }

class TrafficStatistics : public ptxtest::MachineTest {
 protected:
  TrafficStatistics() {
    plat::SetMachineSetting("timezone_bias_minutes", "0");
    SetLocalTime({2026, 1, 4, 31, 23, 58, 0, 0});  // Saturday 31 January, 23:58
  }

  void SetLocalTime(SYSTEMTIME time) {
    FILETIME ticks;
    ASSERT_TRUE(SystemTimeToFileTime(&time, &ticks));
    clock().SetSystemTimeTicks((std::uint64_t{ticks.dwHighDateTime} << 32) | ticks.dwLowDateTime);
  }
  static CTrafficStatData Snapshot(CTrafficStat& statistics) {
    CTrafficStatData data;
    EXPECT_TRUE(statistics.GetAllTrafficStat(data));
    return data;
  }
  // A registry value of the statistics' key: its bytes; nothing when it is missing.
  static std::optional<std::vector<BYTE>> Stored(const char16_t* name) {
    BYTE bytes[16] = {};
    DWORD size = sizeof bytes;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, CTrafficStat::kRegistryKey, name, RRF_RT_ANY, nullptr, bytes, &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    return std::vector<BYTE>(bytes, bytes + size);
  }
  static std::vector<BYTE> Counters(ULONGLONG first, ULONGLONG second) {
    plat::ByteWriter writer;
    writer.U64(first);
    writer.U64(second);
    return writer.Take();
  }
  static void Store(const char16_t* name, DWORD type, const std::vector<BYTE>& bytes) {
    ptxtest::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, CTrafficStat::kRegistryKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
  }
};

TEST_F(TrafficStatistics, NothingCountsBeforeTheFirstCheckAndAConnectionCountsFromTheCheckAfterItsFirst) {
  CTrafficStat statistics;
  EXPECT_FALSE(statistics.AddConnection(1, u"C:\\Early.exe"));
  EXPECT_FALSE(statistics.UpdateConnection(1, 500, 500));
  EXPECT_TRUE(Snapshot(statistics).applications.empty());

  // The initial check takes the programs in, counting nothing yet.
  ASSERT_TRUE(statistics.OnRegularCheck({{1, u"C:\\Apps\\Browser.EXE", 1000, 50}}, TRUE));
  CTrafficStatData data = Snapshot(statistics);
  ASSERT_EQ(data.applications.size(), 1u);
  EXPECT_EQ(data.applications[0].path, u"c:\\apps\\browser.exe");
  EXPECT_EQ(P(data.totals[CTrafficStat::kSinceStart]), (Pair{0, 0}));

  // What grew since; a counter that went down adds nothing. A connection first seen in a
  // check counts from the next one, and its program is not taken in.
  ASSERT_TRUE(statistics.OnRegularCheck({{1, u"C:\\Apps\\Browser.exe", 1300, 40}, {2, u"C:\\Apps\\Late.exe", 70, 7}},
                                        FALSE));
  data = Snapshot(statistics);
  EXPECT_EQ(P(data.totals[CTrafficStat::kSinceStart]), (Pair{300, 0}));
  EXPECT_EQ(P(data.totals[CTrafficStat::kThisMonth]), (Pair{300, 0}));
  EXPECT_EQ(P(data.checks.back()), (Pair{300, 0}));
  EXPECT_EQ(P(data.applications[0].checks.back()), (Pair{300, 0}));
  ASSERT_TRUE(statistics.OnRegularCheck({{2, u"C:\\Apps\\Late.exe", 100, 17}}, FALSE));
  data = Snapshot(statistics);
  EXPECT_EQ(P(data.totals[CTrafficStat::kSinceStart]), (Pair{330, 10}));
  EXPECT_EQ(data.applications.size(), 1u) << "the late program counts for the machine only";
  EXPECT_EQ(P(data.checks.back()), (Pair{30, 10}));
}

TEST_F(TrafficStatistics, EventsCountWhatGrewSinceTheCountersWereLastTaken) {
  CTrafficStat statistics;
  ASSERT_TRUE(statistics.OnRegularCheck({}, TRUE));
  EXPECT_TRUE(statistics.AddConnection(5, u"C:\\Apps\\Mail.exe"));
  EXPECT_TRUE(statistics.UpdateConnection(5, 100, 10));
  EXPECT_TRUE(statistics.UpdateConnection(5, 150, 10));
  EXPECT_TRUE(statistics.UpdateConnection(6, 999, 999)) << "an unknown connection adds nothing";
  EXPECT_EQ(P(Snapshot(statistics).totals[CTrafficStat::kSinceStart]), (Pair{150, 10}));
  // The check takes only what came after the events; then the connection is the check's.
  ASSERT_TRUE(statistics.OnRegularCheck({{5, u"C:\\Apps\\Mail.exe", 160, 12}}, FALSE));
  const CTrafficStatData data = Snapshot(statistics);
  EXPECT_EQ(P(data.totals[CTrafficStat::kSinceStart]), (Pair{160, 12}));
  ASSERT_EQ(data.applications.size(), 1u);
  EXPECT_EQ(P(data.applications[0].checks.back()), (Pair{160, 12}));
}

TEST_F(TrafficStatistics, ASnapshotHasSixtyShortAndNinetySixHourlySamplesAndTheRates) {
  CTrafficStat statistics;
  ASSERT_TRUE(statistics.OnRegularCheck({{1, u"C:\\a.exe", 0, 0}}, TRUE));
  // Four checks of 60, 30, 90 and 0 bytes received (the first counter).
  ULONGLONG counter = 0;
  for (const ULONGLONG received : {60, 30, 90, 0}) {
    counter += received;
    ASSERT_TRUE(statistics.OnRegularCheck({{1, u"C:\\a.exe", counter, 0}}, FALSE));
  }
  const CTrafficStatData data = Snapshot(statistics);
  ASSERT_EQ(data.applications.size(), 1u);
  EXPECT_EQ(data.applications[0].checks.size(), 60u);
  EXPECT_EQ(data.applications[0].hours.size(), 96u);
  EXPECT_EQ(data.checks.size(), 60u);
  EXPECT_EQ(data.hours.size(), 96u);
  EXPECT_EQ(data.checks[56].first, 60u);
  EXPECT_EQ(data.checks[59].first, 0u);
  // The rates are taken before the check's step: from the first three checks' samples.
  EXPECT_EQ(data.totals[CTrafficStat::kLastSample].first, 90u);
  EXPECT_EQ(data.totals[CTrafficStat::kPeakSample].first, 90u);
  EXPECT_EQ(data.totals[CTrafficStat::kPerMinute].first, 180u / 15);
  EXPECT_EQ(data.totals[CTrafficStat::kPerHour].first, 180u * 4);
  EXPECT_EQ(data.totals[CTrafficStat::kPeakPerHour].first, 180u * 4);
  EXPECT_EQ(data.totals[CTrafficStat::kPerHourOfDay].first, 180u / 24);
}

TEST_F(TrafficStatistics, AFreshInstallationBeginsAMonthAndAnHourAtItsFirstCheck) {
  Store(u"ThisMonth", REG_BINARY, Counters(7, 8));
  CTrafficStat statistics;
  ASSERT_TRUE(statistics.OnRegularCheck({}, TRUE));
  CTrafficStatData data = Snapshot(statistics);
  EXPECT_EQ(P(data.totals[CTrafficStat::kLastMonth]), (Pair{7, 8}));
  EXPECT_EQ(P(data.totals[CTrafficStat::kThisMonth]), (Pair{0, 0}));
  // The hour's turn kept the counters at once.
  EXPECT_EQ(Stored(u"LastMonth"), Counters(7, 8));
  EXPECT_EQ(Stored(u"ThisMonth"), Counters(0, 0));
  EXPECT_TRUE(Stored(u"LastCheckTime").has_value());
}

TEST_F(TrafficStatistics, TheHoursAndTheMonthTurnWithTheLocalTimeAndAreKept) {
  CTrafficStat statistics;
  ASSERT_TRUE(statistics.OnRegularCheck({{1, u"C:\\a.exe", 0, 0}}, TRUE));
  ASSERT_TRUE(statistics.OnRegularCheck({{1, u"C:\\a.exe", 40, 4}}, FALSE));
  clock().Advance(15s);
  ASSERT_TRUE(statistics.OnRegularCheck({{1, u"C:\\a.exe", 50, 5}}, FALSE));
  CTrafficStatData data = Snapshot(statistics);
  EXPECT_EQ(P(data.hours.back()), (Pair{50, 5})) << "the same hour: one sample";
  EXPECT_EQ(P(data.totals[CTrafficStat::kThisMonth]), (Pair{50, 5}));

  // Past midnight into February: a new hour and a new month.
  clock().Advance(2min);
  ASSERT_TRUE(statistics.OnRegularCheck({{1, u"C:\\a.exe", 60, 6}}, FALSE));
  data = Snapshot(statistics);
  EXPECT_EQ(P(data.hours[94]), (Pair{60, 6}));
  EXPECT_EQ(P(data.hours.back()), (Pair{0, 0}));
  EXPECT_EQ(P(data.applications[0].hours[94]), (Pair{60, 6}));
  EXPECT_EQ(P(data.totals[CTrafficStat::kLastMonth]), (Pair{60, 6}));
  EXPECT_EQ(P(data.totals[CTrafficStat::kThisMonth]), (Pair{0, 0}));
  EXPECT_EQ(P(data.totals[CTrafficStat::kSinceStart]), (Pair{60, 6}));

  // Kept when the hour turned, before any stop: a new start reads them back.
  EXPECT_EQ(Stored(u"LastMonth"), Counters(60, 6));
  ASSERT_TRUE(statistics.OnRegularCheck({{1, u"C:\\a.exe", 90, 9}}, FALSE));
  CTrafficStat restarted;
  ASSERT_TRUE(restarted.OnRegularCheck({}, TRUE));
  data = Snapshot(restarted);
  EXPECT_EQ(P(data.totals[CTrafficStat::kLastMonth]), (Pair{60, 6}));
  EXPECT_EQ(P(data.totals[CTrafficStat::kThisMonth]), (Pair{0, 0})) << "February's 30 were not kept yet";
  EXPECT_TRUE(statistics.SaveMonthlyCounters());
  EXPECT_EQ(Stored(u"ThisMonth"), Counters(30, 3));
}

TEST_F(TrafficStatistics, StoredValuesOfAnotherTypeOrSizeAreReadAsFarAsTheyGo) {
  Store(u"LastCheckTime", REG_BINARY, Counters(1, 2));  // not a REG_QWORD: a fresh start
  Store(u"LastMonth", REG_BINARY, {1, 2, 3});
  CTrafficStat statistics;
  EXPECT_EQ(P(Snapshot(statistics).totals[CTrafficStat::kLastMonth]), (Pair{0x030201, 0}));
  ASSERT_TRUE(statistics.OnRegularCheck({}, TRUE));
  EXPECT_EQ(P(Snapshot(statistics).totals[CTrafficStat::kLastMonth]), (Pair{0, 0})) << "the month began anew";
}

}  // namespace
}  // namespace engine_test::traffic_test
