// Event records and the two kinds of store.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "reputation/libfeedback/tests/feedback_fixture.h"
#include "reputation/libfeedback/feedback.h"

namespace feedbacktest {
namespace {

using namespace std::string_literals;

enum class StoreKind { kMemory, kFile };

std::string Md5Of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

int LogEvent(const std::string& data, const std::string* extra = nullptr, unsigned char type = 7) {
  return feedback_log_event(type, data.data(), static_cast<int>(data.size()), extra != nullptr ? extra->data() : nullptr,
                            extra != nullptr ? static_cast<int>(extra->size()) : 0);
}

class FeedbackRecords : public FeedbackTest, public testing::WithParamInterface<StoreKind> {
 protected:
  // Set up with serial "SN1" and product id "PRODU" and a store of `size` bytes per half.
  void SetUpStore(unsigned int size) {
    ASSERT_NO_FATAL_FAILURE(Configure({.storeSize = size, .fileStore = GetParam() == StoreKind::kFile, .certificates = false}));
  }
};

INSTANTIATE_TEST_SUITE_P(BothStores, FeedbackRecords, testing::Values(StoreKind::kMemory, StoreKind::kFile),
                         [](const auto& info) { return info.param == StoreKind::kMemory ? "Memory"s : "File"s; });

TEST_P(FeedbackRecords, AnEventWithoutExtraDataIsOneRecordOf36Bytes) {
  ASSERT_NO_FATAL_FAILURE(SetUpStore(1u << 20));
  ASSERT_EQ(LogEvent("DATA"), frc_OK);
  const auto batches = DrainStore();
  ASSERT_EQ(batches.size(), 1u);
  const std::string record =
      "\xC0\xCA\xC0\x1A\x00\x00\x00\x24\x07"  // magic, 36 bytes, type 7
      "\x00\x00\x00\x00\x03SN1"               // serial number
      "\x01\x00\x00\x00\x04" "DATA"           // data
      "\x04\x00\x00\x00\x05PRODU"s;           // product id; no extra field
  ASSERT_EQ(record.size(), 36u);
  // Batch header: magic, 1, 36 bytes of records, the port (none set: 0), 1.
  EXPECT_EQ(batches[0].bytes, "\xDE\xAD\xF0\x0D\x00\x00\x00\x01\x00\x00\x00\x24\x00\x00\x00\x01"s + record);
}

TEST_P(FeedbackRecords, ExtraDataUpTo16327BytesIsOneRecordBeyondItIsSplitIntoPieces) {
  ASSERT_NO_FATAL_FAILURE(SetUpStore(1u << 20));
  const struct {
    std::size_t extra;
    std::vector<std::size_t> recordSizes;
  } cases[] = {
      {16327, {16368}},          // 9 + 8 + 9 + 10 + 5 + 16,327
      {16328, {16352, 100}},     // slices of 16,290 bytes and 38
      {40000, {16352, 16352, 7482}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    std::string extra(c.extra, '\0');
    for (std::size_t i = 0; i < extra.size(); ++i) extra[i] = static_cast<char>(i * 7 + i / 251);
    ASSERT_EQ(LogEvent("DATA", &extra, 9), frc_OK);
    std::vector<ReceivedRecord> records;
    for (const auto& batch : DrainStore()) records.insert(records.end(), batch.records.begin(), batch.records.end());
    ASSERT_EQ(records.size(), c.recordSizes.size());
    std::string joined;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const ReceivedRecord& record = records[i];
      EXPECT_EQ(record.bytes.size(), c.recordSizes[i]);
      EXPECT_EQ(record.type, 9);
      EXPECT_EQ(*record.Field(0), kSerial);
      EXPECT_EQ(*record.Field(1), "DATA");
      EXPECT_EQ(*record.Field(4), kProduct);
      if (records.size() == 1) {
        EXPECT_EQ(record.Tags(), (std::vector<std::uint8_t>{0, 1, 4, 2}));
      } else {
        EXPECT_EQ(record.Tags(), (std::vector<std::uint8_t>{0, 1, 4, 3, 2}));
        EXPECT_EQ(*record.Field(3), Md5Of(extra));
      }
      joined += *record.Field(2);
    }
    EXPECT_EQ(joined, extra);
  }
}

TEST_P(FeedbackRecords, AFullWriteHalfSwapsWithAnEmptyReadHalfElseTheEventIsRefused) {
  ASSERT_NO_FATAL_FAILURE(SetUpStore(1024));
  // Each event takes 9 + 8 + 17 + 10 + 5 + 200 = 249 bytes: four fill 996 bytes of a half, a
  // fifth does not fit.
  const std::string extra(200, 'e');
  for (int number = 1; number <= 8; ++number) ASSERT_EQ(LogEvent(Numbered(number), &extra), frc_OK) << number;
  EXPECT_EQ(LogEvent(Numbered(9), &extra), frc_OVER_MAX_SIZE);
  EXPECT_EQ(feedback_pending(), 1);
  const auto batches = DrainStore();
  ASSERT_EQ(batches.size(), 2u);
  std::vector<int> numbers;
  for (const auto& batch : batches) {
    EXPECT_EQ(batch.records.size(), 4u);
    for (const auto& record : batch.records) numbers.push_back(NumberOf(record));
  }
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(feedback_pending(), 0);
  EXPECT_EQ(LogEvent(Numbered(9), &extra), frc_OK);
}

// An event that would fill the write half to its last byte finds it full: the halves swap
// and the event opens the other half.
TEST_P(FeedbackRecords, AnEventThatExactlyFillsTheWriteHalfGoesToTheOtherHalf) {
  ASSERT_NO_FATAL_FAILURE(SetUpStore(1024));
  const std::string extra(200, 'e');
  for (int number = 1; number <= 3; ++number) ASSERT_EQ(LogEvent(Numbered(number), &extra), frc_OK) << number;
  const std::string filling(228, 'f');  // 3 x 249 + 277 = 1,024 bytes
  ASSERT_EQ(LogEvent(Numbered(4), &filling), frc_OK);
  const auto batches = DrainStore();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].records.size(), 3u);
  ASSERT_EQ(batches[1].records.size(), 1u);
  EXPECT_EQ(batches[1].records[0].bytes.size(), 277u);
}

