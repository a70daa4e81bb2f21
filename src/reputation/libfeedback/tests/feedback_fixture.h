// What the feedback tests share: a fresh machine root and fake clock per test, the library
// configured for a server double, numbered events, and looks into the library's state (the
// store's batches without a connection, the batch in flight, the auto-transmit thread).
#pragma once

#include <ptxtest/machine_test.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reputation/libfeedback/tests/feedback_pki.h"
#include "reputation/libfeedback/tests/feedback_server.h"
#include "reputation/libfeedback/feedback.h"

namespace feedbacktest {

inline constexpr char kSerial[] = "SN1";
inline constexpr char kProduct[] = "PRODU";

// "event-000042": the data of numbered events.
std::string Numbered(int number);
// The number of a numbered event's record; -1 for any other record.
int NumberOf(const ReceivedRecord& record);

// What FeedbackTest::Configure sets up.
struct LibrarySetup {
  unsigned int storeSize = 1u << 20;  // per half
  bool fileStore = false;             // files C:\Feedback\events.1 and .2, else memory
  bool certificates = true;
};

class FeedbackTest : public ptxtest::MachineTest {
 protected:
  // The library is shut down however the test ends (both variants end the same state).
  ~FeedbackTest() override;

  // Set-up, serial number, product id, the client's certificate files and the store.
  void Configure(const LibrarySetup& setup = {});
  // Configure(), then the server double on localhost.
  void ConfigureFor(const FeedbackServer& server, const LibrarySetup& setup = {});
  // Logs events `first` to `first + count - 1` (type 7), each with `extraSize` bytes of extra data.
  void LogNumbered(int first, int count, std::size_t extraSize = 0);

  CertificateFiles files;
};

// The batches the store gives (at most `limit`), loaded as a transmission loads them but sent
// nowhere; `result` gets the worst load result.
std::vector<ReceivedBatch> DrainStore(int* result = nullptr, std::size_t limit = SIZE_MAX);
// The batch in flight ("" when none).
std::string BatchInFlight();
// The auto-transmit thread's interval code and the rounds it has finished.
int IntervalCode();
std::uint64_t AutoTransmitRounds();

}  // namespace feedbacktest
