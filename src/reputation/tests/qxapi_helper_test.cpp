/*
 * Tests CQXAPIHelper, a static client that makes one service entry on first use, shares it across
 * calls and threads until Release(TRUE), and answers permission queries. A query checks the local
 * database, then the signature, then the online database; the helper also records and deletes the
 * user's decisions. Each test registers a ScopedQxService whose verdicts and injected failures
 * shape the answers, and whose call log (name, database, path, text, record) is compared with the
 * expected order. COM comes up before the service and the entry is released before COM goes down,
 * so no entry carries over into the next test.
 */
#include "reputation/qxapi_helper.h"

#include "shared/base/init_com.h"
#include "shared/tests/logging/log_capture.h"

#include <ptxtest/machine_test.h>
#include <qxapi/stand_in.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::Pair;
using ::testing::StartsWith;

// The source tag under which GetApplicationPermission's log lines are captured; LinesOf keeps only
// lines with this tag, so lines from entry creation or other calls don't count.
constexpr char16_t kQuery[] = u"CQXAPIHelper::GetApplicationPermission";

// COM for the test's thread; the client forgets its entry when the test ends.
class QxApiClientTest : public ptxtest::MachineTest {
 protected:
  // The destructor body runs before the members are destroyed, so the entry is dropped while COM
  // and any derived fixture's service still exist.
  ~QxApiClientTest() override { CQXAPIHelper::Release(TRUE); }

  // Base members are built before a derived fixture's members and destroyed after them, which
  // gives COM its place around the service.
  CInitCom com;  // before any service is registered
};

// With one service for the whole test.
class QxApiHelperTest : public QxApiClientTest {
 protected:
  // Names only, in call order, including the GetAppEntry made each time an entry is created.
  std::vector<std::string> CallNames() const {
    std::vector<std::string> names;
    for (const auto& call : service.Calls()) names.push_back(call.name);
    return names;
  }

  // Lives for the whole test; Creations() counts the entries the helper tried to make against it.
  qxapi_stand_in::ScopedQxService service;
};

// Level and text of each line.
std::vector<std::pair<int, std::string>> Messages(const std::vector<ptxtest::LogLine>& lines) {
  std::vector<std::pair<int, std::string>> messages;
  for (const auto& line : lines) messages.emplace_back(line.level, line.message);
  return messages;
}

// The second Init finds the entry and asks nothing, and both cache empties reuse it, so
// GetAppEntry appears once, ahead of them.
TEST_F(QxApiHelperTest, TheEntryIsMadeOnceAndServesEveryCall) {
  EXPECT_EQ(CQXAPIHelper::Init(), S_OK);
  EXPECT_EQ(CQXAPIHelper::Init(), S_OK);
  EXPECT_EQ(CQXAPIHelper::EmptyMemoryCache(), S_OK);
  EXPECT_EQ(CQXAPIHelper::EmptyMemoryCache(), S_OK);
  EXPECT_EQ(service.Creations(), 1);
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"GetAppEntry", "EmptyCache", "EmptyCache"}));
}

// A failed GetAppEntry is returned by the call that needed it and no entry is kept, so the next
// call tries again; Creations counts both tries, the failed one included.
TEST_F(QxApiHelperTest, AFailedStartIsRetriedByTheNextCall) {
  service.FailCall("GetAppEntry", E_ACCESSDENIED);
  EXPECT_EQ(CQXAPIHelper::EmptyMemoryCache(), E_ACCESSDENIED);
  // With GetAppEntry answered S_OK, the entry is made and EmptyCache itself is reached, so its own
  // injected E_FAIL is returned.
  service.FailCall("GetAppEntry", S_OK);
  service.FailCall("EmptyCache", E_FAIL);
  EXPECT_EQ(CQXAPIHelper::EmptyMemoryCache(), E_FAIL);
  EXPECT_EQ(service.Creations(), 2);
}

// After Release(TRUE) the helper has no entry, so the next Init makes a second one.
TEST_F(QxApiHelperTest, ReleaseForgetsTheEntrySoTheNextCallMakesANewOne) {
  EXPECT_EQ(CQXAPIHelper::Init(), S_OK);
  EXPECT_EQ(CQXAPIHelper::Release(TRUE), S_OK);
  EXPECT_EQ(CQXAPIHelper::Init(), S_OK);
  EXPECT_EQ(service.Creations(), 2);
}

