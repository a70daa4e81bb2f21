/*
 * Exercises the SDK's asynchronous DNS query API against a scripted answer table that the fixture
 * installs as the DNS client. A query is created with a callback and user data, then started with
 * a result space; the callback reads the status and count, destroys the query and signals a
 * Completion that the test thread waits on. Other tests cover refused arguments and their traces,
 * and dead handles. They also cover the synchronous default resolver function, a failed thread
 * start, and handle destruction waiting for lookups in flight, down to the SqDnsState count
 * beneath it.
 */
#include <gtest/gtest.h>
#include <ptxtest/patience.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "reputation/sdk/tests/net/dns_answer_table.h"
#include "reputation/sdk/api/sq_dns.h"
#include "reputation/sdk/api/sq_dns_state.h"
#include "reputation/sdk/tests/sdk_fixture.h"

namespace {

using sdktest::DnsAnswerTable;
using sdktest::LogRecord;
using sdktest::RecordedLog;

// Log area that Logged matches records against; TraceEverything turns on every level for it.
constexpr std::uint32_t kDnsArea = 0x800;
// Upper bound on any wait for a callback or for a handle's destruction before the test fails.
constexpr auto kCallbackWait = ptxtest::kPatience;

// What one query's callback saw.
struct Completion {
  std::mutex lock;
  std::condition_variable done;
  bool called = false;
  // These stay at -1 and 0 if the callback never runs; Wait returning false is what reports that.
  int32_t status = -1;
  uint32_t count = 0;

  // Returns false if no callback marked the completion within kCallbackWait; the predicate also
  // catches a callback that ran before the wait began.
  bool Wait() {
    std::unique_lock guard(lock);
    return done.wait_for(guard, kCallbackWait, [&] { return called; });
  }
};

// Reads the results the way the SDK's callers do, destroys the query and reports.
void RecordAndDestroy(sq_dns_query* query) {
  // The callback gets only the query, so the Completion travels as its user data, and the handle
  // is read from the query before destroy nulls the local pointer.
  auto* completion = static_cast<Completion*>(query->user_data);
  sq_handle* handle = query->handle;
  int32_t status = -1;
  uint32_t count = 0;
  // Results are read before destroying the query, because destroy sets the pointer to null, as the
  // argument test checks.
  sq_dns_query_get_result(handle, query, &status);
  sq_dns_query_get_result_count(handle, query, &count);
  sq_dns_query_destroy(handle, &query);
  // Status, count and called are set together under the lock, so Wait's predicate never sees
  // called without the results; notify_all wakes the test thread.
  std::lock_guard guard(completion->lock);
  completion->status = status;
  completion->count = count;
  completion->called = true;
  completion->done.notify_all();
}

// A callback that does nothing, for queries never looked up or whose callback results the test
// doesn't read.
void Ignore(sq_dns_query*) {}

class DnsQueryTest : public sdktest::SdkTest {
 protected:
  DnsQueryTest() {
    CreateLoggedHandle();
    table_.Add("two.example", drel::kDnsTypeA,
               {0, {DnsAnswerTable::A("two.example", "192.0.2.10"), DnsAnswerTable::A("two.example", "192.0.2.11")}});
    table_.Add("two.example", drel::kDnsTypeAaaa, {0, {DnsAnswerTable::Aaaa("two.example", "2001:db8::10")}});
    table_.AddName("192.0.2.10", "ten.example");
  }

  // Enables all levels for the DNS area, then drops everything recorded so far so later Take calls
  // see only the test's own records.
  void TraceEverything() {
    ASSERT_EQ(SQ_LogLevelSet(handle_, SQ_LOG_ALL, kDnsArea), SQ_OK);
    RecordedLog::Take();
  }

  // Creates and starts a query and waits for its callback.
  void Run(const char* source, int32_t family, int32_t kind, void* space, int32_t size, Completion& completion) {
    sq_dns_query* query = nullptr;
    ASSERT_EQ(sq_dns_query_create(handle_, &query, source, family, kind, RecordAndDestroy, &completion), SQ_OK);
    // A started lookup answers SQ_PENDING at once; its outcome arrives only through the callback,
    // which also destroys the query.
    ASSERT_EQ(sq_dns_query_lookup(handle_, query, space, size), SQ_PENDING);
    ASSERT_TRUE(completion.Wait());
  }