TEST_P(FeedbackRecords, EventsThatCannotBeStoredChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(SetUpStore(1024));
  const std::string data = "DATA";
  const std::string big(2000, 'b');
  const std::string tooMuchData(16330, 'd');
  const struct {
    const char* name;
    const void* data;
    int dataLength;
    const void* extra;
    int extraLength;
    int result;
  } cases[] = {
      {"no data", nullptr, 4, nullptr, 0, frc_BAD_ARG},
      {"data of 0 bytes", data.data(), 0, nullptr, 0, frc_BAD_ARG},
      {"a negative data length", data.data(), -4, nullptr, 0, frc_BAD_ARG},
      {"a negative extra length", data.data(), 4, big.data(), -1, frc_BAD_ARG},
      {"the lowest extra length", data.data(), 4, big.data(), INT_MIN, frc_BAD_ARG},
      {"data that leaves no room for a slice", tooMuchData.data(), 16330, big.data(), 10, frc_BAD_ARG},
      {"more than a half holds", data.data(), 4, big.data(), 2000, frc_OVER_MAX_SIZE},
      // Its size needs more than 32 bits: refused for room, nothing of it is read.
      {"the highest extra length", data.data(), 4, big.data(), INT_MAX, frc_OVER_MAX_SIZE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(feedback_log_event(7, c.data, c.dataLength, c.extra, c.extraLength), c.result) << c.name;
    EXPECT_EQ(feedback_pending(), 0) << c.name;
  }
  // A null extra pointer with a length is an event without extra data.
  ASSERT_EQ(feedback_log_event(7, data.data(), 4, nullptr, 99), frc_OK);
  const auto batches = DrainStore();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].records[0].Tags(), (std::vector<std::uint8_t>{0, 1, 4}));
}

TEST_P(FeedbackRecords, PendingIsZeroOnAFreshStoreAndOneWhileAnEventWaits) {
  ASSERT_EQ(feedback_setup_ssl(), frc_OK);
  EXPECT_EQ(feedback_pending(), -1);
  ASSERT_EQ(feedback_shutdown_ssl(), frc_OK);
  ASSERT_NO_FATAL_FAILURE(SetUpStore(4096));
  EXPECT_EQ(feedback_pending(), 0);
  ASSERT_EQ(LogEvent("DATA"), frc_OK);
  EXPECT_EQ(feedback_pending(), 1);
  DrainStore();
  EXPECT_EQ(feedback_pending(), 0);
}

class FeedbackStoreFiles : public FeedbackTest {};

TEST_F(FeedbackStoreFiles, RecordsLieInTheFilesAndANewStoreTruncatesThem) {
  std::filesystem::create_directories(HostPath("C/Feedback"));
  const auto first = HostPath("C/Feedback/events.1");
  const auto second = HostPath("C/Feedback/events.2");
  ASSERT_EQ(feedback_setup_ssl(), frc_OK);
  ASSERT_EQ(feedback_setopt_serial_number(kSerial, 3), frc_OK);
  ASSERT_EQ(feedback_setopt_product_id(kProduct, 5), frc_OK);
  ASSERT_EQ(feedback_setopt_file_store("C:\\Feedback\\events", 18, 4096), frc_OK);
  ASSERT_EQ(LogEvent("DATA"), frc_OK);
  ASSERT_EQ(LogEvent("MORE"), frc_OK);
  EXPECT_EQ(std::filesystem::file_size(first), 72u);
  EXPECT_EQ(std::filesystem::file_size(second), 0u);
  // Loading swaps the halves: records logged meanwhile go into the second file.
  ASSERT_EQ(DrainStore(nullptr, 1).size(), 1u);
  ASSERT_EQ(LogEvent("LAST"), frc_OK);
  EXPECT_EQ(std::filesystem::file_size(first), 72u);
  EXPECT_EQ(std::filesystem::file_size(second), 36u);
  const auto last = DrainStore();
  ASSERT_EQ(last.size(), 1u);
  ASSERT_EQ(last[0].records.size(), 1u);
  EXPECT_EQ(*last[0].records[0].Field(1), "LAST");
  // An emptied half starts over at the start of its file; what lies beyond is left and ignored.
  ASSERT_EQ(LogEvent("NEXT"), frc_OK);
  std::ifstream file(second, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.size(), 36u);
  EXPECT_EQ(bytes.find("NEXT"), 22u);
  const auto next = DrainStore();
  ASSERT_EQ(next.size(), 1u);
  ASSERT_EQ(next[0].records.size(), 1u);
  EXPECT_EQ(*next[0].records[0].Field(1), "NEXT");
  ASSERT_EQ(feedback_shutdown_ssl(), frc_OK);

  ASSERT_EQ(feedback_setup_ssl(), frc_OK);
  ASSERT_EQ(feedback_setopt_file_store("C:\\Feedback\\events", 18, 4096), frc_OK);
  EXPECT_EQ(std::filesystem::file_size(first), 0u);
  EXPECT_EQ(std::filesystem::file_size(second), 0u);
  ASSERT_EQ(feedback_shutdown_ssl(), frc_OK);
}

}  // namespace
}  // namespace feedbacktest