// No fixture and no registered service: only a machine root and COM, so making the entry fails for
// both calls.
TEST(QxApiHelper, WithoutTheServiceNothingIsKept) {
  ptxtest::ScopedMachineRoot root;
  CInitCom com;
  EXPECT_TRUE(FAILED(CQXAPIHelper::Init()));
  EXPECT_TRUE(FAILED(CQXAPIHelper::EmptyMemoryCache()));
}

TEST(QxApiHelper, PermissionTexts) {
  const std::pair<DWORD, std::u16string> cases[] = {
      {0, u"[0]"},
      {0x3, u"[HVQX_APP_DENY][HVQX_APP_ALLOW]"},
      {0x11C, u"[HVQX_APP_QUESTION][HVQX_APP_EXPLOIT][HVQX_APP_HALVEX][HVQX_APP_SIGNED]"},
      {0x20, u""},
  };
  // Each named bit adds its bracketed name in bit order: 0x3 gives DENY then ALLOW, and 0x11C
  // gives four names. Zero prints as "[0]", while 0x20, which has no name, gives an empty text.
  for (const auto& [bits, text] : cases) EXPECT_EQ(CQXAPIHelper::PermissionToString(bits), text) << bits;
}

// ---- what the service is asked about a program -----------------------------------------

constexpr char16_t kApp[] = u"C:\\Apps\\app.exe";

// One failure the service is told to answer: call name, result, database (none: both).
struct Failure {
  std::string call;
  HRESULT result;
  // 1 aims the failure at the local database and 0 at the online one, matching how Trace reads
  // call.local; no value fails every call of that name.
  std::optional<DWORD> local;
};

// One query: what the service knows, the switches (or the alert program's form), the
// service's failures, and what comes back and which calls were made.
struct QueryCase {
  const char* name;
  qxapi_stand_in::Verdict verdict;
  // local and online are the switches passed to the four-argument form; alertForm uses the
  // two-argument form instead and ignores them.
  BOOL local = FALSE;
  BOOL online = FALSE;
  bool alertForm = false;
  std::vector<Failure> failures{};
  // Expected answer; failing paths must still write 0 here.
  DWORD answer = 0;
  HRESULT result = S_OK;
  std::vector<std::string> calls{};
};

// The calls about the program, their database named: "GetPermission local".
std::vector<std::string> Trace(const std::vector<qxapi_stand_in::Call>& calls) {
  // GetAppEntry is dropped because it depends on whether an entry exists, not on the query. Calls
  // without a path keep their bare name; the rest get " local" or " online".
  std::vector<std::string> trace;
  for (const auto& call : calls) {
    if (call.name == "GetAppEntry") continue;
    trace.push_back(call.path.empty() ? call.name : call.name + (call.local != 0 ? " local" : " online"));
  }
  return trace;
}

// Expected traces: the local database decides; the local database then the signature; and all five
// checks in order, local details and permission, signature, online details and permission.
const std::vector<std::string> kLocalOnly{"GetApplicationDetails local", "GetPermission local"};
const std::vector<std::string> kLocalAndSignature{"GetApplicationDetails local", "GetPermission local",
                                                  "HasRecognizedSignature local"};
const std::vector<std::string> kEveryCheck{"GetApplicationDetails local", "GetPermission local",
                                           "HasRecognizedSignature local", "GetApplicationDetails online",
                                           "GetPermission online"};

