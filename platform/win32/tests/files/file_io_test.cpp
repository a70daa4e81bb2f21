/*
 * Tests reading, writing, seeking, sizing, appending, overlapped offsets, access checks and file
 * times on handles to one file. FileIoTest rewrites that file as the ten digits "0123456789"
 * before each test, so every expected result can be traced from those digits. Its Read and Write
 * helpers record a failed call as a test failure and still return or check what was transferred.
 */
#include <functional>

#include "files/file_fixture.h"

namespace {

using filetest::FileTest;

constexpr std::u16string_view kIoFile = u"C:\\Data\\io.bin";

class FileIoTest : public FileTest {
 protected:
  // Runs before each test, so changes made by one test never reach the next.
  void SetUp() override { Put(kIoFile, "0123456789"); }

  // Asks for count bytes, then shrinks the string to what was read. A read at the end therefore
  // yields "" rather than count zero bytes.
  static std::string Read(HANDLE file, DWORD count) {
    std::string data(count, '\0');
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, data.data(), count, &read, nullptr));
    data.resize(read);
    return data;
  }
  // Also expects the full length to be written, so a short write fails the test.
  static void Write(HANDLE file, std::string_view data) {
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
    EXPECT_EQ(written, data.size());
  }
};

TEST_F(FileIoTest, ReadsAndWritesMoveTheFilePointer) {
  const auto file = Open(kIoFile, GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(Read(file.get(), 4), "0123");
  // After reading 4 bytes the pointer is at 4, so "ab" overwrites "45" and leaves the pointer at
  // 6.
  Write(file.get(), "ab");
  // Asks for 100, but only four bytes remain.
  EXPECT_EQ(Read(file.get(), 100), "6789");
  EXPECT_EQ(Read(file.get(), 100), "");  // at the end: success with nothing
  EXPECT_EQ(Content(kIoFile), "0123ab6789");
}

TEST_F(FileIoTest, SetFilePointerMovesFromEachOrigin) {
  const auto file = Open(kIoFile, GENERIC_READ);
  ASSERT_EQ(SetFilePointer(file.get(), 4, nullptr, FILE_BEGIN), 4u);
  // Each row moves from position 4 on the ten-byte file. For example, -3 from FILE_END gives 7,
  // while -11 from FILE_END would be -1 and is refused.
  const struct {
    LONG distance;
    DWORD method;
    DWORD expected;  // INVALID_SET_FILE_POINTER: refused, pointer unchanged at 4
    DWORD error;
  } cases[] = {
      {0, FILE_CURRENT, 4, ERROR_SUCCESS},
      {2, FILE_CURRENT, 6, ERROR_SUCCESS},
      {-3, FILE_END, 7, ERROR_SUCCESS},
      {5, FILE_END, 15, ERROR_SUCCESS},  // past the end is allowed
      {-1, FILE_BEGIN, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK},
      {-11, FILE_END, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK},
      {0, 3, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.distance << " from " << c.method);
    // Resets to 4 before each row, so results do not depend on the previous row.
    ASSERT_EQ(SetFilePointer(file.get(), 4, nullptr, FILE_BEGIN), 4u);
    EXPECT_EQ(SetFilePointer(file.get(), c.distance, nullptr, c.method), c.expected);
    EXPECT_EQ(GetLastError(), c.error);
  }

  LONG high = 1;  // 4 GiB + 2, beyond what 32 bits hold
  // The low 32 bits come back as the result and the high part is written back: 1 * 2^32 + 2.
  EXPECT_EQ(SetFilePointer(file.get(), 2, &high, FILE_BEGIN), 2u);
  EXPECT_EQ(high, 1);
  LARGE_INTEGER position{};
  LARGE_INTEGER back{};
  back.QuadPart = -2;
  // Moving back 2 from 4 GiB + 2 gives exactly 0x100000000, proving the pointer kept all 64 bits.
  EXPECT_TRUE(SetFilePointerEx(file.get(), back, &position, FILE_CURRENT));
  EXPECT_EQ(position.QuadPart, 0x100000000LL);
}

TEST_F(FileIoTest, SizeAndEndOfFile) {
  const auto file = Open(kIoFile, GENERIC_READ | GENERIC_WRITE);
  // Starts nonzero, so the check below proves GetFileSize wrote 0 into it.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(file.get(), &high), 10u);
  EXPECT_EQ(high, 0u);
  // SetEndOfFile cuts at the pointer: at 3 the file becomes "012".
  SetFilePointer(file.get(), 3, nullptr, FILE_BEGIN);
  EXPECT_TRUE(SetEndOfFile(file.get()));
  LARGE_INTEGER size{};
  EXPECT_TRUE(GetFileSizeEx(file.get(), &size));
  EXPECT_EQ(size.QuadPart, 3);
  SetFilePointer(file.get(), 6, nullptr, FILE_BEGIN);
  EXPECT_TRUE(SetEndOfFile(file.get()));  // grows with zeros
  EXPECT_TRUE(FlushFileBuffers(file.get()));
  // Bytes 3 to 5 are the zeros from growth. The old "345" were dropped by the earlier cut.
  EXPECT_EQ(Content(kIoFile), std::string("012\0\0\0", 6));
}

TEST_F(FileIoTest, AppendOnlyHandleWritesAtTheEnd) {
  const auto file = Open(kIoFile, FILE_APPEND_DATA, FILE_SHARE_READ);
  // Moving to the start does not change where an append-only handle writes.
  SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
  Write(file.get(), "AB");
  Write(file.get(), "CD");
  // Both writes land after the ten digits, in order.
  EXPECT_EQ(Content(kIoFile), "0123456789ABCD");
}

TEST_F(FileIoTest, OverlappedNamesTheOffsetAndTheFilePointerFollows) {
  const auto file = Open(kIoFile, GENERIC_READ | GENERIC_WRITE);
  OVERLAPPED at{};
  // The offset names byte 6 for this read, independent of the file pointer.
  at.Offset = 6;
  char data[2] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(file.get(), data, 2, &read, &at));
  EXPECT_EQ(std::string(data, read), "67");
  // InternalHigh holds the bytes transferred.
  EXPECT_EQ(at.InternalHigh, 2u);
  // The file pointer follows the overlapped read to 8, so a plain read continues with "89".
  EXPECT_EQ(Read(file.get(), 2), "89");
  at.Offset = 1;
  // No count pointer here; the write goes to offset 1 given in the OVERLAPPED.
  ASSERT_TRUE(WriteFile(file.get(), "x", 1, nullptr, &at));
  EXPECT_EQ(Content(kIoFile), "0x23456789");
}

