/*
 * Tests Drel_Buffer, a byte buffer with separate read and write positions. Adds write at the write
 * position and grow the capacity in steps of 256; gets consume from the read position; a
 * reservation may first move unread bytes to the front. The fixture makes a fresh buffer per test:
 * Fill writes bytes numbered from 0 and skips some, and Unread copies what lies between the two
 * positions. Calls report success as 1 and failure as -1 or 0, depending on the call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "reputation/sdk/base/drel_buffer.h"
#include "reputation/sdk/base/drel_buffer_record.h"
#include "reputation/sdk/tests/sample_data.h"

namespace {

class BufferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Drel_BufferCreate(&buffer_), 1); }
  void TearDown() override {
    if (buffer_ != nullptr) Drel_BufferDestroy(&buffer_);
  }

  // The buffer with `read` bytes consumed out of `write` written, bytes numbered 0, 1, ...
  void Fill(int write, int read) {
    for (int i = 0; i < write; ++i) ASSERT_EQ(Drel_BufferAddU8(buffer_, static_cast<uint8_t>(i)), 1);
    ASSERT_EQ(Drel_BufferSkip(buffer_, read), 1);
  }

  std::vector<unsigned char> Unread() const {
    const unsigned char* p = buffer_current(buffer_);
    // buffer_current points at the read position, and the unread length runs to the write
    // position.
    return {p, p + Drel_BufferUnreadDataLen(buffer_)};
  }

  void Put(const std::vector<unsigned char>& bytes) {
    ASSERT_EQ(Drel_BufferAddData(buffer_, bytes.data(), static_cast<int32_t>(bytes.size())), 1);
  }

  Drel_Buffer* buffer_ = nullptr;
};

using sdktest::Bytes;

}  // namespace

TEST_F(BufferTest, GrowsInStepsOf256) {
  Fill(256, 0);
  EXPECT_EQ(buffer_->capacity, 256);
  ASSERT_EQ(Drel_BufferAddU8(buffer_, 0xAB), 1);
  EXPECT_EQ(buffer_->capacity, 512);
  // A reservation counts as written: 257 + 600 = 857 bytes need a capacity of 1,024, the next
  // multiple of 256, and the unread length includes the reserved 600.
  ASSERT_NE(Drel_BufferAdd(buffer_, 600), nullptr);
  EXPECT_EQ(buffer_->capacity, 1024);
  EXPECT_EQ(Drel_BufferUnreadDataLen(buffer_), 857);
}

// Capacity 256, read position 200, write position 250: compaction serves a reservation only
// when it makes strictly more room than needed.
TEST_F(BufferTest, ReservingCompactsOrGrows) {
  struct Case {
    int32_t reserve;
    int32_t read, write, capacity;
  };
  // Expected read position, write position and capacity after the reservation; the write position
  // already includes the reserved bytes, as in 250 + 6 = 256.
  const Case cases[] = {
      {6, 200, 256, 256},    // fits as it is
      {100, 0, 150, 256},    // 350 < 456: compact
      {205, 0, 255, 256},    // 455 < 456: compact
      {206, 200, 456, 512},  // 456 is not below 456: grow, no compaction
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh buffer holding bytes 200 to 249 unread.
    Drel_BufferDestroy(&buffer_);
    ASSERT_EQ(Drel_BufferCreate(&buffer_), 1);
    Fill(250, 200);
    Bytes before = Unread();
    ASSERT_NE(Drel_BufferAdd(buffer_, c.reserve), nullptr) << c.reserve;
    EXPECT_EQ(buffer_->read, c.read) << c.reserve;
    EXPECT_EQ(buffer_->write, c.write) << c.reserve;
    EXPECT_EQ(buffer_->capacity, c.capacity) << c.reserve;
    // Whether compacted or grown, the 50 unread bytes keep their values.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), buffer_current(buffer_))) << c.reserve;
  }
}

TEST_F(BufferTest, ValuesGoInHostOrderAndPrefixesBigEndian) {
  ASSERT_EQ(Drel_BufferAddU16(buffer_, 0x1234), 1);
  ASSERT_EQ(Drel_BufferAddU32(buffer_, 0x11223344), 1);
  ASSERT_EQ(Drel_BufferAddU64(buffer_, 0x0102030405060708ULL), 1);
  ASSERT_EQ(Drel_BufferAddString16(buffer_, "abc", -1), 1);
  ASSERT_EQ(Drel_BufferAddString8(buffer_, "xyz", 2), 1);
  ASSERT_EQ(Drel_BufferAddString(buffer_, "q", -1), 1);
  // Numbers appear least significant byte first, which is host order on a little-endian machine,
  // while text prefixes are big-endian; a length of -1 takes the whole string, 2 takes "xy", and
  // the unprefixed "q" gets no terminator.
  EXPECT_EQ(Unread(), (Bytes{0x34, 0x12, 0x44, 0x33, 0x22, 0x11, 8, 7, 6, 5, 4, 3, 2, 1, 0x00, 0x03, 'a', 'b', 'c', 0x02,
                             'x', 'y', 'q'}));

  uint16_t u16 = 0;
  uint32_t u32 = 0;
  EXPECT_EQ(Drel_BufferGetU16(buffer_, &u16), 1);
  EXPECT_EQ(Drel_BufferGetU32(buffer_, &u32), 1);
  EXPECT_EQ(u16, 0x1234);
  EXPECT_EQ(u32, 0x11223344u);
}

TEST_F(BufferTest, TextLongerThanItsPrefixCanSayIsRefused) {
  const std::string text(256, 'x');
  // 256 characters need more than a one-byte prefix can hold, while an explicit 255 fits; the
  // 65,536-character text fails its two-byte prefix. Refused adds write nothing, leaving 1 + 255
  // bytes.
  EXPECT_EQ(Drel_BufferAddString8(buffer_, text.c_str(), -1), -1);
  EXPECT_EQ(Drel_BufferAddString8(buffer_, text.c_str(), 255), 1);
  const std::string longer(65536, 'y');
  EXPECT_EQ(Drel_BufferAddString16(buffer_, longer.c_str(), -1), -1);
  EXPECT_EQ(Drel_BufferUnreadDataLen(buffer_), 256);
}

TEST_F(BufferTest, TextReadsCutToTheCapacityAndConsumeTheWholeText) {
  ASSERT_EQ(Drel_BufferAddString8(buffer_, "abcdefghij", -1), 1);
  ASSERT_EQ(Drel_BufferAddU8(buffer_, 0x77), 1);
  char text[8];
  int32_t capacity = 4;
  // capacity includes the terminator: 4 gives three characters plus a zero and comes back as 3,
  // the characters copied; the read position still passes the whole 1 + 10 bytes, leaving 0x77
  // unread.
  ASSERT_EQ(Drel_BufferGetString8(buffer_, text, &capacity), 1);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(capacity, 3);
  EXPECT_EQ(Drel_BufferReadPosGet(buffer_), 11);

  // Without a destination the text is skipped.
  ASSERT_EQ(Drel_BufferAddString16(buffer_, "hello", -1), 1);
  // Consumes the 0x77, so the two-byte prefix is next.
  Drel_BufferSkip(buffer_, 1);
  capacity = 8;
  ASSERT_EQ(Drel_BufferGetString16(buffer_, nullptr, &capacity), 1);
  EXPECT_EQ(capacity, 8);
  EXPECT_EQ(Drel_BufferUnreadDataLen(buffer_), 0);
}

TEST_F(BufferTest, EmptyTextTouchesNeitherTextNorCount) {
  ASSERT_EQ(Drel_BufferAddString8(buffer_, "", -1), 1);
  char text[4] = {'z', 'z', 'z', '\0'};
  int32_t capacity = 4;
  ASSERT_EQ(Drel_BufferGetString8(buffer_, text, &capacity), 1);
  EXPECT_STREQ(text, "zzz");
  EXPECT_EQ(capacity, 4);
}

TEST_F(BufferTest, FailedReads) {
  char text[8];
  int32_t capacity = sizeof text;
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  EXPECT_EQ(Drel_BufferGetString8(buffer_, text, &capacity), -1) << "empty buffer";
  EXPECT_EQ(Drel_BufferGetU8(buffer_, &u8), -1);

  Put({0x00});
  EXPECT_EQ(Drel_BufferGetString16(buffer_, text, &capacity), -1) << "one byte of a two-byte prefix";
  EXPECT_EQ(Drel_BufferGetU16(buffer_, &u16), -1);
  EXPECT_EQ(Drel_BufferReadPosGet(buffer_), 0) << "a failed get moves nothing";
  // A missing capacity pointer fails, as does a missing destination for data or a byte, even with
  // a zero length.
  EXPECT_EQ(Drel_BufferGetString8(buffer_, text, nullptr), -1);
  EXPECT_EQ(Drel_BufferGetData(buffer_, nullptr, 0), -1);
  EXPECT_EQ(Drel_BufferGetData(buffer_, nullptr, 2), -1);
  EXPECT_EQ(Drel_BufferGetU8(buffer_, nullptr), -1);

  // A text that is not all there: its prefix stays consumed.
  Drel_BufferClean(buffer_);
  Put({0x05, 'a', 'b'});
  EXPECT_EQ(Drel_BufferGetString8(buffer_, text, &capacity), -1);
  EXPECT_EQ(Drel_BufferReadPosGet(buffer_), 1);
}

TEST_F(BufferTest, ReadPositionAndSkipStayWithinTheData) {
  Fill(10, 0);
  // The read position may be set anywhere from 0 to the write position 10; setting reports 1 or 0
  // rather than -1.
  EXPECT_EQ(Drel_BufferReadPosSet(buffer_, 10), 1);
  EXPECT_EQ(Drel_BufferReadPosSet(buffer_, 11), 0);
  EXPECT_EQ(Drel_BufferReadPosSet(buffer_, -1), 0);
  EXPECT_EQ(Drel_BufferReadPosSet(buffer_, 4), 1);
  // From position 4 only 6 bytes remain, so skipping 7 fails and skipping 6 reaches the end.
  EXPECT_EQ(Drel_BufferSkip(buffer_, 7), -1);
  EXPECT_EQ(Drel_BufferSkip(buffer_, 6), 1);
  EXPECT_EQ(Drel_BufferUnreadDataLen(buffer_), 0);
}

TEST_F(BufferTest, AppendingABufferLeavesTheSourceUnread) {
  Drel_Buffer* source = nullptr;
  ASSERT_EQ(Drel_BufferCreate(&source), 1);
  ASSERT_EQ(Drel_BufferAddData(source, "0123456789", 10), 1);
  ASSERT_EQ(Drel_BufferSkip(source, 4), 1);
  Put({'>'});
  // Copies the source's unread bytes, from its read position 4, without consuming them.
  EXPECT_EQ(Drel_BufferAddBuffer(buffer_, source), 1);
  EXPECT_EQ(Unread(), (Bytes{'>', '4', '5', '6', '7', '8', '9'}));
  EXPECT_EQ(Drel_BufferReadPosGet(source), 4);

  // Onto itself, across a growth.
  Fill(250, 0);
  const Bytes before = Unread();
  // 257 unread bytes sit in a 512-byte buffer; doubling them to 514 forces a growth during the
  // copy, and the copy still repeats the original bytes.
  EXPECT_EQ(Drel_BufferAddBuffer(buffer_, buffer_), 1);
  Bytes twice = before;
  twice.insert(twice.end(), before.begin(), before.end());
  EXPECT_EQ(Unread(), twice);
  Drel_BufferDestroy(&source);
}

TEST_F(BufferTest, CleanAndCompact) {
  Fill(20, 15);
  // Compaction moves the five unread bytes to the front; Clean then drops all data but keeps the
  // 256-byte capacity.
  EXPECT_EQ(Drel_BufferCompact(buffer_), 1);
  EXPECT_EQ(Drel_BufferReadPosGet(buffer_), 0);
  EXPECT_EQ(Unread(), (Bytes{15, 16, 17, 18, 19}));
  EXPECT_EQ(Drel_BufferClean(buffer_), 1);
  EXPECT_EQ(Drel_BufferUnreadDataLen(buffer_), 0);
  EXPECT_EQ(buffer_->capacity, 256);
}

// Every operation refuses a missing buffer and a record whose magic is not a buffer's.
TEST(Buffer, InvalidBuffersAreRefused) {
  Drel_Buffer dead;
  dead.magic = drel::kBufferDeadMagic;
  for (Drel_Buffer* b : {static_cast<Drel_Buffer*>(nullptr), &dead}) {
    uint8_t u8;
    int32_t capacity = 4;
    char text[4];
    EXPECT_EQ(Drel_BufferUnreadDataLen(b), -1);
    EXPECT_EQ(buffer_current(b), nullptr);
    EXPECT_EQ(Drel_BufferReadPosGet(b), -1);
    // ReadPosSet and AddData report failure as 0; the other calls report it as -1 or a null
    // pointer.
    EXPECT_EQ(Drel_BufferReadPosSet(b, 0), 0);
    EXPECT_EQ(Drel_BufferSkip(b, 0), -1);
    EXPECT_EQ(Drel_BufferClean(b), -1);
    EXPECT_EQ(Drel_BufferCompact(b), -1);
    EXPECT_EQ(Drel_BufferAdd(b, 1), nullptr);
    EXPECT_EQ(Drel_BufferAddData(b, "x", 1), 0);
    EXPECT_EQ(Drel_BufferAddU8(b, 1), -1);
    EXPECT_EQ(Drel_BufferAddString8(b, "x", 1), -1);
    EXPECT_EQ(Drel_BufferGetU8(b, &u8), -1);
    EXPECT_EQ(Drel_BufferGetString8(b, text, &capacity), -1);
    EXPECT_EQ(Drel_BufferDestroy(&b), -1);
  }
  Drel_Buffer** none = nullptr;
  EXPECT_EQ(Drel_BufferDestroy(none), -1);
  EXPECT_EQ(Drel_BufferCreate(nullptr), -1);
}

TEST_F(BufferTest, AddDataRefusesNothingToAdd) {
  // A null source, and a length of zero or below, all return 0 and write nothing.
  EXPECT_EQ(Drel_BufferAddData(buffer_, nullptr, 3), 0);
  EXPECT_EQ(Drel_BufferAddData(buffer_, "abc", 0), 0);
  EXPECT_EQ(Drel_BufferAddData(buffer_, "abc", -1), 0);
  EXPECT_EQ(Drel_BufferUnreadDataLen(buffer_), 0);
}