TEST_F(QxApiClientTest, TheLocalDenyOrExploitDecidesThenTheSignatureThenTheOnlineDatabase) {
  using qxapi_stand_in::Verdict;
  // The cases pin the order down. A local DENY or EXPLOIT ends the query. Otherwise a recognised
  // signature gives SIGNED, and only then, with online set, are the online flags returned as they
  // are. With local set, a local ALLOW also ends it. The alert form keeps any nonzero local answer
  // and never goes online. A failed local details lookup skips the signature and goes online,
  // while details without an object stop with E_POINTER.
  const QueryCase cases[] = {
      {.name = "a local deny decides",
       .verdict = Verdict{.localFlags = HVQX_APP_DENY, .onlineFlags = HVQX_APP_ALLOW, .signatureRecognized = TRUE},
       .online = TRUE,
       .answer = HVQX_APP_DENY,
       .calls = kLocalOnly},
      {.name = "a local exploit decides",
       .verdict = Verdict{.localFlags = HVQX_APP_EXPLOIT, .signatureRecognized = TRUE},
       .online = TRUE,
       .answer = HVQX_APP_EXPLOIT,
       .calls = kLocalOnly},
      {.name = "a local allow gives way to the signature",
       .verdict = Verdict{.localFlags = HVQX_APP_ALLOW, .onlineFlags = HVQX_APP_DENY, .signatureRecognized = TRUE},
       .online = TRUE,
       .answer = HVQX_APP_SIGNED,
       .calls = kLocalAndSignature},
      {.name = "asked for the local answer, a local allow decides",
       .verdict = Verdict{.localFlags = HVQX_APP_ALLOW, .signatureRecognized = TRUE},
       .local = TRUE,
       .online = TRUE,
       .answer = HVQX_APP_ALLOW,
       .calls = kLocalOnly},
      {.name = "asked for the local answer, a silent local database still checks the signature",
       .verdict = Verdict{.signatureRecognized = TRUE},
       .local = TRUE,
       .answer = HVQX_APP_SIGNED,
       .calls = kLocalAndSignature},
      {.name = "the online answer is taken as it is",
       .verdict = Verdict{.localFlags = HVQX_APP_ALLOW, .onlineFlags = HVQX_APP_QUESTION | HVQX_APP_HALVEX},
       .online = TRUE,
       .answer = HVQX_APP_QUESTION | HVQX_APP_HALVEX,
       .calls = kEveryCheck},
      {.name = "without the online switch nothing is known",
       .verdict = Verdict{.localFlags = HVQX_APP_ALLOW, .onlineFlags = HVQX_APP_DENY},
       .answer = 0,
       .calls = kLocalAndSignature},
      {.name = "the alert program takes the local answer as it is",
       .verdict = Verdict{.localFlags = HVQX_APP_ALLOW | HVQX_APP_QUESTION, .signatureRecognized = TRUE},
       .alertForm = true,
       .answer = HVQX_APP_ALLOW | HVQX_APP_QUESTION,
       .calls = kLocalOnly},
      {.name = "the alert program checks the signature after a silent local database",
       .verdict = Verdict{.signatureRecognized = TRUE},
       .alertForm = true,
       .answer = HVQX_APP_SIGNED,
       .calls = kLocalAndSignature},
      {.name = "the alert program never asks the online database",
       .verdict = Verdict{.onlineFlags = HVQX_APP_DENY},
       .alertForm = true,
       .answer = 0,
       .calls = kLocalAndSignature},
      {.name = "a failed local database goes on to the online one",
       .verdict = Verdict{.localFlags = HVQX_APP_DENY, .onlineFlags = HVQX_APP_ALLOW},
       .online = TRUE,
       .failures = {{"GetApplicationDetails", E_FAIL, 1}},
       .answer = HVQX_APP_ALLOW,
       .calls = {"GetApplicationDetails local", "GetApplicationDetails online", "GetPermission online"}},
      {.name = "local details without an object are a failure",
       .verdict = Verdict{.localFlags = HVQX_APP_DENY},
       .failures = {{"GetApplicationDetails", S_FALSE, 1}},
       .answer = 0,
       .result = E_POINTER,
       .calls = {"GetApplicationDetails local"}},
      {.name = "a failed local check still checks the signature",
       .verdict = Verdict{.localFlags = HVQX_APP_DENY, .signatureRecognized = TRUE},
       .local = TRUE,
       .failures = {{"GetPermission", E_FAIL, 1}},
       .answer = HVQX_APP_SIGNED,
       .calls = kLocalAndSignature},
      {.name = "the failed signature check is returned when it is the last call",
       .verdict = Verdict{.signatureRecognized = TRUE},
       .failures = {{"HasRecognizedSignature", E_ACCESSDENIED, {}}},
       .answer = 0,
       .result = E_ACCESSDENIED,
       .calls = kLocalAndSignature},
      {.name = "a failed signature check goes on to the online database",
       .verdict = Verdict{.onlineFlags = HVQX_APP_ALLOW, .signatureRecognized = TRUE},
       .online = TRUE,
       .failures = {{"HasRecognizedSignature", E_ACCESSDENIED, {}}},
       .answer = HVQX_APP_ALLOW,
       .calls = kEveryCheck},
      {.name = "a failed online check answers nothing and is returned",
       .verdict = Verdict{.onlineFlags = HVQX_APP_ALLOW},
       .online = TRUE,
       .failures = {{"GetPermission", E_FAIL, 0}},
       .answer = 0,
       .result = E_FAIL,
       .calls = kEveryCheck},
      {.name = "without the service's entry nothing is asked",
       .verdict = Verdict{.localFlags = HVQX_APP_DENY},
       .online = TRUE,
       .failures = {{"GetAppEntry", E_ACCESSDENIED, {}}},
       .answer = 0,
       .result = E_ACCESSDENIED,
       .calls = {}},
  };
  // Each case registers its own service and releases the entry at the end, so traces and creations
  // never mix between cases.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    qxapi_stand_in::ScopedQxService fresh;
    fresh.SetVerdict(kApp, test.verdict);
    for (const auto& failure : test.failures) fresh.FailCall(failure.call, failure.result, failure.local);
    // Starting from 0xDEAD shows that every path writes the answer, even those expected to return
    // 0.
    DWORD answer = 0xDEAD;
    // The two-argument overload is the one the alert program uses.
    const HRESULT result = test.alertForm
                               ? CQXAPIHelper::GetApplicationPermission(kApp, &answer)
                               : CQXAPIHelper::GetApplicationPermission(kApp, &answer, test.local, test.online);
    EXPECT_EQ(result, test.result);
    EXPECT_EQ(answer, test.answer);
    EXPECT_EQ(Trace(fresh.Calls()), test.calls);
    CQXAPIHelper::Release(TRUE);  // the next case starts with its own service
  }
}

