// The API's calls on the firewall service that bring back statistics, and the restore of
// the defaults: the arrays of the answers taken apart, answers of another shape refused
// without reading past their ends, and the road to an older service.
#include "engine/module/ptx_evt_module.h"
#include "engine/module/ptx_service_impl.h"
#include "ptxapi/service/ptx_svc_helper.h"
#include "shared/base/init_com.h"
#include "shared/tests/service_double.h"

#include <eventbroker/stand_in.h>
#include <ptxtest/machine_test.h>

#include <functional>

namespace {

// The service double with the arrays of its answers open to the test: `reshape` changes
// them before they go out.
class ReshapingService : public ptxtest::ServiceDouble {
 public:
  // Runs the double's own answer first. Only on success are the nine VARIANT arrays handed to
  // reshapeTraffic, while the eighteen totals pass unchanged.
  STDMETHODIMP GetAllTrafficStat(ULONGLONG* t0a, ULONGLONG* t0b, ULONGLONG* t1a, ULONGLONG* t1b, ULONGLONG* t2a,
                                 ULONGLONG* t2b, ULONGLONG* t3a, ULONGLONG* t3b, ULONGLONG* t4a, ULONGLONG* t4b,
                                 ULONGLONG* t5a, ULONGLONG* t5b, ULONGLONG* t6a, ULONGLONG* t6b, ULONGLONG* t7a,
                                 ULONGLONG* t7b, ULONGLONG* t8a, ULONGLONG* t8b, VARIANT* paths, VARIANT* app1a,
                                 VARIANT* app1b, VARIANT* app2a, VARIANT* app2b, VARIANT* s1a, VARIANT* s1b,
                                 VARIANT* s2a, VARIANT* s2b) override {
    const HRESULT hr = ServiceDouble::GetAllTrafficStat(t0a, t0b, t1a, t1b, t2a, t2b, t3a, t3b, t4a, t4b, t5a, t5b, t6a,
                                                        t6b, t7a, t7b, t8a, t8b, paths, app1a, app1b, app2a, app2b,
                                                        s1a, s1b, s2a, s2b);
    // The indexes the reshape lambdas use follow this order: a[0] is the paths and a[5]–a[8] are
    // the series arrays.
    VARIANT* const arrays[9] = {paths, app1a, app1b, app2a, app2b, s1a, s1b, s2a, s2b};
    if (SUCCEEDED(hr) && reshapeTraffic) reshapeTraffic(arrays);
    return hr;
  }
  STDMETHODIMP GetActiveConnections(VARIANT* processes, VARIANT* ports, VARIANT* addresses,
                                    VARIANT* listening) override {
    const HRESULT hr = ServiceDouble::GetActiveConnections(processes, ports, addresses, listening);
    VARIANT* const arrays[4] = {processes, ports, addresses, listening};
    if (SUCCEEDED(hr) && reshapeConnections) reshapeConnections(arrays);
    return hr;
  }

  // When a function is empty, answers go out unchanged. Tests set one per case.
  std::function<void(VARIANT* const (&)[9])> reshapeTraffic;
  std::function<void(VARIANT* const (&)[4])> reshapeConnections;
};

class ServiceHelper : public ptxtest::MachineTest {
 protected:
  ReshapingService& service() { return served_.service(); }

