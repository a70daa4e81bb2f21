// Set-up and shut-down, the result texts, and the configuration calls.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <windows.h>

#include <climits>
#include <functional>
#include <string>

#include "reputation/libfeedback/tests/feedback_fixture.h"
#include "reputation/libfeedback/feedback.h"
#include "reputation/libfeedback/ssl_thread_lock.h"

// The first setup test expects this to return 14 both before any set-up and after a shut-down, so
// the two states give the same count.
extern "C" int feedback_c_surface_not_initialized_calls(void);

namespace feedbacktest {
namespace {

TEST(FeedbackCodes, EachCodeHasItsTextAndAnyOtherTheFallback) {
  const char* const texts[] = {
      "frc_OK",           "frc_NO_STORAGE_SET",    "frc_NO_CERT_SET",     "frc_NO_SERIAL_SET", "frc_SSL_SETUP",
      "frc_SSL_CONNECT",  "frc_SOCKET_CREATE",     "frc_OUT_OF_MEMORY",   "frc_FILE_CREATE",   "frc_FILE_WRITE",
      "frc_FILE_READ",    "frc_FILE_NOT_FOUND",    "frc_NETWORK_CONNECT", "frc_NETWORK_WRITE", "frc_NETWORK_READ",
      "frc_BAD_ARG",      "frc_NO_PENDING_EVENTS", "frc_OVER_MAX_SIZE",   "frc_TIMEOUT",       "frc_GENERIC_ERROR",
      "frc_TOO_SOON",     "frc_ALREADY_SET",       "frc_NOT_INITIALIZED", "frc_BIO_FAIL",      "frc_NO_PROD_ID_SET"};
  // Codes 0 to 24 index `texts` in order, so frc_OK is 0 and frc_NO_PROD_ID_SET is 24; 25, -1 and
  // both int extremes all get the fallback text.
  for (int code = 0; code < 25; ++code) EXPECT_STREQ(feedback_ret_to_str(code), texts[code]) << code;
  for (int code : {25, -1, INT_MAX, INT_MIN}) EXPECT_STREQ(feedback_ret_to_str(code), "Unknown libfeedback error!") << code;
  // Checked by number as well, since 22 falls inside the table above.
  EXPECT_EQ(frc_NOT_INITIALIZED, 22);
}

class FeedbackSetup : public FeedbackTest {};

TEST_F(FeedbackSetup, EveryCallBeforeSetUpAndAfterShutDownIsNotInitialized) {
  // Shut-down without any set-up still returns frc_OK.
  EXPECT_EQ(feedback_shutdown_ssl(), frc_OK);
  EXPECT_EQ(feedback_c_surface_not_initialized_calls(), 14);
  ASSERT_NO_FATAL_FAILURE(Configure());
  LogNumbered(1, 1);
  // A pending event proves that the set-up before the shut-down really worked.
  ASSERT_EQ(feedback_pending(), 1);
  EXPECT_EQ(feedback_shutdown_ssl(), frc_OK);
  EXPECT_EQ(feedback_c_surface_not_initialized_calls(), 14);
  // A second shut-down in a row also returns frc_OK; the fixture's destructor then shuts down once
  // more.
  EXPECT_EQ(feedback_shutdown_ssl(), frc_OK);
}

TEST_F(FeedbackSetup, SetUpAndShutDownCycleAgainInBothVariants) {
  struct Variant {
    const char* name;
    // Each variant pairs its own set-up with its own shut-down; only the threaded one installs
    // locks for the TLS library.
    int (*setUp)();
    int (*shutDown)();
    bool threadLocks;
  };
  const Variant variants[] = {{"plain", feedback_setup_ssl, feedback_shutdown_ssl, false},
                              {"threads", feedback_setup_ssl_threads, feedback_shutdown_ssl_threads, true}};
  for (const Variant& variant : variants) {
    for (int cycle = 0; cycle < 3; ++cycle) {
      SCOPED_TRACE(std::string(variant.name) + " cycle " + std::to_string(cycle));
      ASSERT_EQ(variant.setUp(), frc_OK);
      // The threaded set-up installs one lock for each of the TLS library's locks; the plain one
      // installs none.
      EXPECT_EQ(feedback::ssl_thread_lock::LockCount(), variant.threadLocks ? CRYPTO_num_locks() : 0);
      // -1, not frc_NOT_INITIALIZED: the library is set up, but no store has been chosen yet.
      EXPECT_EQ(feedback_pending(), -1);
      ASSERT_EQ(feedback_setopt_serial_number("SN1", 3), frc_OK);
      // Set up again while set up: the state stays as it is.
      EXPECT_EQ(variant.setUp(), frc_OK);
      // The second set-up kept the state, so the serial from before still holds and another one is
      // refused.
      EXPECT_EQ(feedback_setopt_serial_number("SN2", 3), frc_ALREADY_SET);
      EXPECT_EQ(variant.shutDown(), frc_OK);
      EXPECT_EQ(feedback::ssl_thread_lock::LockCount(), 0);
      // After shut-down, every lock is gone and calls report frc_NOT_INITIALIZED (22) again.
      EXPECT_EQ(feedback_pending(), frc_NOT_INITIALIZED);
    }
  }
}

class FeedbackOptions : public FeedbackTest {};

TEST_F(FeedbackOptions, SerialNumberAndProductIdAreSetOnceAndTheFirstStays) {
  ASSERT_EQ(feedback_setup_ssl(), frc_OK);
  ASSERT_EQ(feedback_setopt_mem_store(4096), frc_OK);
  const std::string event = "event";
  // Missing options are reported one at a time: the serial number before the product id.
  EXPECT_EQ(feedback_log_event(7, event.data(), 5, nullptr, 0), frc_NO_SERIAL_SET);
  EXPECT_EQ(feedback_setopt_serial_number(nullptr, 3), frc_BAD_ARG);
  // A negative length is refused even with a sound pointer.
  EXPECT_EQ(feedback_setopt_serial_number("SN1", -1), frc_BAD_ARG);
  EXPECT_EQ(feedback_setopt_serial_number("SN1", 3), frc_OK);
  EXPECT_EQ(feedback_setopt_serial_number("XYZ9", 4), frc_ALREADY_SET);
  EXPECT_EQ(feedback_log_event(7, event.data(), 5, nullptr, 0), frc_NO_PROD_ID_SET);
  EXPECT_EQ(feedback_setopt_product_id(nullptr, 5), frc_BAD_ARG);
  EXPECT_EQ(feedback_setopt_product_id("PRODU", 5), frc_OK);
  EXPECT_EQ(feedback_setopt_product_id("OTHER", 5), frc_ALREADY_SET);
  ASSERT_EQ(feedback_log_event(7, event.data(), 5, nullptr, 0), frc_OK);

  // DrainStore reads the record without any server or connection.
  const auto batches = DrainStore();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].records.size(), 1u);
  // The record carries the first serial and product id set, not the refused ones; field tags 0 and
  // 4 hold them.
  EXPECT_EQ(*batches[0].records[0].Field(0), "SN1");
  EXPECT_EQ(*batches[0].records[0].Field(4), "PRODU");
}