// Three queries make five details lookups. The digest query asks both databases, because the local
// one is silent and the signature is unrecognised. The second four-argument query does the same
// with empty texts, and the alert form asks only the local database, also with an empty text.
TEST_F(QxApiHelperTest, TheProgramsDigestReachesBothDatabasesAndTheAlertProgramSendsAnEmptyText) {
  service.SetVerdict(kApp, {.onlineFlags = HVQX_APP_ALLOW});
  DWORD answer = 0;
  ASSERT_EQ(CQXAPIHelper::GetApplicationPermission(kApp, &answer, FALSE, TRUE, u"0123456789ABCDEF0123456789ABCDEF"),
            S_OK);
  ASSERT_EQ(CQXAPIHelper::GetApplicationPermission(kApp, &answer, FALSE, TRUE), S_OK);
  ASSERT_EQ(CQXAPIHelper::GetApplicationPermission(kApp, &answer), S_OK);
  std::vector<std::u16string> texts;
  for (const auto& call : service.Calls()) {
    if (call.name == "GetApplicationDetails") texts.push_back(call.text);
  }
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"0123456789ABCDEF0123456789ABCDEF",
                                                u"0123456789ABCDEF0123456789ABCDEF", u"", u"", u""}));
}

TEST_F(QxApiHelperTest, AQueryLogsEachCheckAndItsAnswer) {
  ptxtest::LogCapture log;
  service.SetVerdict(kApp, {.localFlags = HVQX_APP_ALLOW, .onlineFlags = HVQX_APP_QUESTION});
  DWORD answer = 0;
  ASSERT_EQ(CQXAPIHelper::GetApplicationPermission(kApp, &answer, FALSE, TRUE), S_OK);
  // One level-1 header naming the online switch, then one level-3 line per check: the local
  // result, the signature, the online result.
  EXPECT_THAT(Messages(log.LinesOf(kQuery)),
              ElementsAre(Pair(1, "[QXAPI] Checking QX permission [ online] for C:\\Apps\\app.exe"),
                          Pair(3, "[QXAPI] Local database check result for C:\\Apps\\app.exe: [HVQX_APP_ALLOW]"),
                          Pair(3, "[QXAPI] C:\\Apps\\app.exe do not have a recognized digital signature"),
                          Pair(3, "[QXAPI] Online database check returned result for C:\\Apps\\app.exe: "
                                  "[HVQX_APP_QUESTION]")));
}

