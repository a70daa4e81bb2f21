/*
 * Tests the whois lookup against a local server double that the hosts table and the lookup's port
 * setting point it to. Each test drives the fixture's clock to step through the pacing interval
 * between network lookups. It checks what lands in the buffer and length, which connections and
 * query lines reached the server, and how referrals, failures and argument checks behave. It also
 * checks the referral parser and the cache's least-recently-used eviction on their own.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <ptxtest/name_tables.h>
#include <ptxtest/loopback_listener.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "reputation/libfeedback/tests/feedback_fixture.h"
#include "reputation/libfeedback/whois/whois_cache.h"
#include "reputation/libfeedback/whois/whois_lookup.h"

namespace feedbacktest {
namespace {

using namespace std::chrono_literals;

// A whois server double: each connection reads one query line and gets the next of the
// answers given (the last one again once they are used up), then the connection closes.
class WhoisDouble {
 public:
  // The listener calls Serve with each accepted socket and that connection's number. listener_ is
  // declared after every field Serve uses, so those fields exist before the listener can call
  // back.
  explicit WhoisDouble(std::vector<std::string> answers)
      : answers_(std::move(answers)), listener_([this](int socket, int number) { Serve(socket, number); }) {
    // While the double lives, lookups go to its loopback port. The destructor puts back
    // kWhoisPort.
    feedback::SetWhoisPort(listener_.port());
  }
  ~WhoisDouble() {
    // Stops the listener first, so no Serve is still running once the default port is restored.
    listener_.Stop();
    feedback::SetWhoisPort(feedback::kWhoisPort);
  }

  int connections() const { return listener_.connections(); }
  std::vector<std::string> queries() const {
    std::lock_guard guard(lock_);
    return queries_;
  }

 private:
  void Serve(int socket, int number) {
    std::string query;
    char byte = 0;
    // Reads one byte at a time, stopping at the first line feed or 4096 bytes, so nothing past the
    // query line is taken. A 5 s wait with no byte, or a closed peer, ends the read with whatever
    // arrived.
    while (query.find('\n') == std::string::npos && query.size() < 4096) {
      pollfd in{socket, POLLIN, 0};
      if (poll(&in, 1, 5000) <= 0 || recv(socket, &byte, 1, 0) != 1) break;
      query += byte;
    }
    {
      std::lock_guard guard(lock_);
      queries_.push_back(query);
    }
    // With connections numbered from 1, connection n gets answers_[n-1], capped at the last
    // answer. With two answers, the third connection gets answers_[1] again. answers_ must not be
    // empty.
    const std::string& answer = answers_[std::min<std::size_t>(static_cast<std::size_t>(number) - 1, answers_.size() - 1)];
    std::size_t sent = 0;
    while (sent < answer.size()) {
      pollfd out{socket, POLLOUT, 0};
      if (poll(&out, 1, 5000) <= 0) break;
      // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the test
      // process.
      const ssize_t n = send(socket, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // Closing the socket is how the client learns the answer is complete.
    close(socket);
  }

  const std::vector<std::string> answers_;
  // Guards queries_ between Serve and queries(). It is mutable so the const getter can lock it.
  mutable std::mutex lock_;
  std::vector<std::string> queries_;
  ptxtest::LoopbackListener listener_;
};

class WhoisLookup : public FeedbackTest {
 protected:
  void SetUp() override {
    ptxtest::WriteHostsTable(
        "127.0.0.1 com.whois-servers.net net.whois-servers.net org.whois-servers.net\n"
        "127.0.0.1 whois.referred.test\n"
        // Known without an IPv4 address: not found, without asking the host's resolver.
        "::1 nowhere.test noserver.whois-servers.net\n");
    ASSERT_NO_FATAL_FAILURE(Configure({.certificates = false}));
    clock().Advance(1s);  // past the set-up instant
  }

  int Look(const char* domain, unsigned int size = sizeof buffer) {
    // A sentinel length, so each test can see that the lookup really wrote length, including 0 on
    // failure.
    length = 12345;
    return feedback_lookup_whois(domain, 0, buffer, size, &length);
  }

  char buffer[256] = {};
  unsigned int length = 0;
};

TEST_F(WhoisLookup, AFreshAnswerIsStoredAsAnEventAndCachedThenOtherDomainsWait) {
  WhoisDouble server({"Domain Name: EXAMPLE.COM\n"});
  ASSERT_EQ(Look("example.com"), frc_OK);
  EXPECT_STREQ(buffer, "Domain Name: EXAMPLE.COM\n");
  // 25 is the length of "Domain Name: EXAMPLE.COM\n": 6+1+5+1+11+1.
  EXPECT_EQ(length, 25u);
  EXPECT_EQ(server.queries(), std::vector<std::string>{"example.com\n"});

  // The cache answers the same domain at once; another must wait for the interval.
  ASSERT_EQ(Look("example.com", 7), frc_OK);
  // A size of 7 leaves room for 6 bytes and the terminator, so the cached answer is cut to
  // "Domain" with length 6.
  EXPECT_STREQ(buffer, "Domain");
  EXPECT_EQ(length, 6u);
  // A different domain inside the interval fails without a connection. A cache hit does not wait.
  EXPECT_EQ(Look("example.net"), frc_TOO_SOON);
  EXPECT_EQ(server.connections(), 1);
  // The first lookup ran at 1 s, so the clock is now at 11 s. Exactly 10 s later is still too
  // soon, and 1 ms more is enough.
  clock().Advance(10s);
  EXPECT_EQ(Look("example.net"), frc_TOO_SOON);
  clock().Advance(1ms);
  EXPECT_EQ(Look("example.net"), frc_OK);
  EXPECT_EQ(server.connections(), 2);

  // Only the two network answers are stored as records; the cache hit adds none.
  const auto batches = DrainStore();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].records.size(), 2u);
  EXPECT_EQ(batches[0].records[0].type, 20);
  EXPECT_EQ(*batches[0].records[0].Field(1), "autowhois");
  EXPECT_EQ(*batches[0].records[0].Field(2), "Domain Name: EXAMPLE.COM\n");
}

TEST_F(WhoisLookup, TheFrequencySetsTheIntervalFromNow) {
  WhoisDouble server({"answer\n"});
  // Setting the frequency restarts the interval at the current time: 59 s later is too soon, and
  // 61 s later succeeds.
  feedback_whois_set_frequency(60);
  clock().Advance(59s);
  EXPECT_EQ(Look("example.com"), frc_TOO_SOON);
  clock().Advance(2s);
  EXPECT_EQ(Look("example.com"), frc_OK);
}

TEST_F(WhoisLookup, AReferralIsFollowedOnceWhateverItsLineEnds) {
  // The referral line has leading spaces and a trailing space before CRLF. Both names resolve to
  // loopback, so the double also serves the referred query, answering with its second answer,
  // which holds no further referral.
  WhoisDouble server({"Domain: example.com\r\n   Whois Server: whois.referred.test \r\nmore\r\n", "referred answer\r\n"});
  ASSERT_EQ(Look("example.com"), frc_OK);
  EXPECT_STREQ(buffer, "referred answer\r\n");
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(server.queries(), (std::vector<std::string>{"example.com\n", "example.com\n"}));
}

TEST_F(WhoisLookup, FailuresLeaveTheBufferEmptyAndNothingCached) {
  // The cases with zero connections are refused before any network use. They are a name without a
  // dot, a trailing dot, and a top-level domain whose whois-servers name has only an IPv6 entry in
  // the hosts table.
  const struct {
    const char* name;
    std::vector<std::string> answers;
    const char* domain;
    int result;
    int connections;
  } cases[] = {
      {"no match", {"No match for \"EXAMPLE.COM\".\n"}, "example.com", frc_GENERIC_ERROR, 1},
      {"a referral naming nothing", {"Whois Server:\n"}, "example.com", frc_GENERIC_ERROR, 1},
      {"a referral to an unknown host", {"Whois Server: nowhere.test\n"}, "example.com", frc_GENERIC_ERROR, 1},
      {"no answer at all", {""}, "example.com", frc_TIMEOUT, 1},
      {"no dot", {"answer"}, "localhost", frc_GENERIC_ERROR, 0},
      {"a trailing dot", {"answer"}, "example.com.", frc_GENERIC_ERROR, 0},
      {"a top-level domain without a server", {"answer"}, "example.noserver", frc_GENERIC_ERROR, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WhoisDouble server(c.answers);
    // 11 s passes the 10 s interval left by the previous case, so each case gets its own network
    // attempt.
    clock().Advance(11s);
    // Filling with 'x' proves that a failure writes the terminator at buffer[0] itself.
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    EXPECT_EQ(Look(c.domain), c.result);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(server.connections(), c.connections);
    // Not cached: the next call goes to the network again, after the interval.
    EXPECT_EQ(Look(c.domain), frc_TOO_SOON);
  }
  // None of the failures stored an event.
  EXPECT_EQ(feedback_pending(), 0);
}

TEST_F(WhoisLookup, BadArgumentsAndALibraryNotSetUp) {
  // A size of 1 is rejected as well as 0.
  EXPECT_EQ(Look("example.com", 1), frc_BAD_ARG);
  EXPECT_EQ(Look("example.com", 0), frc_BAD_ARG);
  EXPECT_EQ(Look(""), frc_BAD_ARG);
  EXPECT_EQ(feedback_lookup_whois(nullptr, 0, buffer, sizeof buffer, &length), frc_BAD_ARG);
  EXPECT_EQ(feedback_lookup_whois("example.com", 0, nullptr, sizeof buffer, &length), frc_BAD_ARG);
  EXPECT_EQ(feedback_lookup_whois("example.com", 0, buffer, sizeof buffer, nullptr), frc_BAD_ARG);
  // After shut-down, lookups report frc_NOT_INITIALIZED. The frequency setter returns no result to
  // check.
  feedback_shutdown_ssl();
  EXPECT_EQ(Look("example.com"), frc_NOT_INITIALIZED);
  feedback_whois_set_frequency(1);  // nothing to set
}

TEST(WhoisReferral, TheNameFollowsTheLabelUpToTheLineFeedTrimmed) {
  const struct {
    const char* answer;
    const char* name;  // null: no referral
  } cases[] = {
      {"Whois Server: whois.x.test\nrest", "whois.x.test"},
      {"Whois Server: whois.x.test\r\n", "whois.x.test"},
      {"Whois Server:whois.x.test\n", "whois.x.test"},
      {"Whois Server:\t whois.x.test \t\r\n", "whois.x.test"},
      {"Whois Server:\n", ""},
      {"Whois Server:\r\n", ""},
      {"Whois Server: whois.x.test", nullptr},
      {"no referral\n", nullptr},
  };
  // A referral needs a line feed after the label. The name is what lies between the label and that
  // line feed, with spaces, tabs and CR trimmed. A bare label gives a present but empty name,
  // which the lookup treats as a failure.
  for (const auto& c : cases) {
    const auto name = feedback::ReferredServer(c.answer);
    ASSERT_EQ(name.has_value(), c.name != nullptr) << c.answer;
    if (name) {
      EXPECT_EQ(*name, c.name) << c.answer;
    }
  }
}

// Reports only presence; Find also marks the domain as recently used, which the eviction test
// relies on.
bool Has(feedback::WhoisCache& cache, const std::string& domain) {
  char buffer[64];
  std::size_t length = 0;
  return cache.Find(domain, buffer, sizeof buffer, length);
}

TEST(WhoisCache, TheLeastRecentlyUsedAnswerMakesRoomForANewDomain) {
  feedback::WhoisCache cache(feedback::kWhoisCacheEntries, {});
  for (std::size_t i = 0; i < feedback::kWhoisCacheEntries; ++i) {
    cache.Insert("domain" + std::to_string(i) + ".test", "answer " + std::to_string(i));
  }
  ASSERT_TRUE(Has(cache, "domain0.test"));  // now the most recent; domain1 is the least
  // The cache is full, so this insert evicts domain1, now the least recently used.
  cache.Insert("domain10000.test", "answer 10000");
  EXPECT_FALSE(Has(cache, "domain1.test"));
  EXPECT_TRUE(Has(cache, "domain0.test"));
  EXPECT_TRUE(Has(cache, "domain2.test"));
  EXPECT_TRUE(Has(cache, "domain10000.test"));

  // A domain already kept is updated in place, taking no other entry's room.
  cache.Insert("domain2.test", "a longer answer than before");
  char buffer[64];
  std::size_t length = 0;
  ASSERT_TRUE(cache.Find("domain2.test", buffer, sizeof buffer, length));
  EXPECT_STREQ(buffer, "a longer answer than before");
  EXPECT_TRUE(Has(cache, "domain3.test"));
  EXPECT_FALSE(Has(cache, "domain2"));  // exact text only
}

}  // namespace
}  // namespace feedbacktest
