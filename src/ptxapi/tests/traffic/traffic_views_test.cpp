// The traffic and connection views: filled from the service when made, read-only after.
#include "ptxapi/traffic/application_traffic.h"
#include "ptxapi/traffic/global_traffic.h"
#include "ptxapi/tests/api_fixture.h"
#include "shared/tests/logging/log_capture.h"

namespace {

using namespace api_test;

// The value lies above 2^32, so any counter cut to 32 bits would fail the comparisons.
constexpr ULONGLONG kLarge = 0x123456789ABCull;  // above 2^32

// The two counters of a bucket (property 1 the first, 0 the second), each checked to be
// a DECIMAL that holds the whole counter.
CTrafficStatData::Sample CountersOf(IUnknown* bucket) {
  // Each bucket is read through IHvConfig, like any other item.
  ATL::CComPtr<IHvConfig> config;
  EXPECT_EQ(bucket->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&config)), S_OK);
  CTrafficStatData::Sample sample;
  // Property 0 fills second and property 1 fills first, which reverses the order of the ids.
  ULONGLONG* const fields[2] = {&sample.second, &sample.first};
  for (LONG id = 0; id < 2; ++id) {
    const Read read = Get(config, id);
    EXPECT_EQ(read.result, HVERROR_SUCCESS);
    EXPECT_EQ(read.value.vt, VT_DECIMAL);
    // Scale 0, sign 0 and Hi32 0 together mean the DECIMAL holds a whole, non-negative number that
    // fits in Lo64.
    EXPECT_EQ(read.value.decVal.scale, 0);
    EXPECT_EQ(read.value.decVal.sign, 0);
    EXPECT_EQ(read.value.decVal.Hi32, 0u);
    *fields[id] = read.value.decVal.Lo64;
  }
  return sample;
}

using Pair = std::pair<ULONGLONG, ULONGLONG>;

// Turns a sample into a pair so the gtest comparisons can print and compare it.
Pair PairOf(const CTrafficStatData::Sample& sample) { return {sample.first, sample.second}; }

std::vector<Pair> Pairs(const std::vector<CTrafficStatData::Sample>& series) {
  std::vector<Pair> pairs;
  for (const auto& sample : series) pairs.push_back(PairOf(sample));
  return pairs;
}

// The counters of every bucket of a bucket collection, in order.
std::vector<Pair> SeriesOf(const VARIANT& collection) {
  // Collects the two counters of each bucket in enumeration order.
  std::vector<Pair> series;
  EXPECT_EQ(collection.vt, VT_DISPATCH);
  // A value that is not a dispatch, or a null one, yields an empty series instead of a
  // dereference.
  if (collection.vt != VT_DISPATCH || collection.pdispVal == nullptr) return series;
  ATL::CComPtr<IHvFWConfigCollection> buckets;
  EXPECT_EQ(collection.pdispVal->QueryInterface(IID_IHvFWConfigCollection, reinterpret_cast<void**>(&buckets)), S_OK);
  const LONG count = CountOf(buckets);
  for (const auto& bucket : Members(buckets)) series.push_back(PairOf(CountersOf(bucket)));
  // The count the collection reports must agree with the number of buckets enumerated.
  EXPECT_EQ(static_cast<std::size_t>(count), series.size());
  return series;
}

// Fills the service with nine totals, three checks, one hour and two programs; the second program
// has empty series.
class TrafficViews : public ApiTest {
 protected:
  TrafficViews() {
    // For example, totals[2] is {102, kLarge + 2}, so every total differs in both counters.
    for (ULONGLONG k = 0; k < 9; ++k) traffic_.totals[k] = {100 + k, kLarge + k};
    traffic_.checks = {{1, 2}, {3, 4}, {5, kLarge}};
    traffic_.hours = {{6, 7}};
    traffic_.applications = {{u"C:\\a.exe", {{10, 11}, {12, 13}}, {{14, 15}}}, {u"C:\\b.exe", {}, {}}};
    service().PutTraffic(traffic_);
  }

  // CreateConfigObject runs the object's FinalConstruct, so each object made here takes its
  // snapshot from the service at this point.
  template <class C>
  static ATL::CComPtr<ATL::CComObject<C>> Made() {
    ATL::CComPtr<ATL::CComObject<C>> made;
    EXPECT_EQ(CreateConfigObject(made), S_OK);
    return made;
  }

  CTrafficStatData traffic_;
};

