/*
 * Tests Fennrock::CSHA1 against the standard SHA-1 test messages and against OpenSSL's SHA-1, with
 * input fed in pieces of many sizes. It then checks the report formats and HashFile on files
 * written under the machine root. A digest is read with Final and then GetHash, and Reset must let
 * the same object hash a second message. The file cases cover sizes near the 64-byte block and
 * near 8000, a missing or null path, a file that ends before its stated size, and a sparse file
 * past 2 GiB.
 */
#include "shared/crypto/sha1.h"

#include "shared/tests/byte_text.h"
#include "shared/tests/crypto/sparse_file.h"

#include <ptxtest/machine_test.h>
#include <win32/files/path.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using ptxtest::Bytes;
using ptxtest::ToHex;

Bytes OpenSslSha1(const Bytes& data) {
  Bytes digest(20);
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr), 1);
  return digest;
}

// Closes the message with Final before copying out the 20 digest bytes.
Bytes Digest(Fennrock::CSHA1& sha) {
  sha.Final();
  Bytes digest(20);
  sha.GetHash(digest.data());
  return digest;
}

// Feeds the message in pieces of `piece` bytes.
Bytes Sha1InPieces(const Bytes& message, std::size_t piece) {
  Fennrock::CSHA1 sha;
  for (std::size_t k = 0; k < message.size(); k += piece) {
    // The last piece is cut to what remains; for example, 100 bytes in pieces of 17 gives five
    // pieces of 17 and one of 15.
    sha.Update(message.data() + k, static_cast<UINT32>(std::min(piece, message.size() - k)));
  }
  return Digest(sha);
}

Bytes Pattern(std::size_t n) {
  Bytes data(n);
  // Adding the high byte of k makes each 256-byte stretch differ from the one before it.
  for (std::size_t k = 0; k < n; ++k) data[k] = static_cast<std::uint8_t>(k * 7 + (k >> 8));
  return data;
}

// `start` is copied in first because ReportHash appends to what the buffer already holds, as the
// "sha1=" case shows.
std::u16string Report(Fennrock::CSHA1& sha, int type, std::u16string start = u"") {
  WCHAR text[128] = {};
  std::copy(start.begin(), start.end(), text);
  sha.ReportHash(text, ARRAYSIZE(text), type);
  return text;
}

TEST(Sha1, FipsMessagesInPiecesOfAnySize) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  for (const auto& c : cases) {
    const Bytes message = ptxtest::AsBytes(c.message);
    // Pieces of 1 and 3 bytes, pieces on either side of the 64-byte block, one larger piece, and
    // one piece holding the whole message.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                              std::size_t{4096}, message.size() + 1}) {
      SCOPED_TRACE(c.message.substr(0, 8) + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(ToHex(Sha1InPieces(message, piece)), c.digest);
    }
  }
}

TEST(Sha1, AgreesWithOpenSslAroundEveryPaddingBoundary) {
  // Lengths 0 to 200 cross 55/56 and 119/120, where the length field no longer fits in the final
  // block, as well as the block edges 64, 128 and 192.
  for (std::size_t n = 0; n <= 200; ++n) {
    const Bytes message = Pattern(n);
    EXPECT_EQ(Sha1InPieces(message, 17), OpenSslSha1(message)) << n << " bytes";
  }
}