TEST_F(FeedbackOptions, StoreIsChosenOnce) {
  // The folder must exist, or the file store fails with frc_FILE_CREATE, as the last case shows.
  std::filesystem::create_directories(HostPath("C/ProgramData/Feedback"));
  const std::string path = "C:\\ProgramData\\Feedback\\events";
  const int pathLength = static_cast<int>(path.size());
  struct Case {
    const char* name;
    std::function<int()> first;
    std::function<int()> second;
    int firstResult;
    int secondResult;
  };
  // A refused first call leaves no store chosen, so the second call succeeds; an accepted one
  // makes any second call frc_ALREADY_SET, whichever kind of store it asks for.
  const Case cases[] = {
      {"memory, then file", [] { return feedback_setopt_mem_store(1024); },
       [&] { return feedback_setopt_file_store(path.c_str(), pathLength, 1024); }, frc_OK, frc_ALREADY_SET},
      {"file, then memory", [&] { return feedback_setopt_file_store(path.c_str(), pathLength, 1024); },
       [] { return feedback_setopt_mem_store(1024); }, frc_OK, frc_ALREADY_SET},
      {"memory twice", [] { return feedback_setopt_mem_store(1024); }, [] { return feedback_setopt_mem_store(2048); }, frc_OK,
       frc_ALREADY_SET},
      {"memory of 0 bytes, then memory", [] { return feedback_setopt_mem_store(0); },
       [] { return feedback_setopt_mem_store(1024); }, frc_BAD_ARG, frc_OK},
      {"file without a path", [] { return feedback_setopt_file_store(nullptr, 5, 1024); },
       [] { return feedback_setopt_mem_store(1024); }, frc_BAD_ARG, frc_OK},
      {"file of 0 bytes", [&] { return feedback_setopt_file_store(path.c_str(), pathLength, 0); },
       [] { return feedback_setopt_mem_store(1024); }, frc_BAD_ARG, frc_OK},
      {"file with a path length of 0", [&] { return feedback_setopt_file_store(path.c_str(), 0, 1024); },
       [] { return feedback_setopt_mem_store(1024); }, frc_BAD_ARG, frc_OK},
      {"file in a folder that does not exist",
       [] { return feedback_setopt_file_store("C:\\Missing\\events", 18, 1024); },
       [] { return feedback_setopt_mem_store(1024); }, frc_FILE_CREATE, frc_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs between its own set-up and shut-down, so every case starts with no store
    // chosen.
    ASSERT_EQ(feedback_setup_ssl(), frc_OK);
    EXPECT_EQ(c.first(), c.firstResult);
    // pending gives 0 once a store is chosen and -1 while none is.
    EXPECT_EQ(feedback_pending(), c.firstResult == frc_OK ? 0 : -1);
    EXPECT_EQ(c.second(), c.secondResult);
    EXPECT_EQ(feedback_pending(), 0);
    ASSERT_EQ(feedback_shutdown_ssl(), frc_OK);
  }
  // The path counts up to its length.
  ASSERT_EQ(feedback_setup_ssl(), frc_OK);
  // Only the first 30 characters, C:\ProgramData\Feedback\events, are used, so the files get .1
  // and .2 after "events" and the ".ignored" is dropped.
  EXPECT_EQ(feedback_setopt_file_store((path + ".ignored").c_str(), pathLength, 1024), frc_OK);
  EXPECT_TRUE(std::filesystem::exists(HostPath("C/ProgramData/Feedback/events.1")));
  EXPECT_TRUE(std::filesystem::exists(HostPath("C/ProgramData/Feedback/events.2")));
}

TEST_F(FeedbackOptions, ServerNeedsANameThatResolvesAndAPort) {
  ASSERT_EQ(feedback_setup_ssl(), frc_OK);
  // A label longer than 63 characters: the resolver refuses it without asking anyone.
  const std::string unresolvable = std::string(70, 'n') + ".invalid";
  // Ports outside 1 to 65535 and a null host are refused; a name that cannot resolve is refused by
  // this call itself.
  const struct {
    const char* host;
    int port;
    int result;
  } cases[] = {
      {nullptr, 443, frc_BAD_ARG},       {"localhost", 0, frc_BAD_ARG},    {"localhost", -1, frc_BAD_ARG},
      {"localhost", 65536, frc_BAD_ARG}, {unresolvable.c_str(), 443, frc_BAD_ARG}, {"localhost", 443, frc_OK},
      {"127.0.0.1", 1, frc_OK},          {"127.0.0.1", 65535, frc_OK},
  };
  for (const auto& c : cases)
    EXPECT_EQ(feedback_set_server(c.host, c.port), c.result) << (c.host != nullptr ? c.host : "(null)") << ":" << c.port;
}

TEST_F(FeedbackOptions, ProxyNeedsAnAddressTextAndAPort) {
  ASSERT_EQ(feedback_setup_ssl(), frc_OK);
  // The proxy needs a numeric address: "localhost", though accepted as a server, is refused here,
  // as is a port of 70000.
  const struct {
    const char* address;
    int port;
    int result;
  } cases[] = {
      {nullptr, 8080, frc_BAD_ARG},       {"127.0.0.1", 0, frc_BAD_ARG}, {"127.0.0.1", 70000, frc_BAD_ARG},
      {"localhost", 8080, frc_BAD_ARG},   {"127.0.0.1", 8080, frc_OK},   {"10.1.2.3", 3128, frc_OK},
  };
  for (const auto& c : cases)
    EXPECT_EQ(feedback_use_proxy(c.address, c.port), c.result) << (c.address != nullptr ? c.address : "(null)") << ":" << c.port;
}

TEST_F(FeedbackOptions, ProxyCredentialsNeedBothPartsAndTheBasicScheme) {
  ASSERT_EQ(feedback_setup_ssl(), frc_OK);
  // Null texts and zero or negative lengths are refused.
  EXPECT_EQ(feedback_proxy_auth(0, nullptr, 4, "password", 8), frc_BAD_ARG);
  EXPECT_EQ(feedback_proxy_auth(0, "user", 4, nullptr, 8), frc_BAD_ARG);
  EXPECT_EQ(feedback_proxy_auth(0, "user", 0, "password", 8), frc_BAD_ARG);
  EXPECT_EQ(feedback_proxy_auth(0, "user", 4, "password", -8), frc_BAD_ARG);
  // Only a first argument of 0 is accepted; 1 is refused even with sound credentials.
  EXPECT_EQ(feedback_proxy_auth(1, "user", 4, "password", 8), frc_BAD_ARG);
  EXPECT_EQ(feedback_proxy_auth(0, "user", 4, "password", 8), frc_OK);
}

TEST_F(FeedbackOptions, LoggingOfResolverAnswersTakesAnyFlag) {
  ASSERT_EQ(feedback_setup_ssl(), frc_OK);
  // Any int is accepted as the flag, -1 included.
  for (int flag : {0, 1, 2, -1}) EXPECT_EQ(feedback_setopt_log_dns(flag), frc_OK);
}

class FeedbackCertificates : public FeedbackTest {};

TEST_F(FeedbackCertificates, AllThreeFilesMustLoadAndTheKeyMatchTheCertificate) {
  files = WriteCertificateFiles(root());
  // Both writes use the same three paths, so `mismatched` names the same files as `files`, and
  // client.key now holds the other client's key for every case below.
  const CertificateFiles mismatched = WriteCertificateFiles(root(), &FeedbackPki::Get().OtherClient());
  ASSERT_EQ(feedback_setup_ssl(), frc_OK);
  const struct {
    const char* name;
    const char* certificate;
    const char* key;
    const char* ca;
    int result;
  } cases[] = {
      {"no certificate", nullptr, mismatched.key.c_str(), files.ca.c_str(), frc_BAD_ARG},
      {"no key", files.certificate.c_str(), nullptr, files.ca.c_str(), frc_BAD_ARG},
      {"no CA file", files.certificate.c_str(), mismatched.key.c_str(), nullptr, frc_BAD_ARG},
      {"a key of another certificate", files.certificate.c_str(), mismatched.key.c_str(), files.ca.c_str(), frc_SSL_SETUP},
      {"a CA file that does not exist", files.certificate.c_str(), mismatched.key.c_str(), "C:\\Missing\\ca.crt",
       frc_SSL_SETUP},
  };
  for (const auto& c : cases) {
    // Standard error is captured for each case, but its text is only checked for the frc_SSL_SETUP
    // cases.
    testing::internal::CaptureStderr();
    EXPECT_EQ(feedback_set_certs(c.certificate, c.key, c.ca), c.result) << c.name;
    const std::string printed = testing::internal::GetCapturedStderr();
    // The TLS library's reasons go to standard error.
    if (c.result == frc_SSL_SETUP) {
      EXPECT_FALSE(printed.empty()) << c.name;
    }
  }
}

TEST_F(FeedbackCertificates, AKeyThatDoesNotMatchLeavesNoContextToConnectWith) {
  FeedbackServer server;
  ASSERT_NO_FATAL_FAILURE(ConfigureFor(server));
  LogNumbered(1, 1);
  // The files are rewritten at the same paths, with the other client's key in client.key, and then
  // set again; this time they are refused.
  const CertificateFiles mismatched = WriteCertificateFiles(root(), &FeedbackPki::Get().OtherClient());
  testing::internal::CaptureStderr();
  EXPECT_EQ(feedback_set_certs(mismatched.certificate.c_str(), mismatched.key.c_str(), mismatched.ca.c_str()), frc_SSL_SETUP);
  testing::internal::GetCapturedStderr();
  // The failed set_certs left no TLS context, so transmit fails before connecting: the server sees
  // no connection, and the event stays pending.
  EXPECT_EQ(feedback_transmit(0), frc_SSL_SETUP);
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_EQ(feedback_pending(), 1);
  // Sound files again: the event goes.
  files = WriteCertificateFiles(root());
  ASSERT_EQ(feedback_set_certs(files.certificate.c_str(), files.key.c_str(), files.ca.c_str()), frc_OK);
  // With sound files set again, the transmission that failed before now delivers the pending
  // event.
  EXPECT_EQ(feedback_transmit(0), frc_OK);
  ASSERT_TRUE(server.WaitForEnded(1));
  EXPECT_EQ(server.Records().size(), 1u);
}

// ---- The TLS library's lock unit ---------------------------------------------------------

TEST(FeedbackTlsLocks, CallbacksEnterAndLeaveTheirLocks) {
  namespace locks = feedback::ssl_thread_lock;
  // There is no fixture here, so this test shuts the library down itself at the end.
  ASSERT_EQ(feedback_setup_ssl_threads(), frc_OK);
  ASSERT_EQ(locks::LockCount(), CRYPTO_num_locks());
  const int last = locks::LockCount() - 1;
  // The last valid lock index is locked twice from the same thread.
  locks::LockingCallback(CRYPTO_LOCK, last, __FILE__, __LINE__);
  locks::LockingCallback(CRYPTO_LOCK, last, __FILE__, __LINE__);  // recursive for its owner
  EXPECT_FALSE(locks::LockIsFree(last));
  locks::LockingCallback(CRYPTO_UNLOCK, last, __FILE__, __LINE__);
  // Still held after one unlock: two locks need two unlocks.
  EXPECT_FALSE(locks::LockIsFree(last));
  locks::LockingCallback(CRYPTO_UNLOCK, last, __FILE__, __LINE__);
  EXPECT_TRUE(locks::LockIsFree(last));

  // The callback gives the calling thread's Windows id.
  EXPECT_EQ(locks::ThreadIdCallback(), static_cast<unsigned long>(GetCurrentThreadId()));

  locks::DynamicLock* dynamic = locks::DynamicLockCreate(__FILE__, __LINE__);
  ASSERT_NE(dynamic, nullptr);
  // A dynamic lock goes through the same lock and unlock steps, then is destroyed.
  locks::DynamicLockLock(CRYPTO_LOCK, dynamic, __FILE__, __LINE__);
  EXPECT_FALSE(locks::DynamicLockIsFree(dynamic));
  locks::DynamicLockLock(CRYPTO_UNLOCK, dynamic, __FILE__, __LINE__);
  EXPECT_TRUE(locks::DynamicLockIsFree(dynamic));
  locks::DynamicLockDestroy(dynamic, __FILE__, __LINE__);

  EXPECT_EQ(feedback_shutdown_ssl_threads(), frc_OK);
  // After the threaded shut-down, no locks are left.
  EXPECT_EQ(locks::LockCount(), 0);
}

}  // namespace
}  // namespace feedbacktest
