/*
 * Checks the winnowing fingerprints of a text document against a slow reference written here. The
 * reference cuts the text to lowercase letters and digits, hashes each 80-character shingle with
 * OpenSSL's MD5, and keeps the smallest fingerprint of each block of 121 start positions. Winnow()
 * runs a document through creation, fingerprinting and slot reads, and the parameterized cases
 * pick text lengths around the block edges. Further tests cover the normalization, the stderr
 * messages of zero-byte and descriptor scratch failures, and calls on a document never
 * fingerprinted.
 */
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/crypto/winnow.h"
#include "reputation/sdk/tests/sample_data.h"

namespace {

using sdktest::Alphanumeric;

// The same two sizes go to winnow_fingerprint and to the oracle, so the case lengths below (80 +
// 121, 80 + 122, ...) are built from them.
constexpr std::uint32_t kWindow = 121;
constexpr std::uint32_t kShingle = 80;

struct WinnowPair {
  std::uint64_t fingerprint;
  std::uint64_t legend;
  bool operator==(const WinnowPair&) const = default;
};

// gtest prints a pair through this overload in failure messages, as fingerprint/legend in hex.
void PrintTo(const WinnowPair& pair, std::ostream* out) { *out << std::hex << pair.fingerprint << "/" << pair.legend; }

// The oracle: OpenSSL's MD5 of the characters, split as the document splits it.
WinnowPair OracleHash(const std::string& characters) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(characters.data(), characters.size(), digest, &size, EVP_md5(), nullptr);
  // The 16-byte digest is read as two little-endian 64-bit words: bytes 0-7 are the fingerprint
  // and bytes 8-15 the legend.
  return {drel::LoadLe64(digest), drel::LoadLe64(digest + 8)};
}

// A plain winnowing: the smallest hash of each run of `kWindow` shingle positions (the first
// on ties), the last run possibly shorter; a text shorter than a shingle is hashed whole.
std::vector<WinnowPair> OracleWinnow(const std::string& text) {
  std::string normal;
  for (unsigned char c : text)
    if (std::isalnum(c)) normal += static_cast<char>(std::tolower(c));
  // Fewer than 80 kept characters give one hash of the whole normalized text, even when that text
  // is empty.
  if (normal.size() < kShingle) return {OracleHash(normal)};
  // positions leaves out the last possible start: 81 kept characters give 1 position, and exactly
  // 80 give 0 and so an empty list.
  const std::size_t positions = normal.size() - kShingle;
  std::vector<WinnowPair> out;
  // Blocks start at 0, 121, 242 and so on; with 80 + 122 kept characters positions is 122, so the
  // second block holds start 121 alone and the list has two entries.
  for (std::size_t start = 0; start < positions; start += kWindow) {
    WinnowPair smallest = OracleHash(normal.substr(start, kShingle));
    for (std::size_t i = start + 1; i < std::min(start + kWindow, positions); ++i) {
      const WinnowPair pair = OracleHash(normal.substr(i, kShingle));
      // Strict less-than keeps the earliest position when fingerprints tie; legends are never
      // compared.
      if (pair.fingerprint < smallest.fingerprint) smallest = pair;
    }
    out.push_back(smallest);
  }
  return out;
}

struct WinnowDocDeleter {
  // Lets unique_ptr release a document through the library's destroy call on every exit path of a
  // test.
  void operator()(winnow_document* document) const { winnow_document_destroy(document); }
};
using WinnowDoc = std::unique_ptr<winnow_document, WinnowDocDeleter>;

// The document's list: its slots up to the first fingerprint of 0.
std::vector<WinnowPair> Winnow(const std::string& text) {
  WinnowDoc document(winnow_document_from_text(text.data(), text.size()));
  EXPECT_NE(document, nullptr);
  // A failed creation is reported and yields an empty list, so the caller's comparisons fail
  // without dereferencing null.
  if (!document) return {};
  EXPECT_EQ(winnow_fingerprint(document.get(), kWindow, kShingle, winnow_md5_hash), 0);
  // The slot count is the kept length over the window plus two: 202 kept characters give 202 / 121
  // + 2 = 3 slots, room for two fingerprints and the zero that ends the loop below.
  EXPECT_EQ(winnow_slot_count(document.get()), winnow_document_length(document.get()) / kWindow + 2);
  std::vector<WinnowPair> out;
  for (std::uint32_t slot = 0; winnow_fingerprint_at(document.get(), slot) != 0; ++slot)
    out.push_back({winnow_fingerprint_at(document.get(), slot), winnow_legend_at(document.get(), slot)});
  return out;
}

struct WinnowCase {
  const char* name;
  std::string text;
  std::size_t fingerprints;
};

void PrintTo(const WinnowCase& c, std::ostream* out) { *out << c.name; }

class WinnowEdges : public ::testing::TestWithParam<WinnowCase> {};

