/*
 * Tests a register of mapped file regions. SetUp initialises the register and writes a 70,050-byte
 * file whose byte at offset i is i % 251, so any mapped byte can be checked against its place in
 * the file. Each test maps through Map, which also passes the call site, and unmaps by the address
 * it got back. TearDown clears the register after every test.
 */
#include <fcntl.h>
#include <unistd.h>

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "reputation/sdk/base/drel_mmap.h"

namespace {

class MappedRegions : public ptxtest::MachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Drel_MmapTrackInit(), 1);
    path_ = (root() / "regions.bin").string();
    std::ofstream out(path_, std::ios::binary);
    // The pattern repeats every 251 bytes. For example, offset 70000 holds 70000 - 278 * 251 =
    // 222.
    for (int i = 0; i < 70050; ++i) out.put(static_cast<char>(i % 251));
  }
  void TearDown() override { Drel_MmapTrackCleanup(); }

  const void* Map(int* slot, std::int64_t offset, std::uint64_t size) {
    return Drel_MmapFileRegion(slot, path_.c_str(), offset, size, __FILE__, "test", __LINE__);
  }

  std::string path_;
};

}  // namespace

TEST_F(MappedRegions, RegionStartsAtTheOffset) {
  // The region runs from 70000 to 70050, which is exactly the end of the file, and its offset is
  // not a multiple of any page size. Byte 0 must therefore be 222 and byte 49 must be 70049 % 251
  // = 20.
  const auto* bytes = static_cast<const unsigned char*>(Map(nullptr, 70000, 50));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[0], 70000 % 251);
  EXPECT_EQ(bytes[49], 70049 % 251);
  Drel_MunmapFileRegion(bytes, __FILE__, "test", __LINE__);
}

TEST_F(MappedRegions, RegionBeyondTheFileFails) {
  // 70000 + 100 runs 50 bytes past the file's 70,050. A negative offset, an empty path, a null
  // path and a path to no file fail the same way.
  EXPECT_EQ(Map(nullptr, 70000, 100), nullptr);
  EXPECT_EQ(Map(nullptr, -1, 10), nullptr);
  EXPECT_EQ(Drel_MmapFileRegion(nullptr, "", 0, 10, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(Drel_MmapFileRegion(nullptr, nullptr, 0, 10, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(Drel_MmapFileRegion(nullptr, (root() / "missing").c_str(), 0, 10, nullptr, nullptr, 0), nullptr);
}

// A slot holding -1 receives the descriptor the register opened and the caller closes it;
// a slot holding a descriptor lends it.
TEST_F(MappedRegions, DescriptorSlots) {
  int slot = -1;
  const void* first = Map(&slot, 10, 10);
  ASSERT_NE(first, nullptr);
  // The slot started at -1 and now holds the descriptor the first call opened. The second call
  // borrows it instead of opening the file again.
  ASSERT_GE(slot, 0);
  const void* second = Map(&slot, 5000, 10);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(static_cast<const unsigned char*>(second)[0], 5000 % 251);
  Drel_MunmapFileRegion(first, nullptr, nullptr, 0);
  Drel_MunmapFileRegion(second, nullptr, nullptr, 0);
  // F_GETFD returns the descriptor flags only for an open descriptor. The result shows that
  // unmapping both regions left the slot's descriptor open, with close-on-exec set, so the test
  // closes it itself.
  EXPECT_EQ(fcntl(slot, F_GETFD), FD_CLOEXEC) << "the caller's descriptor stays open";
  close(slot);
}

TEST_F(MappedRegions, UnknownAddressesChangeNothing) {
  const auto* bytes = static_cast<const unsigned char*>(Map(nullptr, 0, 16));
  ASSERT_NE(bytes, nullptr);
  // bytes + 1 lies inside the region but is not an address the register returned, so neither call
  // unmaps anything, and byte 15 (value 15) can still be read.
  Drel_MunmapFileRegion(bytes + 1, nullptr, nullptr, 0);
  Drel_MunmapFileRegion(nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(bytes[15], 15) << "still mapped";
  Drel_MunmapFileRegion(bytes, nullptr, nullptr, 0);
}

TEST_F(MappedRegions, NothingIsMappedOutsideTheRegistersLife) {
  // Cleanup before mapping leaves the register uninitialised, so the map is refused. TearDown then
  // runs cleanup a second time.
  Drel_MmapTrackCleanup();
  EXPECT_EQ(Map(nullptr, 0, 16), nullptr);
}