TEST_F(TrafficViews, TheGlobalTrafficShowsEachTotalAsABucketAndTheSeriesAsCollections) {
  const auto global = Made<CHvFWGlobalTraffic>();
  const struct {
    LONG id;
    int total;
  } totals[] = {{3, 1}, {4, 2}, {5, 0}, {8, 4}, {9, 5}, {10, 3}, {11, 6}, {12, 7}, {13, 8}};
  // Each id maps to one total; for example, id 3 must show totals[1], which is {101, kLarge + 1}.
  for (const auto& t : totals) {
    SCOPED_TRACE(t.id);
    const Read read = Get(global, t.id);
    EXPECT_EQ(read.result, HVERROR_SUCCESS);
    ASSERT_EQ(read.value.vt, VT_DISPATCH);
    EXPECT_EQ(PairOf(CountersOf(read.value.pdispVal)), PairOf(traffic_.totals[static_cast<std::size_t>(t.total)]));
  }
  // Ids 6 and 7 are collections of buckets rather than single buckets.
  EXPECT_EQ(SeriesOf(Get(global, 6).value), Pairs(traffic_.checks));
  EXPECT_EQ(SeriesOf(Get(global, 7).value), Pairs(traffic_.hours));
  // Two reads compare equal, so both hand out the same dispatch pointer.
  EXPECT_TRUE(Get(global, 6).value == Get(global, 6).value) << "the same collection object each time";
  // Every id outside the known set reports HVERROR_UNKNOWN_PROPERTY and leaves the value VT_EMPTY.
  for (const LONG id : {0, 1, 2, 14, -1}) {
    const Read read = Get(global, id);
    EXPECT_EQ(read.result, HVERROR_UNKNOWN_PROPERTY) << id;
    EXPECT_EQ(read.value.vt, VT_EMPTY) << id;
  }
  // The value 5 shows that neither SetValue nor Apply writes its result when it returns E_NOTIMPL.
  LONG untouched = 5;
  EXPECT_EQ(global->SetValue(3, ATL::CComVariant(1), &untouched), E_NOTIMPL);
  EXPECT_EQ(global->Apply(&untouched), E_NOTIMPL);
  EXPECT_EQ(untouched, 5);
  // All the reads above are served from the single snapshot taken when the object was made.
  EXPECT_EQ(service().Calls(), std::vector<std::string>{"GetAllTrafficStat"}) << "one snapshot, when made";
}

TEST_F(TrafficViews, EachProgramsTrafficIsAnItemWithItsTwoSeries) {
  const auto programs = Made<CHvFWApplicationTrafficCollection>();
  const auto items = Members(programs);
  ASSERT_EQ(items.size(), 2u);
  // Items follow the service's order, and property 0 is the program's path.
  EXPECT_EQ(Get(items[0], HVFW_APPTRAFFIC_PATH).value, ATL::CComVariant(u"C:\\a.exe"));
  EXPECT_EQ(SeriesOf(Get(items[0], 1).value), Pairs(traffic_.applications[0].checks));
  EXPECT_EQ(SeriesOf(Get(items[0], 2).value), Pairs(traffic_.applications[0].hours));
  // b.exe has no checks, so its series collection is empty.
  EXPECT_TRUE(SeriesOf(Get(items[1], 1).value).empty());
  // Property 3 is unknown on a program item.
  EXPECT_EQ(Get(items[1], 3).result, HVERROR_UNKNOWN_PROPERTY);

  // Only counting and walking work on the read-only views.
  LONG untouched = 5;
  ATL::CComVariant made;
  const auto connections = Made<CHvFWActiveConnectionCollection>();
  // Both read-only collections refuse every change with E_NOTIMPL, without writing their out
  // values.
  for (IHvFWConfigCollection* view :
       {static_cast<IHvFWConfigCollection*>(programs), static_cast<IHvFWConfigCollection*>(connections)}) {
    EXPECT_EQ(view->AddItem(ATL::CComVariant(static_cast<IUnknown*>(items[0].p)), &untouched), E_NOTIMPL);
    EXPECT_EQ(view->RemoveItem(ATL::CComVariant(static_cast<IUnknown*>(items[0].p)), &untouched), E_NOTIMPL);
    EXPECT_EQ(view->RemoveAll(&untouched), E_NOTIMPL);
    EXPECT_EQ(view->Apply(&untouched), E_NOTIMPL);
    EXPECT_EQ(view->CreateNew(&made, &untouched), E_NOTIMPL);
  }
  // The out values still hold what they held before the calls.
  EXPECT_EQ(untouched, 5);
  EXPECT_EQ(made.vt, VT_EMPTY);
  // Counting still works on the view.
  EXPECT_EQ(CountOf(programs), 2);
}