TEST(Sha1, ResetStartsAnotherMessage) {
  Fennrock::CSHA1 sha;
  const Bytes first = Pattern(100);
  sha.Update(first.data(), 100);
  sha.Final();
  // Reset after Final drops the first message's state, so the digest below is that of "abc" alone.
  sha.Reset();
  const Bytes abc = ptxtest::AsBytes("abc");
  sha.Update(abc.data(), 3);
  EXPECT_EQ(ToHex(Digest(sha)), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, ReportForms) {
  Fennrock::CSHA1 sha;
  // The digest of "46655" begins with the bytes 0x0A and 0xFF.
  const Bytes message = ptxtest::AsBytes("46655");
  sha.Update(message.data(), 5);
  const Bytes digest = Digest(sha);
  ASSERT_EQ(ToHex(digest), "0aff40b212264c992b08a0a369bb47fa466147e0");

  // Type 0 gives upper-case hex, two digits per byte.
  EXPECT_EQ(Report(sha, 0), u"0AFF40B212264C992B08A0A369BB47FA466147E0");
  std::u16string decimal;
  for (std::uint8_t b : digest) decimal += plat::MultiByteToWide(std::to_string(b));
  // Type 1 gives each byte in decimal with no padding or separator, so 0x0A then 0xFF begin
  // "10255".
  EXPECT_EQ(Report(sha, 1), decimal);
  EXPECT_EQ(decimal.substr(0, 5), u"10255");
  EXPECT_EQ(Report(sha, 0, u"sha1="), u"sha1=0AFF40B212264C992B08A0A369BB47FA466147E0") << "appended";
  // An unknown type overwrites the buffer with the error text and does not append to it; the
  // "sha1=" prefix is gone.
  EXPECT_EQ(Report(sha, 2, u"sha1="), u"Error: Unknown report type!");
  EXPECT_EQ(Report(sha, -1), u"Error: Unknown report type!");

  WCHAR small[9] = {};
  sha.ReportHash(small, ARRAYSIZE(small), 0);
  // Nine characters hold eight digits and the terminator, so only the first four bytes appear.
  EXPECT_EQ(std::u16string(small), u"0AFF40B2") << "bounded by the buffer";
  // A null buffer is accepted with no result to check.
  sha.ReportHash(nullptr, 40, 0);
}

class Sha1File : public ptxtest::MachineTest {
 protected:
  // Writes a file below the machine root and returns its Windows path.
  std::u16string Put(const Bytes& data) {
    // The host file is lower case while the returned Windows path is not, so the path lookup must
    // match names regardless of case.
    std::filesystem::create_directories(HostPath("C/data"));
    std::ofstream(HostPath("C/data/file.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return u"C:\\Data\\File.bin";
  }
};

TEST_F(Sha1File, HashesWholeFilesOfEverySize) {
  // Sizes on either side of 55/56 and 64, plus sizes around 8000 and its multiples.
  for (std::size_t n : {0, 1, 55, 56, 63, 64, 65, 7999, 8000, 8001, 16000, 24001}) {
    SCOPED_TRACE(n);
    const Bytes data = Pattern(n);
    const std::u16string path = Put(data);
    Fennrock::CSHA1 sha;
    ASSERT_TRUE(sha.HashFile(path.c_str()));
    EXPECT_EQ(Digest(sha), OpenSslSha1(data));
  }
}

TEST_F(Sha1File, MissingFileOrPathFails) {
  Fennrock::CSHA1 sha;
  EXPECT_FALSE(sha.HashFile(u"C:\\Data\\missing.bin"));
  // HashFile leaves the open's error in GetLastError; a null path gives ERROR_INVALID_PARAMETER.
  EXPECT_TRUE(GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) << GetLastError();
  EXPECT_FALSE(sha.HashFile(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Sha1File, FileShorterThanItsSizeFails) {
  // A kernel attribute file says 4096 bytes and holds a few: the read ends early.
  std::filesystem::path attribute;
  // Uses whichever candidate on this host reports exactly 4096 bytes; a file of any other size
  // would not show the short read.
  for (const char* candidate : {"/sys/kernel/uevent_seqnum", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    std::error_code error;
    if (std::filesystem::file_size(candidate, error) == 4096) {
      attribute = candidate;
      break;
    }
  }
  if (attribute.empty()) GTEST_SKIP() << "no kernel attribute file to read";
  // Named by its host path (a link below the machine root may not lead out of it).
  Fennrock::CSHA1 sha;
  // The short read must fail with ERROR_HANDLE_EOF and not hash the bytes it did get.
  EXPECT_FALSE(sha.HashFile(plat::WindowsPathOf(attribute).c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
}

TEST_F(Sha1File, FilesOf2GiBAndMoreHashWhole) {
  // 2 GiB of zeros, then one byte; its digest as OpenSSL gives it.
  const cryptotest::SparseFile file(HostPath("C"), ULONGLONG{1} << 31, "\x5a");
  Fennrock::CSHA1 sha;
  ASSERT_TRUE(sha.HashFile(file.WindowsPath().c_str()));
  EXPECT_EQ(ToHex(Digest(sha)), "bde39fcb9ee431d3952bb071acf0de3056b310ef");
}

}  // namespace