// The verdict's serviceError travels beside the local flags. 0 and 6 produce no level-4 line, 5
// produces one, and in every case the call still returns S_OK with the DENY answer.
TEST_F(QxApiHelperTest, ServiceErrorSixIsSuccessAndAnyOtherIsLoggedBesideTheAnswer) {
  const std::pair<DWORD, bool> cases[] = {{0, false}, {6, false}, {5, true}};
  for (const auto& [serviceError, logged] : cases) {
    SCOPED_TRACE(serviceError);
    ptxtest::LogCapture log;
    service.SetVerdict(kApp, {.localFlags = HVQX_APP_DENY, .serviceError = serviceError});
    DWORD answer = 0;
    EXPECT_EQ(CQXAPIHelper::GetApplicationPermission(kApp, &answer, FALSE, TRUE), S_OK);
    EXPECT_EQ(answer, HVQX_APP_DENY);
    std::vector<std::string> errors;
    for (const auto& [level, message] : Messages(log.LinesOf(kQuery))) {
      // Level 4 is the error level here; only those lines are compared.
      if (level == 4) errors.push_back(message);
    }
    if (!logged) {
      EXPECT_THAT(errors, ::testing::IsEmpty());
    } else {
      EXPECT_THAT(errors, ElementsAre(AllOf(StartsWith("[QXAPI] Local database check returned error: 0x0 ("),
                                            EndsWith("qxrrror: 5, app: C:\\Apps\\app.exe"))));
    }
  }
}

// Eight threads, each with its own COM, wait on the latch so all make the first query together.
// The jthreads join when the inner block ends, before the checks. A single creation shows that the
// racing first calls share one entry.
TEST_F(QxApiHelperTest, OneEntryIsMadeWhenManyThreadsAskFirstAtOnce) {
  service.SetVerdict(kApp, {.localFlags = HVQX_APP_EXPLOIT});
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<DWORD> answers(kThreads);
  std::vector<HRESULT> results(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        CInitCom threadCom;
        start.arrive_and_wait();
        results[i] = CQXAPIHelper::GetApplicationPermission(kApp, &answers[i], FALSE, TRUE);
      });
    }
  }
  EXPECT_EQ(service.Creations(), 1);
  EXPECT_THAT(results, Each(S_OK));
  EXPECT_THAT(answers, Each(HVQX_APP_EXPLOIT));
}

// ---- the user's decisions ----------------------------------------------------------------

TEST_F(QxApiClientTest, ADecisionIsRecordedAsAllowOrBlockForTheAddressWhenItHasOne) {
  constexpr DWORD kAddress = 0x22D8B85D;
  struct Case {
    DWORD permission;
    DWORD address;
    USHORT port;
    const char* method;
    DWORD decision;
  };
  const Case cases[] = {
      {0, kAddress, 443, "SetPermissionForAddress", 2},  // block access
      {1, kAddress, 443, "SetPermissionForAddress", 1},  // outbound only
      {2, kAddress, 443, "SetPermissionForAddress", 1},  // allow server access
      {2, 0, 443, "SetPermission", 1},
      {0, kAddress, 0, "SetPermission", 2},
  };
  // Each case starts from a new service and releases the entry afterwards, so calls[0] is always
  // that case's GetAppEntry.
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::Message() << test.permission << " " << test.address << ":" << test.port);
    qxapi_stand_in::ScopedQxService fresh;
    ASSERT_EQ(CQXAPIHelper::SubmitPermission(kApp, test.permission, test.address, test.port), S_OK);
    const auto calls = fresh.Calls();
    // Only when both address and port are nonzero is SetPermissionForAddress used; otherwise
    // SetPermission is used, with address and port recorded as 0.
    ASSERT_EQ(Trace(calls), (std::vector<std::string>{"GetApplicationDetails local", std::string(test.method) + " local"}));
    // calls[1] is the local details lookup, which is sent an empty text.
    EXPECT_EQ(calls[1].text, u"");
    const auto& recorded = calls[2];
    EXPECT_EQ(recorded.path, kApp);
    // Kind and source are the same for every decision; only decision varies: permission 0 gives 2,
    // while 1 and 2 both give 1.
    EXPECT_EQ(recorded.record.kind, 0x10000u);
    EXPECT_EQ(recorded.record.source, 0x1000u);
    EXPECT_EQ(recorded.record.decision, test.decision);
    EXPECT_EQ(recorded.address, test.method == std::string("SetPermission") ? 0 : test.address);
    EXPECT_EQ(recorded.port, test.method == std::string("SetPermission") ? 0 : test.port);
    CQXAPIHelper::Release(TRUE);
  }
}