  // com_ is declared before served_, so COM is initialised before the served double is built and
  // torn down only after it.
  CInitCom com_;
  ptxtest::ServedService<ReshapingService> served_;
};

TEST_F(ServiceHelper, TheTrafficSnapshotTakesTotalsApplicationsAndSeriesApart) {
  CTrafficStatData traffic;
  // Totals are pairs (k, 1000+k) for k = 0..8, so any swapped or shifted slot shows.
  for (ULONGLONG k = 0; k < 9; ++k) traffic.totals[k] = {k, 1000 + k};
  // a.exe has one check pair and two hour pairs, while quiet.exe has neither, to cover empty inner
  // arrays.
  traffic.applications = {{u"C:\\a.exe", {{1, 2}}, {{3, 4}, {5, 6}}}, {u"C:\\quiet.exe", {}, {}}};
  traffic.checks = {{7, 8}};
  const struct {
    const char* what;
    CTrafficStatData answer;
  } cases[] = {{"applications and series", traffic}, {"totals only", [&] {
                                                      CTrafficStatData totals;
                                                      totals.totals = traffic.totals;
                                                      return totals;
                                                    }()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service().PutTraffic(c.answer);
    CTrafficStatData snapshot;
    ASSERT_EQ(CPTXSvcHelper::GetAllTrafficStat(snapshot), S_OK);
    for (std::size_t k = 0; k < 9; ++k) {
      EXPECT_EQ(snapshot.totals[k].first, c.answer.totals[k].first);
      EXPECT_EQ(snapshot.totals[k].second, c.answer.totals[k].second);
    }
    ASSERT_EQ(snapshot.applications.size(), c.answer.applications.size());
    for (std::size_t i = 0; i < snapshot.applications.size(); ++i) {
      const auto& got = snapshot.applications[i];
      const auto& sent = c.answer.applications[i];
      EXPECT_EQ(got.path, sent.path);
      ASSERT_EQ(got.checks.size(), sent.checks.size());
      ASSERT_EQ(got.hours.size(), sent.hours.size());
      for (std::size_t k = 0; k < got.hours.size(); ++k) {
        EXPECT_EQ(got.hours[k].first, sent.hours[k].first);
        EXPECT_EQ(got.hours[k].second, sent.hours[k].second);
      }
    }
    EXPECT_EQ(snapshot.checks.size(), c.answer.checks.size());
    // The snapshot's own hours stay empty in both cases.
    EXPECT_TRUE(snapshot.hours.empty());
  }
}

// Arrays of another type, or parallel arrays shorter than the one that counts, are
// refused whole: nothing is read past an array's end and the snapshot stays as it was.
TEST_F(ServiceHelper, AnswersOfAnotherShapeAreRefusedAndLeaveTheSnapshot) {
  CTrafficStatData traffic;
  traffic.totals[0] = {1, 2};
  // a.exe has two check pairs and b.exe none. The global checks hold two pairs, so a one-value
  // column is shorter.
  traffic.applications = {{u"C:\\a.exe", {{1, 2}, {3, 4}}, {}}, {u"C:\\b.exe", {}, {}}};
  traffic.checks = {{5, 6}, {7, 8}};
  service().PutTraffic(traffic);
  using Arrays = VARIANT* const (&)[9];
  const struct {
    const char* what;
    std::function<void(Arrays)> reshape;
  } cases[] = {
      {"a global column shorter than the first",
       [](Arrays a) { ptxtest::PutServiceArray(a[6], std::vector<ULONGLONG>{6}); }},
      {"fewer series than programs",
       [](Arrays a) {
         VARIANT one;
         VariantInit(&one);
         // One series array for two programs: the per-program count does not match.
         ptxtest::PutServiceArray(&one, std::vector<ULONGLONG>{});
         ptxtest::PutServiceArray(a[3], std::vector<VARIANT>{one});
         VariantClear(&one);
       }},
      {"a program's second column shorter",
       [](Arrays a) {
         VARIANT first;
         VARIANT second;
         VariantInit(&first);
         VariantInit(&second);
         // The first inner array holds one value and the second none, so the program columns
         // differ in length.
         ptxtest::PutServiceArray(&first, std::vector<ULONGLONG>{2});
         ptxtest::PutServiceArray(&second, std::vector<ULONGLONG>{});
         ptxtest::PutServiceArray(a[2], std::vector<VARIANT>{first, second});
         VariantClear(&first);
         VariantClear(&second);
       }},
      {"counters as 32-bit numbers", [](Arrays a) { ptxtest::PutServiceArray(a[5], std::vector<ULONG>{5, 7}); }},
      {"no names", [](Arrays a) { VariantClear(a[0]); }},
      {"names as numbers", [](Arrays a) { ptxtest::PutServiceArray(a[0], std::vector<ULONG>{1, 2}); }},
      {"a series that is no array",
       [](Arrays a) {
         VARIANT number;
         VariantInit(&number);
         // VT_UI8 with no array: the series elements are plain numbers where arrays are expected.
         number.vt = VT_UI8;
         ptxtest::PutServiceArray(a[1], std::vector<VARIANT>{number, number});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service().reshapeTraffic = c.reshape;
    CTrafficStatData snapshot;
    // totals[8] is preset to 9 to prove a refused answer writes nothing. totals[0] stays 0
    // although the answer carried 1.
    snapshot.totals[8] = {9, 9};
    // Each shape is refused with E_UNEXPECTED.
    EXPECT_EQ(CPTXSvcHelper::GetAllTrafficStat(snapshot), E_UNEXPECTED);
    EXPECT_EQ(snapshot.totals[8].first, 9u);
    EXPECT_EQ(snapshot.totals[0].first, 0u);
    EXPECT_TRUE(snapshot.applications.empty());
  }
}

TEST_F(ServiceHelper, ConnectionsAndOpenEndpointsComeInTheServicesOrder) {
  // The second entry listens and has an empty remote address, which must come back as an empty
  // string.
  service().PutConnections({{u"C:\\browser.exe", 443, u"192.0.2.7", 0}, {u"C:\\server.exe", 8080, u"", 1}});
  // The old entry is replaced, not appended to: the size becomes 2.
  std::vector<CPTXSvcHelper::Connection> connections{{u"old", 1, u"", 0}};
  ASSERT_EQ(CPTXSvcHelper::GetActiveConnections(connections), S_OK);
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0].processName, u"C:\\browser.exe");
  EXPECT_EQ(connections[0].port, 443u);
  EXPECT_EQ(connections[0].remoteAddress, u"192.0.2.7");
  EXPECT_EQ(connections[0].listening, 0u);
  EXPECT_EQ(connections[1].remoteAddress, u"");
  EXPECT_NE(connections[1].listening, 0u);

  using Arrays = VARIANT* const (&)[4];
  // In turn: ports as 32-bit numbers, listening flags as 64-bit numbers, and one address where two
  // were sent. Each is refused and the kept vector is untouched.
  const std::function<void(Arrays)> reshapes[] = {
      [](Arrays a) { ptxtest::PutServiceArray(a[1], std::vector<ULONG>{443}); },
      [](Arrays a) { ptxtest::PutServiceArray(a[3], std::vector<ULONGLONG>{0, 1}); },
      [](Arrays a) { ptxtest::PutServiceTexts(a[2], {u"192.0.2.7"}); },
  };
  for (const auto& reshape : reshapes) {
    service().reshapeConnections = reshape;
    std::vector<CPTXSvcHelper::Connection> kept{{u"old", 1, u"", 0}};
    EXPECT_EQ(CPTXSvcHelper::GetActiveConnections(kept), E_UNEXPECTED);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].processName, u"old");
  }

