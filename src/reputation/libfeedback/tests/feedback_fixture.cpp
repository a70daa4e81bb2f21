/*
 * Gives the feedback tests a configured library and ways to look into its state. Configure and
 * ConfigureFor make the exported calls in a fixed order: set-up, serial number, product id,
 * certificates, store, then the server. The destructor always calls the threaded shut-down.
 * DrainStore, BatchInFlight, IntervalCode and AutoTransmitRounds all reach the state through
 * OnState, which holds the library lock shared and throws when no state exists. DrainStore also
 * takes the store and network locks and parses what the store yields with the server double's
 * reader.
 */
#include "reputation/libfeedback/tests/feedback_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <shared_mutex>

#include "reputation/libfeedback/feedback_state.h"

namespace feedbacktest {
namespace {

// Runs `body` on the library's state as an exported call would.
template <class Body>
auto OnState(Body body) {
  // The lock stays held until `body` returns, so the state pointer taken next is only used while
  // it is held.
  std::shared_lock life(feedback::LibraryLock());
  feedback::State* state = feedback::StateSlot().get();
  // Throwing here lets every body assume a live state; tests that look before set-up or after
  // shut-down fail loudly instead of reading null.
  if (state == nullptr) throw std::logic_error("the library is not set up");
  return body(*state);
}

}  // namespace

std::string Numbered(int number) {
  char text[32];
  // Zero-padded to six digits, so 42 gives "event-000042"; larger numbers just grow longer, and 32
  // bytes holds the text for any int.
  std::snprintf(text, sizeof text, "event-%06d", number);
  return text;
}

int NumberOf(const ReceivedRecord& record) {
  // Field 1 is where the numbered text is looked for.
  const std::string* data = record.Field(1);
  int number = -1;
  // sscanf stops after the digits, so "event-000042" yields 42; a missing field or any text
  // without the prefix yields -1.
  if (data == nullptr || std::sscanf(data->c_str(), "event-%d", &number) != 1) return -1;
  return number;
}

// Runs even when the test never set up or has already shut down; the setup tests show a repeated
// shut-down still returns frc_OK.
FeedbackTest::~FeedbackTest() { feedback_shutdown_ssl_threads(); }

void FeedbackTest::Configure(const LibrarySetup& setup) {
  // An ASSERT in this void helper only returns from it; callers wrap it in ASSERT_NO_FATAL_FAILURE
  // so that the test stops too.
  ASSERT_EQ(feedback_setup_ssl(), frc_OK);
  // The lengths 3 and 5 are those of kSerial and kProduct, without their terminators.
  ASSERT_EQ(feedback_setopt_serial_number(kSerial, 3), frc_OK);
  ASSERT_EQ(feedback_setopt_product_id(kProduct, 5), frc_OK);
  if (setup.certificates) {
    // The PEM files go onto the machine root and the library gets their Windows paths; `files`
    // keeps those paths for tests that rewrite the files later.
    files = WriteCertificateFiles(root());
    ASSERT_EQ(feedback_set_certs(files.certificate.c_str(), files.key.c_str(), files.ca.c_str()), frc_OK);
  }
  if (setup.fileStore) {
    // The folder must exist first, because a file store in a missing folder fails with
    // frc_FILE_CREATE; 18 is the length of C:\Feedback\events counted with single backslashes.
    std::filesystem::create_directories(HostPath("C/Feedback"));
    ASSERT_EQ(feedback_setopt_file_store("C:\\Feedback\\events", 18, setup.storeSize), frc_OK);
  } else {
    ASSERT_EQ(feedback_setopt_mem_store(setup.storeSize), frc_OK);
  }
}

void FeedbackTest::ConfigureFor(const FeedbackServer& server, const LibrarySetup& setup) {
  // If Configure fails, this stops before the server is set.
  ASSERT_NO_FATAL_FAILURE(Configure(setup));
  ASSERT_EQ(feedback_set_server("localhost", server.port()), frc_OK);
}

void FeedbackTest::LogNumbered(int first, int count, std::size_t extraSize) {
  const std::string extra(extraSize, 'x');
  for (int number = first; number < first + count; ++number) {
    const std::string data = Numbered(number);
    // With extraSize 0, a null pointer and length 0 are passed; the ASSERT stops at the first
    // event the library refuses and names its number.
    ASSERT_EQ(feedback_log_event(7, data.data(), static_cast<int>(data.size()), extraSize == 0 ? nullptr : extra.data(),
                                 static_cast<int>(extra.size())),
              frc_OK)
        << "event " << number;
  }
}

std::vector<ReceivedBatch> DrainStore(int* result, std::size_t limit) {
  std::string stream;
  int worst = frc_OK;
  // Each load yields one batch into `state.batch`; its bytes go onto `stream` instead of a
  // connection, and the whole stream is parsed at the end.
  OnState([&](feedback::State& state) {
    std::lock_guard storeGuard(state.storeLock);
    // Both locks are held for the whole loop, so `state.batch` and the store are read without
    // other holders of these locks stepping in between.
    std::lock_guard networkGuard(state.networkLock);
    // Each load takes a record or empties a half: a bounded number of loads drains any store.
    std::size_t taken = 0;
    for (int loads = 0; loads < 1000000 && taken < limit; ++loads) {
      // A batch already in flight (nonzero length) is taken first, without a load.
      const int loaded = state.batch.length == 0 ? feedback::LoadBatch(*state.store, state.batch, state.serverPort) : frc_OK;
      if (loaded != frc_OK) worst = loaded;
      // Empty after a successful load means the store has nothing left, so the loop stops; empty
      // after a failed load goes round again, and the failure is kept.
      if (state.batch.length == 0) {
        if (loaded == frc_OK) break;
        continue;
      }
      stream.append(reinterpret_cast<const char*>(state.batch.bytes.get()), state.batch.length);
      // Zeroing the length marks the batch taken, so the next round loads a new one.
      state.batch.length = 0;
      ++taken;
    }
    return 0;
  });
  // Despite the name, `worst` holds the result of the last load that failed, or frc_OK when none
  // did.
  if (result != nullptr) *result = worst;
  std::vector<ReceivedBatch> batches;
  std::size_t offset = 0;
  std::string failure;
  EXPECT_TRUE(ReadBatches(stream, offset, batches, failure)) << failure;
  // The store must yield whole, sound batches: the reader must succeed and use up every byte,
  // leaving no part of a batch behind.
  EXPECT_EQ(offset, stream.size());
  return batches;
}

std::string BatchInFlight() {
  return OnState([](feedback::State& state) {
    std::lock_guard guard(state.networkLock);
    // With no batch in flight the length is 0, which gives "".
    return std::string(reinterpret_cast<const char*>(state.batch.bytes.get()), state.batch.length);
  });
}

int IntervalCode() {
  // Atomic reads under the shared lock; the thread can change either value right after it is read.
  return OnState([](feedback::State& state) { return state.intervalCode.load(); });
}

std::uint64_t AutoTransmitRounds() {
  return OnState([](feedback::State& state) { return state.autoTransmitRounds.load(); });
}

}  // namespace feedbacktest
