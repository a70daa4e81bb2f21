/*
 * Tests the signature block checks: _check_sigblock_buffer on bytes in memory, and _check_sigblock
 * on a descriptor, a stream or a path. Blocks come from SigBlockBytes, which lays out a 20-byte
 * header followed by 1044-byte entries, so a valid block of n entries measures 20 + 1044n bytes.
 * The tests expect that size back for a valid block, 0 where no block starts, and -1 for a block
 * that is invalid or not yet complete. The fixture opens a logged handle at info level, so cases
 * can compare the exact error and info messages. Where a sanitizer run time is linked in, an
 * allocation hook lets one test bound the largest allocation.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "reputation/sdk/database/sq_sigblock.h"
#include "reputation/sdk/tests/database/sigblock_bytes.h"
#include "reputation/sdk/tests/sample_data.h"
#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"

// Present in the sanitizer run time: every allocation is reported to the hook.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace {

using sdktest::Bytes;
using sdktest::SigBlockBytes;
using sdktest::SigBlockShape;

// The largest allocation size the hook has seen since WatchAllocations last reset it. It is atomic
// because the hook runs on whichever thread allocates.
std::atomic<std::size_t> largestAllocation{0};

// Raises the maximum by compare-exchange: a failed exchange reloads seen, and the loop ends once
// size is no longer above it or the store succeeds.
void NoteAllocation(const volatile void*, std::size_t size) {
  std::size_t seen = largestAllocation.load();
  while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
  }
}

void NoteFree(const volatile void*) {}

// Whether allocations can be watched here (they can under the sanitizers).
bool WatchAllocations() {
  // Installed once per process, and only when the weak symbol resolved to a linked run time and
  // the call returned nonzero.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                __sanitizer_install_malloc_and_free_hooks(NoteAllocation, NoteFree) != 0;
  // Reset on every call, so each test measures only the allocations made after it asked.
  largestAllocation = 0;
  return installed;
}

class SigBlockTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    CreateLoggedHandle();
    ASSERT_EQ(SQ_LogLevelSet(handle_, SQ_LOG_INFO, 0x10), SQ_OK);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::int64_t CheckBuffer(const Bytes& bytes, std::int64_t length) {
    // Drains earlier records, so messages taken afterwards come from this check alone.
    sdktest::RecordedLog::Take();
    return _check_sigblock_buffer(handle_, bytes.data(), length);
  }

  std::string WriteFile(const Bytes& bytes) {
    std::filesystem::create_directories(folder_);
    const std::string path = (folder_ / "db.bin").string();
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  // Keyed by process id, so separate test processes use separate folders; TearDown removes the
  // folder.
  const std::filesystem::path folder_ =
      std::filesystem::temp_directory_path() / ("sigblock-" + std::to_string(getpid()));
};

// Error-level messages recorded since the last take, in order.
std::vector<std::string> Errors() { return sdktest::TakeMessages(SQ_LOG_ERROR); }

TEST_F(SigBlockTest, BufferFormTellsValidIncompleteInvalidAndAbsentBlocks) {
  const Bytes twoEntries = SigBlockBytes({.entries = 2});
  // Two entries: 20 + 2 × 1044 = 2108.
  ASSERT_EQ(twoEntries.size(), 2108u);
  const struct {
    const char* name;
    Bytes bytes;
    std::int64_t length;  // -1: all of them
    std::int64_t result;
  } cases[] = {
      {"valid block in a larger buffer", sdktest::Join({twoEntries, Bytes(5000 - 2108, 1)}), -1, 2108},
      {"block larger than what arrived", twoEntries, 2000, -1},
      {"second entry without its tag", SigBlockBytes({.entries = 2, .badEntry = 1}), -1, -1},
      {"no start tag", Bytes(100, 'x'), -1, 0},
      {"block without entries", SigBlockBytes({.entries = 0}), -1, 20},
      {"size below the header", SigBlockBytes({.entries = 1, .size = 19}), -1, -1},
      {"entries reaching past the block", SigBlockBytes({.entries = 2, .count = 3}), -1, -1},
      {"entry count near 2^32", SigBlockBytes({.entries = 2, .count = 0xFFFFFFFF}), -1, -1},
      {"block claiming 4 GiB", SigBlockBytes({.entries = 1, .size = 0xFFFFFFFF}), -1, -1},
      // Fewer than 20 bytes: wait while they may still begin a block.
      {"nothing yet", Bytes{}, 0, -1},
      {"part of the tag", Bytes{'S', 'q', 'S'}, -1, -1},
      {"tag and part of the header", sdktest::Join({twoEntries}), 19, -1},
      {"two bytes that are no tag", Bytes{'S', 'x'}, -1, 0},
      {"19 bytes of data", Bytes(19, '4'), -1, 0},
  };
  for (const auto& c : cases) {
    // A length of -1 in a case means the whole buffer.
    const std::int64_t length = c.length < 0 ? static_cast<std::int64_t>(c.bytes.size()) : c.length;
    EXPECT_EQ(CheckBuffer(c.bytes, length), c.result) << c.name;
  }
}

TEST_F(SigBlockTest, EachBadEntryIsTracedOnce) {
  Bytes block = SigBlockBytes({.entries = 3, .badEntry = 1});
  EXPECT_EQ(CheckBuffer(block, static_cast<std::int64_t>(block.size())), -1);
  EXPECT_EQ(Errors(), std::vector<std::string>{"Invalid signature entry"});
  // Offset 20 is the first entry's tag. With two bad entries there are two messages, one per
  // entry.
  block[20] = 'X';  // the first one too
  EXPECT_EQ(CheckBuffer(block, static_cast<std::int64_t>(block.size())), -1);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Invalid signature entry", "Invalid signature entry"}));
}

TEST_F(SigBlockTest, ValidBlockTracesItsCheck) {
  const Bytes block = SigBlockBytes({.entries = 1});
  // One entry: 20 + 1044 = 1064.
  EXPECT_EQ(CheckBuffer(block, static_cast<std::int64_t>(block.size())), 1064);
  EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_INFO),
            (std::vector<std::string>{"Checking buffer for signature block",
                                      "Signature block found, performing quick sanity check", "Signature block is valid"}));
  // Forty zero bytes exceed a header's length but carry no tag, so the answer is 0, not a wait for
  // more.
  EXPECT_EQ(CheckBuffer(Bytes(40, 0), 40), 0);
  EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_INFO),
            (std::vector<std::string>{"Checking buffer for signature block", "No signature block found"}));
}

TEST_F(SigBlockTest, StreamDescriptorAndPathFormsReadTheBlockAndKeepTheirPlace) {
  const Bytes block = SigBlockBytes({.entries = 2});
  const Bytes data(300, 'D');
  // The file holds 100 bytes of 'J', the 2108-byte block starting at offset 100, then 300 bytes of
  // data.
  const std::string path = WriteFile(sdktest::Join({Bytes(100, 'J'), block, data}));

  // The stream from its position: it stays there.
  std::unique_ptr<FILE, int (*)(FILE*)> stream(std::fopen(path.c_str(), "rb"), std::fclose);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(std::fseek(stream.get(), 100, SEEK_SET), 0);
  std::unique_ptr<unsigned char[]> copy;
  // The stream, placed at 100, starts right at the block; the copy receives exactly its bytes.
  EXPECT_EQ(_check_sigblock(handle_, nullptr, stream.get(), nullptr, nullptr, 0, &copy), 2108);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Bytes(copy.get(), copy.get() + 2108), block);
  // The check puts the stream back where it found it.
  EXPECT_EQ(std::ftell(stream.get()), 100);

  // The descriptor from its position plus the offset: it stays where it was.
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(lseek(descriptor, 40, SEEK_SET), 40);
  copy.reset();
  // The descriptor sits at 40, and the offset of 60 reaches 100, where the block starts.
  EXPECT_EQ(_check_sigblock(handle_, &descriptor, nullptr, nullptr, nullptr, 60, &copy), 2108);
  EXPECT_EQ(Bytes(copy.get(), copy.get() + 2108), block);
  EXPECT_EQ(lseek(descriptor, 0, SEEK_CUR), 40);
  // Offset 0 from position 40 lands among the 'J' bytes.
  EXPECT_EQ(_check_sigblock(handle_, &descriptor, nullptr, nullptr, nullptr, 0, nullptr), 0) << "no tag at 40";
  close(descriptor);

  // The path from the file's start plus the offset.
  copy.reset();
  // For a path the offset counts from the file's start, so 100 finds the block.
  EXPECT_EQ(_check_sigblock(handle_, nullptr, nullptr, path.c_str(), nullptr, 100, &copy), 2108);
  EXPECT_EQ(Bytes(copy.get(), copy.get() + 2108), block);
  EXPECT_EQ(_check_sigblock(handle_, nullptr, nullptr, path.c_str(), nullptr, 0, nullptr), 0);
}

TEST_F(SigBlockTest, FileClaimingFourGibibytesIsRefusedWithoutReadingIt) {
  // The header claims 0xFFFFFFFF bytes, while the file holds only 1064.
  const std::string path = WriteFile(SigBlockBytes({.entries = 1, .size = 0xFFFFFFFF}));
  const bool watched = WatchAllocations();
  sdktest::RecordedLog::Take();
  std::unique_ptr<unsigned char[]> copy;
  // Refused before loading: no copy is handed back and no loading message is traced.
  EXPECT_EQ(_check_sigblock(handle_, nullptr, nullptr, path.c_str(), nullptr, 0, &copy), -1);
  EXPECT_EQ(copy, nullptr);
  const auto info = sdktest::TakeMessages(SQ_LOG_INFO);
  EXPECT_EQ(std::count(info.begin(), info.end(), "Loading signature block for validation"), 0);
  std::unique_ptr<FILE, int (*)(FILE*)> stream(std::fopen(path.c_str(), "rb"), std::fclose);
  EXPECT_EQ(_check_sigblock(handle_, nullptr, stream.get(), nullptr, nullptr, 0, &copy), -1);
  // Checked only when the hooks are installed; staying below 1 MiB shows nothing near the claimed
  // size was allocated.
  if (watched) {
    EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20) << "no block-sized allocation";
  }
  sdktest::RecordedLog::Take();
  // The same header in the buffer form.
  const Bytes header = SigBlockBytes({.entries = 1, .size = 0xFFFFFFFF});
  // The buffer form reports the same header as larger than the bytes present.
  EXPECT_EQ(CheckBuffer(header, static_cast<std::int64_t>(header.size())), -1);
  EXPECT_EQ(Errors(), std::vector<std::string>{"Signature block size > total size"});
}

TEST_F(SigBlockTest, UnreadableSourcesAreErrorsAndShortOnesHoldNoBlock) {
  const std::string missing = (folder_ / "missing.bin").string();
  // A missing file traces the open failure, then the general file error.
  EXPECT_EQ(_check_sigblock(handle_, nullptr, nullptr, missing.c_str(), nullptr, 0, nullptr), -1);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Failed to open file " + missing, "Error getting file"}));
  // With no descriptor, stream or path, the check fails with both messages.
  EXPECT_EQ(_check_sigblock(handle_, nullptr, nullptr, nullptr, nullptr, 0, nullptr), -1);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"No filename or filepointer given", "Error getting file"}));

  const std::string shortFile = WriteFile({'S', 'q', 'S', 'B', 1, 2});
  // Six bytes start with the tag but are shorter than a header, so this is no block rather than an
  // error.
  EXPECT_EQ(_check_sigblock(handle_, nullptr, nullptr, shortFile.c_str(), nullptr, 0, nullptr), 0);
  std::unique_ptr<FILE, int (*)(FILE*)> stream(std::fopen(shortFile.c_str(), "rb"), std::fclose);
  EXPECT_EQ(_check_sigblock(handle_, nullptr, stream.get(), nullptr, nullptr, 0, nullptr), 0);
  // The short read leaves the stream at its start.
  EXPECT_EQ(std::ftell(stream.get()), 0);
  // A block that is cut off in the file.
  const Bytes block = SigBlockBytes({.entries = 2});
  // 1500 of the 2108 bytes: the header is whole, but it claims more than the file holds.
  const std::string cut = WriteFile(Bytes(block.begin(), block.begin() + 1500));
  EXPECT_EQ(_check_sigblock(handle_, nullptr, nullptr, cut.c_str(), nullptr, 0, nullptr), -1);
  EXPECT_EQ(Errors(), std::vector<std::string>{"Signature block size > total size"});
}

}  // namespace