TEST_F(FileIoTest, CallsNeedTheRightsOfTheHandle) {
  // Reader and writer share read and write with each other so both can stay open. The attributes
  // handle asks for no data access, so it conflicts with neither.
  const auto reader = Open(kIoFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  const auto writer = Open(kIoFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  const auto attributes = Open(kIoFile, FILE_READ_ATTRIBUTES);
  char byte = 'x';
  DWORD count = 0;
  FILETIME time{};
  const struct {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"write through a reader", [&] { return WriteFile(reader.get(), &byte, 1, &count, nullptr); },
       ERROR_ACCESS_DENIED},
      {"read through a writer", [&] { return ReadFile(writer.get(), &byte, 1, &count, nullptr); }, ERROR_ACCESS_DENIED},
      {"truncate through a reader", [&] { return SetEndOfFile(reader.get()); }, ERROR_ACCESS_DENIED},
      {"flush a reader", [&] { return FlushFileBuffers(reader.get()); }, ERROR_ACCESS_DENIED},
      {"set times through a reader", [&] { return SetFileTime(reader.get(), nullptr, nullptr, &time); },
       ERROR_ACCESS_DENIED},
      {"read without a count", [&] { return ReadFile(reader.get(), &byte, 1, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"read a closed handle", [&] { return ReadFile(reinterpret_cast<HANDLE>(4000), &byte, 1, &count, nullptr); },
       ERROR_INVALID_HANDLE},
      {"read attributes only", [&] { return ReadFile(attributes.get(), &byte, 1, &count, nullptr); },
       ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each call must fail with the error of its row.
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A handle with only FILE_READ_ATTRIBUTES may still read times.
  EXPECT_TRUE(GetFileTime(attributes.get(), nullptr, nullptr, &time));
  // The made-up value 4000, refused above, gives FILE_TYPE_UNKNOWN here.
  EXPECT_EQ(GetFileType(reinterpret_cast<HANDLE>(4000)), FILE_TYPE_UNKNOWN);
}

TEST_F(FileIoTest, FileTimesRoundTripAndShowInTheAttributes) {
  const auto file = Open(kIoFile, GENERIC_READ | GENERIC_WRITE);
  const FILETIME written{0x12345670, 0x01D9F000};  // a time in 2023, in 100 ns steps
  const FILETIME accessed{0x89ABCDE0, 0x01D9F000};
  // The creation time is passed as null and left alone.
  ASSERT_TRUE(SetFileTime(file.get(), nullptr, &accessed, &written));
  FILETIME lastWrite{};
  FILETIME lastAccess{};
  ASSERT_TRUE(GetFileTime(file.get(), nullptr, &lastAccess, &lastWrite));
  EXPECT_EQ(lastWrite.dwLowDateTime, written.dwLowDateTime);
  EXPECT_EQ(lastWrite.dwHighDateTime, written.dwHighDateTime);
  EXPECT_EQ(lastAccess.dwLowDateTime, accessed.dwLowDateTime);

  // A null time, or one of zero, leaves it alone.
  const FILETIME zero{};
  // A zero write time leaves the stored one as it was. The path-based read below confirms this
  // without using the handle.
  ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &zero));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(kIoFile.data(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
  // Still the ten bytes from SetUp, with only the archive attribute.
  EXPECT_EQ(data.nFileSizeLow, 10u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
}

}  // namespace