TEST_P(WinnowEdges, ListMatchesAPlainWinnowingOverOpenSslMd5) {
  const WinnowCase& c = GetParam();
  const std::vector<WinnowPair> list = Winnow(c.text);
  EXPECT_EQ(list.size(), c.fingerprints);
  // The oracle is consulted only when fingerprints are expected; cases expecting none check just
  // the count.
  if (c.fingerprints > 0) {
    EXPECT_EQ(list, OracleWinnow(c.text));
  }
}

// Each length sits at a block edge: 80 + 121 kept characters make 121 positions, one full block;
// 80 + 121 * 7 + 50 make 897 positions, with blocks starting at 0 through 847, eight in all. Bytes
// above 0x7F fail std::isalnum in the default C locale and drop out.
INSTANTIATE_TEST_SUITE_P(
    Lengths, WinnowEdges,
    ::testing::Values(WinnowCase{"SeventyCharactersFiftyKeptHashWhole",
                                 Alphanumeric(50).substr(0, 25) + " ,.;-!?\n\t()[]{}<>/\\|" +
                                     Alphanumeric(50).substr(25),
                                 1},
                      WinnowCase{"ExactlyOneShingleGivesNone", Alphanumeric(80), 0},
                      WinnowCase{"OneMoreThanAShingleGivesOne", Alphanumeric(81), 1},
                      WinnowCase{"OneFullBlockThenAnEmptyOne", Alphanumeric(80 + 121), 1},
                      WinnowCase{"OneFullBlockAndOnePosition", Alphanumeric(80 + 122), 2},
                      WinnowCase{"ManyBlocks", Alphanumeric(80 + 121 * 7 + 50, 11), 8},
                      WinnowCase{"HighBytesAreDropped", "caf\xc3\xa9 \xff\x80 " + Alphanumeric(100, 3), 1}));

TEST(Winnow, SeventyCharactersWithFiftyLettersKeepFifty) {
  const std::string text = Alphanumeric(50) + std::string(20, ' ');
  WinnowDoc document(winnow_document_from_text(text.data(), text.size()));
  ASSERT_NE(document, nullptr);
  // Size counts every input byte; length counts only the 50 characters kept after normalization.
  EXPECT_EQ(winnow_document_size(document.get()), 70u);
  EXPECT_EQ(winnow_document_length(document.get()), 50u);
}

TEST(Winnow, CaseSpacingAndPunctuationDoNotChangeTheFingerprints) {
  const std::string text = "The Quick Brown Fox, jumps over the lazy dog; 1234567890 times. " + Alphanumeric(400, 5);
  std::string upper;
  std::string spaced;
  // upper changes only case, and spaced inserts line breaks, dots and spaces after each space; the
  // normalization removes all of these, so all three lists must be equal.
  for (char c : text) {
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    spaced += c;
    if (c == ' ') spaced += "\r\n ...  ";
  }
  const auto list = Winnow(text);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(Winnow(upper), list);
  EXPECT_EQ(Winnow(spaced), list);
}

TEST(Winnow, ScratchOfZeroBytesFailsWithItsMessage) {
  ::testing::internal::CaptureStderr();
  // Descriptor -1 with zero bytes is refused with a message on stderr.
  EXPECT_EQ(fp_mmap(-1, 0), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Requested 0-byte map\n");
  ::testing::internal::CaptureStderr();
  // An empty text asks for a zero-byte scratch, so creation fails and prints both messages in
  // order.
  EXPECT_EQ(winnow_document_from_text("", 0), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Requested 0-byte map\nFailure allocating scratch (Invalid argument?)\n");
}

TEST(Winnow, DescriptorScratchIsRefused) {
  ::testing::internal::CaptureStderr();
  // A real descriptor (0) is refused: the map fails with error 22, and creating a document on that
  // descriptor fails the same way.
  EXPECT_EQ(fp_mmap(0, 16), nullptr);
  EXPECT_EQ(winnow_document_create(0, "text", 4), nullptr);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("Failed to to mmap 16 bytes: error 22\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Failure allocating scratch (Invalid argument?)\n"), std::string::npos) << printed;
  // Unmapping null returns 1.
  EXPECT_EQ(fp_munmap(nullptr), 1);
}

TEST(Winnow, HeapScratchIsZeroedAndTheDocumentGoesWhole) {
  void* scratch = fp_mmap(-1, 64);
  ASSERT_NE(scratch, nullptr);
  // Descriptor -1 gives zero-filled heap memory, which is released with std::free rather than
  // fp_munmap.
  EXPECT_EQ(std::string(static_cast<const char*>(scratch), 64), std::string(64, '\0'));
  std::free(scratch);
  // Destroying null is accepted.
  winnow_document_destroy(nullptr);
  WinnowDoc unfingerprinted(winnow_document_from_text("abc", 3));
  // Before fingerprinting there are no slots, so slot 0 reads as 0.
  EXPECT_EQ(winnow_fingerprint_at(unfingerprinted.get(), 0), 0u) << "no slots before fingerprinting";
  // A window of 0 makes fingerprinting fail with -1.
  EXPECT_EQ(winnow_fingerprint(unfingerprinted.get(), 0, kShingle, winnow_md5_hash), -1) << "no window";
}

}  // namespace