TEST_F(TrafficViews, ConnectionsAndOpenEndpointsAreItemsInTheServicesOrder) {
  // The second connection is an open endpoint: it has an empty remote address and a non-zero
  // listening flag.
  service().PutConnections({{u"C:\\browser.exe", 443, u"192.0.2.7", 0}, {u"C:\\server.exe", 8080, u"", 1}});
  const auto items = Members(Made<CHvFWActiveConnectionCollection>());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(Get(items[0], HVFW_CONNECTION_APPLICATION).value, ATL::CComVariant(u"C:\\browser.exe"));
  EXPECT_EQ(Get(items[0], HVFW_CONNECTION_REMOTE_ADDRESS).value, ATL::CComVariant(u"192.0.2.7"));
  EXPECT_EQ(Get(items[0], HVFW_CONNECTION_PORT).value, ATL::CComVariant(443));
  // The listening flag comes back as a VARIANT boolean.
  EXPECT_EQ(Get(items[0], HVFW_CONNECTION_LISTENING).value, ATL::CComVariant(false));
  EXPECT_EQ(Get(items[1], HVFW_CONNECTION_REMOTE_ADDRESS).value, ATL::CComVariant(u""));
  EXPECT_EQ(Get(items[1], HVFW_CONNECTION_LISTENING).value, ATL::CComVariant(true));
  // Id 4 lies past the four properties of a connection.
  EXPECT_EQ(Get(items[1], 4).result, HVERROR_UNKNOWN_PROPERTY);
}

TEST_F(TrafficViews, WithoutAnAnswerTheViewsAreEmptyAndTheFailureIsLoggedOnce) {
  // Captures the log lines written during the checks below.
  ptxtest::LogCapture log;
  // Both service reads now fail, one with E_FAIL and one with E_ACCESSDENIED.
  service().PutConnections({}, E_FAIL);
  service().PutTraffic(traffic_, E_ACCESSDENIED);
  EXPECT_EQ(CountOf(Made<CHvFWActiveConnectionCollection>()), 0);
  // The connection collection writes exactly one level-4 line that carries the failing HRESULT.
  EXPECT_EQ(log.LinesOf(u"CHvFWActiveConnectionCollection::FinalConstruct"),
            (std::vector<ptxtest::LogLine>{{4, u"CHvFWActiveConnectionCollection::FinalConstruct",
                                            "Failed getting active connections from service, hr=0x80004005"}}));
  const auto global = Made<CHvFWGlobalTraffic>();
  // When the snapshot fails, every total reads as a zero bucket.
  EXPECT_EQ(PairOf(CountersOf(Get(global, 5).value.pdispVal)), Pair(0, 0));
  EXPECT_TRUE(SeriesOf(Get(global, 6).value).empty());
  EXPECT_EQ(CountOf(Made<CHvFWApplicationTrafficCollection>()), 0);
  const auto lines = log.LinesOf(u"CPTXSvcHelper::GetAllTrafficStat");
  // Two snapshots were taken, one by the global object and one by the program collection, and each
  // logs once.
  ASSERT_EQ(lines.size(), 2u) << "one per snapshot";
  // The message must begin with the prefix shown, including the E_ACCESSDENIED code 0x80070005.
  EXPECT_EQ(lines[0].message.rfind("Failed to GetAllTrafficStat: error=0x80070005[", 0), 0u) << lines[0].message;

  // The service not running: nothing is asked.
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_STOPPED);
  // Clears the calls so the next check can prove that no service call is made.
  service().ForgetCalls();
  EXPECT_EQ(CountOf(Made<CHvFWApplicationTrafficCollection>()), 0);
  EXPECT_EQ(CountOf(Made<CHvFWActiveConnectionCollection>()), 0);
  // With the service stopped, neither collection asks it anything.
  EXPECT_TRUE(service().Calls().empty());
  const auto stopped = log.LinesOf(u"CPTXSvcHelper::GetAllTrafficStat");
  // The third line comes from the program collection's snapshot and reports that the service
  // interface could not be obtained.
  ASSERT_EQ(stopped.size(), 3u);
  EXPECT_EQ(stopped[2].message.rfind("Failed to GetServiceInterface: error=0x80080005[", 0), 0u) << stopped[2].message;
}

}  // namespace
