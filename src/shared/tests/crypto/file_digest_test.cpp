/*
 * Tests the file MD5 helpers against an in-memory MD5 of the same bytes. GetFileMd5Hex gives
 * upper-case text, GetFileMd5 copies raw bytes into a caller's buffer, and CPTXUtil::GetFileMd5
 * must agree with it. Files are written through their host path below the machine root and read
 * back through Windows paths. The cases cover sizes around 4096 bytes, a short output buffer,
 * files that cannot be opened, and a sparse file past 4 GiB.
 */
#include "shared/crypto/file_digest.h"

#include "shared/util/format_string.h"
#include "shared/crypto/md5_digest.h"
#include "shared/util/ptx_util.h"
#include "shared/tests/crypto/sparse_file.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>
#include <win32/files/path.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class FileDigest : public ptxtest::MachineTest {
 protected:
  static std::u16string Write(const std::u16string& path, const std::string& bytes) {
    // Maps the Windows path to its place on the host so that the standard library can create the
    // folders and write the file.
    const auto host = plat::HostPathOf(path).value();
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
    return path;
  }

  static std::u16string Hex(const Fennrock::Md5Digest& digest) {
    std::u16string text;
    // Two upper-case hex digits per byte, the same form GetFileMd5Hex returns.
    for (const BYTE b : digest) text += Fennrock::FormatString(u"%02X", b);
    return text;
  }
  static std::u16string Hex(const std::string& bytes) {
    Fennrock::Md5Digest digest{};
    EXPECT_TRUE(Fennrock::ComputeMd5(bytes.data(), bytes.size(), digest));
    return Hex(digest);
  }
};

TEST_F(FileDigest, DigestOfTheWholeContent) {
  std::string pattern(3 * 4096 + 17, '\0');
  // 3 * 4096 + 17 bytes is three full 4096-byte runs and a 17-byte remainder; each byte is i * 7 +
  // 3 cut to 8 bits.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 + 3);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"one byte", "a"},
      {"exactly one block", std::string(4096, 'x')},
      {"several blocks and a part", pattern},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string path = Write(u"C:\\Data\\file.bin", c.bytes);
    EXPECT_EQ(GetFileMd5Hex(path.c_str()), Hex(c.bytes));
    Fennrock::Md5Digest digest{};
    EXPECT_TRUE(GetFileMd5(path.c_str(), digest.data(), 16));
    EXPECT_EQ(Hex(digest), Hex(c.bytes));
    Fennrock::Md5Digest util{};
    // The CPTXUtil form must produce exactly the same 16 bytes as the free function.
    EXPECT_TRUE(CPTXUtil::GetFileMd5(path.c_str(), util.data(), 16));
    EXPECT_EQ(util, digest);
  }
  // The published MD5 of empty input, checked as a constant so the test does not rest only on
  // ComputeMd5.
  EXPECT_EQ(GetFileMd5Hex(Write(u"C:\\Data\\empty", "").c_str()), u"D41D8CD98F00B204E9800998ECF8427E");
}

TEST_F(FileDigest, ASmallBufferGetsTheDigestsFirstBytes) {
  const std::u16string path = Write(u"C:\\Data\\empty", "");
  std::array<BYTE, 6> buffer{};
  buffer.fill(0xEE);
  // Only 4 of the 16 digest bytes are copied, and the last two bytes keep their 0xEE fill, so the
  // size argument bounds the write.
  EXPECT_TRUE(GetFileMd5(path.c_str(), buffer.data(), 4));
  EXPECT_EQ(buffer, (std::array<BYTE, 6>{0xD4, 0x1D, 0x8C, 0xD9, 0xEE, 0xEE}));
}

TEST_F(FileDigest, AFileThatCannotBeOpenedHasNoDigest) {
  const std::u16string locked = Write(u"C:\\Data\\locked.bin", "content");
  // With share mode 0 the file stays held exclusively, so the helper's own open of it fails.
  const ptxtest::UniqueHandle holder(
      CreateFileW(locked.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder);
  // The cases are a missing file, a folder, and the exclusively held file.
  for (const char16_t* path : {u"C:\\Data\\missing.bin", u"C:\\Data", locked.c_str()}) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(path)));
    std::array<BYTE, 16> buffer{};
    buffer.fill(0xEE);
    EXPECT_FALSE(GetFileMd5(path, buffer.data(), 16));
    // On failure the buffer is left as it was and the hex form is empty.
    EXPECT_EQ(buffer[0], 0xEE) << "nothing copied";
    EXPECT_EQ(GetFileMd5Hex(path), u"");
  }
}

// 4 GiB of zeros and "tail!": its real digest, not 16 zero bytes.
TEST_F(FileDigest, AFileOfFourGigabytesOrMoreIsHashedToo) {
  // 2^32 bytes of zeros followed by "tail!", written sparse so the disk holds almost nothing; the
  // length needs more than 32 bits.
  const cryptotest::SparseFile file(HostPath("C"), std::uint64_t{1} << 32, "tail!");
  EXPECT_EQ(GetFileMd5Hex(file.WindowsPath().c_str()), u"A37EF9312D1792BED4281939772AD827");
}

}  // namespace