  // True if some record has exactly this level, the DNS area, and contains text anywhere in it.
  static bool Logged(const std::vector<LogRecord>& records, uint32_t level, const std::string& text) {
    for (const auto& r : records)
      if (r.level == level && r.area == kDnsArea && r.text.find(text) != std::string::npos) return true;
    return false;
  }

  // Declared before client_, which is built with its address; members are destroyed in reverse
  // order, so the client goes before the table.
  DnsAnswerTable table_;
  sdktest::ScopedDnsClient client_{&table_};
};

// Adds nothing to DnsQueryTest; the thread tests run under this name.
class DnsQueryThreads : public DnsQueryTest {};

}  // namespace

TEST_F(DnsQueryTest, ForwardQueryFindsEveryAddress) {
  // Twenty entries leave room beyond the two expected addresses, so the count isn't limited by the
  // space.
  Drel_Addr space[20];
  Completion completion;
  Run("two.example", 0, SQ_DNS_KIND_IPV4, space, 20, completion);
  EXPECT_EQ(completion.status, SQ_OK);
  EXPECT_EQ(completion.count, 2u);
  char text[64];
  // Drel_AddrToString returns 1 on success; space[1] holds the second A answer in the order the
  // table lists them.
  ASSERT_EQ(Drel_AddrToString(&space[1], text, sizeof text), 1);
  EXPECT_STREQ(text, "192.0.2.11");
}