  // A service that is not running is not asked.
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_STOPPED);
  service().ForgetCalls();
  // With the service stopped, both calls fail with CO_E_SERVER_EXEC_FAILURE, and the check below
  // shows that no call reached the double.
  EXPECT_EQ(CPTXSvcHelper::GetActiveConnections(connections), CO_E_SERVER_EXEC_FAILURE);
  CTrafficStatData snapshot;
  EXPECT_EQ(CPTXSvcHelper::GetAllTrafficStat(snapshot), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_TRUE(service().Calls().empty());
}

TEST_F(ServiceHelper, TheRestoreAsksTheServiceWhateverItsState) {
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_STOPPED);
  // Even with the service stopped, the restore creates the service object once and calls it.
  EXPECT_EQ(CPTXSvcHelper::RestoreDefaults(), S_OK);
  EXPECT_EQ(served_.Creations(), 1);
  EXPECT_EQ(service().Calls(), std::vector<std::string>{"RestoreDefaults "}) << "no browser registered";
  // With the double set this way, the helper returns E_ACCESSDENIED as the result of the restore.
  service().AnswerRestores(S_OK, E_ACCESSDENIED);
  EXPECT_EQ(CPTXSvcHelper::RestoreDefaults(), E_ACCESSDENIED);
}

class OlderServiceHelper : public ptxtest::MachineTest {
 protected:
  CInitCom com_;
  // Serves the older double, so the helper's restore runs against that interface.
  ptxtest::ServedService<ptxtest::OlderServiceDouble> served_;
};

// An older service is asked for its own restore, and the failure is still reported so
// that the caller restores the file too.
TEST_F(OlderServiceHelper, AnOlderServiceGetsItsOwnRestoreAndTheCallStillFails) {
  // The call record differs from the newer service's: it has no trailing space, while
  // E_NOINTERFACE is still returned.
  EXPECT_EQ(CPTXSvcHelper::RestoreDefaults(), E_NOINTERFACE);
  EXPECT_EQ(served_.service().Calls(), std::vector<std::string>{"RestoreDefaults"});
}

// The engine's own service implementation answers in the shapes the helper takes apart
// (here without an engine: no statistics and no connections yet).
TEST(ServiceHelperWithTheEngine, TheEnginesServiceImplementationAnswersASnapshot) {
  ptxtest::ScopedMachineRoot root;
  CInitCom com;
  eventbroker_stand_in::ScopedEventBroker broker;
  // The machine root, COM, the event broker and the module are all set up before the engine's
  // service object is created.
  CPtxEvtModule module;
  ptxtest::InstallService(u"HvPTXSvc");
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_RUNNING);
  ATL::CComObject<CPTXServiceImpl>* engine = nullptr;
  ASSERT_EQ(ATL::CComObject<CPTXServiceImpl>::CreateInstance(&engine), S_OK);
  // CComObject::CreateInstance hands back an object with no references, so `held` takes the first
  // and keeps it alive while it stays registered.
  const ATL::CComPtr<IPTXService> held(engine);
  // Registers the engine object under CLSID_PTXService, so the helper's creation reaches the
  // engine's implementation instead of a double.
  ptxtest::ScopedClassDouble registration(CLSID_PTXService, held);

  CTrafficStatData snapshot;
  // Preset to 5, which a successful empty answer overwrites with 0, unlike the refused answers
  // above.
  snapshot.totals[3] = {5, 5};
  EXPECT_EQ(CPTXSvcHelper::GetAllTrafficStat(snapshot), S_OK);
  EXPECT_EQ(snapshot.totals[3].first, 0u);
  EXPECT_TRUE(snapshot.applications.empty());
  std::vector<CPTXSvcHelper::Connection> connections{{u"old", 1, u"", 0}};
  EXPECT_EQ(CPTXSvcHelper::GetActiveConnections(connections), S_OK);
  // The old entry is cleared when the engine reports no connections.
  EXPECT_TRUE(connections.empty());
  EXPECT_EQ(CPTXSvcHelper::RestoreDefaults(), S_OK);
}

}  // namespace