// A recorded block (permission 0, no address) reads back as DENY from the local database with both
// switches off. After RemovePermission the local-only query returns 0, and the deletion uses the
// record's kind and logs one level-1 line.
TEST_F(QxApiHelperTest, ARecordedDecisionIsTheLocalAnswerUntilItIsRemoved) {
  ptxtest::LogCapture log;
  DWORD answer = 0;
  ASSERT_EQ(CQXAPIHelper::SubmitPermission(kApp, 0, 0, 0), S_OK);
  ASSERT_EQ(CQXAPIHelper::GetApplicationPermission(kApp, &answer, FALSE, FALSE), S_OK);
  EXPECT_EQ(answer, HVQX_APP_DENY);
  ASSERT_EQ(CQXAPIHelper::RemovePermission(kApp), S_OK);
  ASSERT_EQ(CQXAPIHelper::GetApplicationPermission(kApp, &answer, TRUE, FALSE), S_OK);
  EXPECT_EQ(answer, 0u);
  const auto calls = service.Calls();
  const auto deletion = std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call.name == "DeletePermission"; });
  ASSERT_NE(deletion, calls.end());
  EXPECT_EQ(deletion->kind, 0x10000u);
  EXPECT_THAT(Messages(log.LinesOf(u"CQXAPIHelper::RemovePermission")),
              ElementsAre(Pair(1, "[QXAPI] Deleted QX permission successfully for C:\\Apps\\app.exe")));
}

// A failed details lookup stops SubmitPermission before any record, and it is the only failure
// logged under SubmitPermission's tag. Refused records are returned as they are, whichever record
// call was used.
TEST_F(QxApiHelperTest, AFailedChangeOfADecisionIsReturnedAndLogged) {
  ptxtest::LogCapture log;
  service.FailCall("GetApplicationDetails", E_ACCESSDENIED);
  EXPECT_EQ(CQXAPIHelper::SubmitPermission(kApp, 2, 0, 0), E_ACCESSDENIED);
  service.FailCall("GetApplicationDetails", S_OK);
  // The decision the service refuses to record comes back, with or without an address.
  service.FailCall("SetPermission", E_OUTOFMEMORY);
  EXPECT_EQ(CQXAPIHelper::SubmitPermission(kApp, 2, 0, 0), E_OUTOFMEMORY);
  service.FailCall("SetPermissionForAddress", E_OUTOFMEMORY);
  EXPECT_EQ(CQXAPIHelper::SubmitPermission(kApp, 0, 0x22D8B85D, 443), E_OUTOFMEMORY);
  service.FailCall("DeletePermission", E_FAIL);
  EXPECT_EQ(CQXAPIHelper::RemovePermission(kApp), E_FAIL);
  EXPECT_THAT(Messages(log.LinesOf(u"CQXAPIHelper::SubmitPermission")),
              ElementsAre(Pair(4, "[QXAPI] Failed to get QX application details interface: 0x80070005")));
  EXPECT_THAT(Messages(log.LinesOf(u"CQXAPIHelper::RemovePermission")),
              ElementsAre(Pair(4, "[QXAPI] Failed to delete QX local permission for C:\\Apps\\app.exe: 0x80004005")));
}

}  // namespace