TEST_F(DnsQueryTest, QueryKindsAndTheirResults) {
  // An alias with only a CNAME answer and a no-records status: the IPv6 lookup reports
  // SQ_NOT_FOUND, not x.example's addresses.
  table_.Add("alias.example", drel::kDnsTypeAaaa, {drel::kDnsStatusNoRecords, {DnsAnswerTable::Cname("alias.example", "x.example")}});
  table_.Add("broken.example", drel::kDnsTypeA, {drel::kDnsStatusServerFailure, {}});
  // A name error for this address makes the reverse case fail with SQ_ERROR rather than
  // SQ_NOT_FOUND.
  table_.AddNameError("192.0.2.99", 11003);
  // The "either family" case expects 3: the two A answers plus the one AAAA answer of two.example.
  const struct {
    const char* what;
    const char* source;
    int32_t family;
    int32_t kind;
    int32_t status;
    uint32_t count;
    const char* name;
  } cases[] = {
      {"IPv6", "two.example", 0, SQ_DNS_KIND_IPV6, SQ_OK, 1, nullptr},
      {"either family", "two.example", 0, SQ_DNS_KIND_ANY, SQ_OK, 3, nullptr},
      {"no address of the family", "alias.example", 0, SQ_DNS_KIND_IPV6, SQ_NOT_FOUND, 0, nullptr},
      {"resolver failure", "broken.example", 0, SQ_DNS_KIND_IPV4, SQ_ERROR, 0, nullptr},
      {"unknown kind finds nothing", "two.example", 0, 9, SQ_NOT_FOUND, 0, nullptr},
      {"reverse with a name", "192.0.2.10", 2, SQ_DNS_KIND_REVERSE, SQ_OK, 1, "ten.example"},
      {"reverse without a name", "192.0.2.11", 2, SQ_DNS_KIND_REVERSE, SQ_NOT_FOUND, 0, nullptr},
      {"reverse failure", "192.0.2.99", 2, SQ_DNS_KIND_REVERSE, SQ_ERROR, 0, nullptr},
      {"reverse of an IPv4 text read as IPv6", "192.0.2.10", 23, SQ_DNS_KIND_REVERSE, SQ_ERROR, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Drel_Addr addresses[20];
    // Zeroed so EXPECT_STREQ reads a terminated string even when a case writes no name.
    char name[128] = {};
    Completion completion;
    // Reverse queries get a char buffer sized in bytes; forward queries get the Drel_Addr array
    // sized as a count of 20 entries.
    Run(c.source, c.family, c.kind, c.kind == SQ_DNS_KIND_REVERSE ? static_cast<void*>(name) : addresses,
        c.kind == SQ_DNS_KIND_REVERSE ? static_cast<int32_t>(sizeof name) : 20, completion);
    EXPECT_EQ(completion.status, c.status);
    EXPECT_EQ(completion.count, c.count);
    if (c.name != nullptr) {
      EXPECT_STREQ(name, c.name);
    }
  }
}

TEST_F(DnsQueryTest, BadArgumentsAreRefusedWithTheirTraces) {
  TraceEverything();
  // Seeded non-null so the test can see that a refused create writes nullptr to it.
  sq_dns_query* query = reinterpret_cast<sq_dns_query*>(0x1);
  // A null callback is refused.
  EXPECT_EQ(sq_dns_query_create(handle_, &query, "a.example", 0, 2, nullptr, nullptr), SQ_ERROR);
  EXPECT_EQ(query, nullptr) << "no query";
  EXPECT_EQ(sq_dns_query_create(handle_, &query, nullptr, 0, 2, Ignore, nullptr), SQ_ERROR);
  // A null pointer for the new query is refused as well.
  EXPECT_EQ(sq_dns_query_create(handle_, nullptr, "a.example", 0, 2, Ignore, nullptr), SQ_ERROR);

  ASSERT_EQ(sq_dns_query_create(handle_, &query, "a.example", 0, 2, Ignore, nullptr), SQ_OK);
  int32_t status = 0;
  // Starts at 7 to show the count is overwritten with 0 before any lookup.
  uint32_t count = 7;
  EXPECT_EQ(sq_dns_query_get_result(handle_, query, &status), SQ_OK);
  // A query never looked up reads as SQ_OK with a status of SQ_NOT_FOUND.
  EXPECT_EQ(status, SQ_NOT_FOUND) << "not started yet";
  EXPECT_EQ(sq_dns_query_get_result_count(handle_, query, &count), SQ_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(sq_dns_query_get_result(handle_, query, nullptr), SQ_ERROR);
  EXPECT_EQ(sq_dns_query_get_result_count(handle_, query, nullptr), SQ_ERROR);
  // A null result space, and below a null query, are refused before any lookup starts.
  EXPECT_EQ(sq_dns_query_lookup(handle_, query, nullptr, 20), SQ_ERROR);
  EXPECT_EQ(sq_dns_query_lookup(handle_, nullptr, &count, 20), SQ_ERROR);
  sq_dns_query_destroy(handle_, &query);
  EXPECT_EQ(query, nullptr);
  sq_dns_query* none = nullptr;
  // Destroying through a pointer to null and through a null pointer both return nothing, and each
  // leaves one error trace naming sq_dns_query_destroy.
  sq_dns_query_destroy(handle_, &none);
  sq_dns_query_destroy(handle_, nullptr);

  const auto records = RecordedLog::Take();
  for (const char* text : {"Invalid callback parameter", "Invalid source_str parameter", "Invalid query parameter",
                           "Invalid result parameter", "Invalid result_count parameter", "Invalid result space parameter"})
    EXPECT_TRUE(Logged(records, SQ_LOG_ERROR, text)) << text;
  // Function-level traces record each entry's arguments and the values returned, both 1 and 0
  // among them.
  EXPECT_TRUE(Logged(records, SQ_LOG_FUNCTION, "args(")) << "entries";
  EXPECT_TRUE(Logged(records, SQ_LOG_FUNCTION, "Returning 1"));
  EXPECT_TRUE(Logged(records, SQ_LOG_FUNCTION, "Returning 0"));
  std::size_t destroyErrors = 0;
  for (const auto& r : records)
    if (r.level == SQ_LOG_ERROR && r.text.find("sq_dns_query_destroy") != std::string::npos) ++destroyErrors;
  EXPECT_EQ(destroyErrors, 2u) << "a null query pointer and a null pointer to it only trace";
}

TEST_F(DnsQueryTest, DeadHandlesAreRefusedWithoutTrace) {
  sq_dns_query* query = nullptr;
  ASSERT_EQ(sq_dns_query_create(handle_, &query, "a.example", 0, 2, Ignore, nullptr), SQ_OK);
  sq_handle* other = nullptr;
  // A second handle destroyed at once leaves a pointer to a handle that no longer exists.
  ASSERT_EQ(SQ_HandleCreate(&other, "s", "c", nullptr, nullptr), SQ_OK);
  sq_handle* const dead = other;
  ASSERT_EQ(SQ_HandleDestroy(&other), SQ_OK);
  // Drops the records of setup so the check below sees only what the loop produces.
  RecordedLog::Take();

  Drel_Addr space[2];
  uint32_t count = 0;
  int32_t status = 0;
  // A null handle and a destroyed one are each refused by every call, with no trace written, and
  // destroy leaves the query pointer unchanged.
  for (sq_handle* handle : {static_cast<sq_handle*>(nullptr), dead}) {
    EXPECT_EQ(sq_dns_query_create(handle, &query, "a.example", 0, 2, Ignore, nullptr), SQ_ERROR);
    EXPECT_EQ(sq_dns_query_lookup(handle, query, space, 2), SQ_ERROR);
    EXPECT_EQ(sq_dns_query_get_result_count(handle, query, &count), SQ_ERROR);
    EXPECT_EQ(sq_dns_query_get_result(handle, query, &status), SQ_ERROR);
    sq_dns_query_destroy(handle, &query);
    EXPECT_NE(query, nullptr);
  }
  EXPECT_TRUE(RecordedLog::Take().empty());
  // None of the refused calls reached the answer table.
  EXPECT_EQ(table_.QueryCount(), 0u);
  // The query made on the live handle is destroyed through it.
  sq_dns_query_destroy(handle_, &query);
}

TEST_F(DnsQueryTest, LookupTracesItsProgress) {
  TraceEverything();
  Drel_Addr space[20];
  Completion completion;
  Run("two.example", 0, SQ_DNS_KIND_ANY, space, 20, completion);
  const auto records = RecordedLog::Take();
  for (const char* text : {"Performing forward DNS for any IP version", "Forward DNS requested", "Resolving forward DNS",
                           "Performing callback"})
    EXPECT_TRUE(Logged(records, SQ_LOG_INFO, text)) << text;
  EXPECT_TRUE(Logged(records, SQ_LOG_FUNCTION, "dns_lookup_funct-ENTER"));
  // A query of kind SQ_DNS_KIND_ANY with family 0 reaches the lookup function as family 3 and
  // direction 1.
  EXPECT_TRUE(Logged(records, SQ_LOG_FUNCTION, "args(two.example, 3, 1,"));
}

TEST_F(DnsQueryTest, DefaultFunctionChecksItsArguments) {
  TraceEverything();
  Drel_Addr addresses[4];
  uint32_t count = 0;
  char name[64];
  const struct {
    const char* target;
    int32_t family;
    int32_t direction;
    char* name;
    Drel_Addr* addresses;
    uint32_t* count;
    int result;
    const char* trace;
  } cases[] = {
      {nullptr, 2, 1, nullptr, addresses, &count, SQ_ERROR, "Invalid target parameter"},
      {"two.example", 9, 1, nullptr, addresses, &count, SQ_ERROR, "Invalid IP family"},
      {"two.example", 2, 1, nullptr, nullptr, &count, SQ_ERROR, "Invalid IP address destination"},
      {"two.example", 2, 1, nullptr, addresses, nullptr, SQ_ERROR, "Invalid IP address count destination"},
      {"192.0.2.10", 2, 2, nullptr, nullptr, nullptr, SQ_ERROR, "Invalid Domain address destination"},
      {"two.example", 3, 1, nullptr, addresses, &count, SQ_OK, "Resolving forward DNS"},
      {"none.example", 1, 1, nullptr, addresses, &count, SQ_NOT_FOUND, "Resolving forward DNS"},
      {"192.0.2.10", 2, 7, name, nullptr, nullptr, SQ_OK, "Resolving reverse IPv4 DNS"},
      {"2001:db8::1", 1, 7, name, nullptr, nullptr, SQ_NOT_FOUND, "Resolving reverse IPv6 DNS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    // Direct calls to the synchronous resolver take, in order: target, family, direction, name
    // buffer and its size, address array and capacity 4, count output, handle.
    EXPECT_EQ(sq_default_dns_func(c.target, c.family, c.direction, c.name, sizeof name, c.addresses, 4, c.count, handle_),
              c.result);
    const auto records = RecordedLog::Take();
    // Each refusal logs an error naming the bad argument; successful and not-found calls log their
    // progress at info level.
    EXPECT_TRUE(Logged(records, c.result == SQ_ERROR ? SQ_LOG_ERROR : SQ_LOG_INFO, c.trace));
  }
  // With a null handle the call fails and, having no handle to trace through, records nothing.
  EXPECT_EQ(sq_default_dns_func("two.example", 2, 1, nullptr, 0, addresses, 4, &count, nullptr), SQ_ERROR);
  EXPECT_TRUE(RecordedLog::Take().empty()) << "no handle, no trace";
}

// A lookup that cannot get its thread says so at once, and no callback follows.
TEST_F(DnsQueryThreads, ThreadStartFailureAnswersErrorWithoutCallback) {
  std::atomic<int> callbacks{0};
  sq_dns_query* query = nullptr;
  // This callback only counts through user data and doesn't destroy the query, so the test
  // destroys it.
  ASSERT_EQ(sq_dns_query_create(handle_, &query, "two.example", 0, SQ_DNS_KIND_IPV4,
                                [](sq_dns_query* q) { ++*static_cast<std::atomic<int>*>(q->user_data); }, &callbacks),
            SQ_OK);
  Drel_Addr space[4];
  {
    // Makes thread starts fail while in scope, so the lookup can't run in the background.
    sdktest::ScopedFailingThreadStart failNext(1);
    // The failure comes back synchronously as SQ_ERROR instead of SQ_PENDING.
    EXPECT_EQ(sq_dns_query_lookup(handle_, query, space, 4), SQ_ERROR);
  }
  sq_dns_query_destroy(handle_, &query);
  // Destroying the handle would wait for a lookup that was counted but never started.
  EXPECT_EQ(SQ_HandleDestroy(&handle_), SQ_OK);
  // No callback ran, and the table saw no query.
  EXPECT_EQ(callbacks.load(), 0);
  EXPECT_EQ(table_.QueryCount(), 0u);
}

// Destroying a handle waits for the lookups it has in flight; their callbacks run before it
// returns, none after.
TEST_F(DnsQueryThreads, HandleDestroyWaitsForLookupsInFlight) {
  constexpr int kLookups = 20;
  struct Shared {
    std::atomic<bool> destroyReturned{false};
    std::atomic<int> callbacks{0};
    std::atomic<int> lateCallbacks{0};
  } shared;
  // Hold makes the table keep each query until Release, so all 20 lookups stay in flight.
  table_.Hold();
  // Each lookup has its own 20-entry space that outlives the handle's destruction, since callbacks
  // may write to it until then.
  std::vector<std::vector<Drel_Addr>> spaces(kLookups, std::vector<Drel_Addr>(20));
  for (auto& space : spaces) {
    sq_dns_query* query = nullptr;
    ASSERT_EQ(sq_dns_query_create(handle_, &query, "two.example", 0, SQ_DNS_KIND_IPV4,
                                  [](sq_dns_query* q) {
                                    auto* s = static_cast<Shared*>(q->user_data);
                                    // A callback running after destroy has returned counts as
                                    // late; the test expects none.
                                    if (s->destroyReturned) ++s->lateCallbacks;
                                    sq_handle* handle = q->handle;
                                    sq_dns_query_destroy(handle, &q);
                                    ++s->callbacks;
                                  },
                                  &shared),
              SQ_OK);
    ASSERT_EQ(sq_dns_query_lookup(handle_, query, space.data(), 20), SQ_PENDING);
  }
  // Waits until the table holds all 20, so destruction starts with every lookup in flight.
  ASSERT_TRUE(table_.WaitUntilHeld(kLookups));

  // Destruction runs on another thread because it is expected to block until the lookups end.
  auto destroyed = std::async(std::launch::async, [&] {
    const int result = SQ_HandleDestroy(&handle_);
    shared.destroyReturned = true;
    return result;
  });
  // Still running after 200 ms shows destroy is waiting rather than tearing the handle down.
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the handle went away under its lookups";
  EXPECT_EQ(shared.callbacks.load(), 0);
  // Releasing the held queries lets each lookup finish and run its callback, which lets
  // destruction return.
  table_.Release();
  ASSERT_EQ(destroyed.wait_for(kCallbackWait), std::future_status::ready);
  EXPECT_EQ(destroyed.get(), SQ_OK);
  EXPECT_EQ(handle_, nullptr);
  EXPECT_EQ(shared.callbacks.load(), kLookups);
  EXPECT_EQ(shared.lateCallbacks.load(), 0);
}

// Once a handle's destruction has begun its DNS part takes no further lookups, so the wait
// for those in flight comes to an end.
TEST(DnsLookupsInFlight, NoLookupBeginsOnceTheyAreFinished) {
  sqsdk::SqDnsState state;
  // A begun lookup is counted; FinishLookups blocks until that count returns to zero.
  ASSERT_TRUE(state.BeginLookup());
  auto finished = std::async(std::launch::async, [&] { state.FinishLookups(); });
  EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Ending the only lookup lets FinishLookups return.
  state.EndLookup();
  ASSERT_EQ(finished.wait_for(kCallbackWait), std::future_status::ready);
  // Once FinishLookups has returned, BeginLookup refuses, so no new lookup can join the wait.
  EXPECT_FALSE(state.BeginLookup());
}
