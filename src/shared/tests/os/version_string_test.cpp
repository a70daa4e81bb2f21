/*
 * Checks that three readers of a file's version strings agree and stop at the end of the
 * FileVersion node: FileVersionInfo, CModuleVersion and the logging helper ReadFileVersion. The
 * node is given as text, as text without its terminator, or as raw bytes. Each case writes a fresh
 * resource in which that node comes last. A second test queries a built block directly with
 * differing case, a missing key and an empty block.
 */
#include "shared/logging/etw_record.h"
#include "shared/os/file_version_info.h"
#include "shared/os/module_version.h"
#include "shared/os/version_string.h"

#include "shared/tests/os/version_resource_fixture.h"

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace res = plat::resources;

constexpr char16_t kFile[] = u"C:\\Programs\\tool.dll";

// Lays each UTF-16 unit out low byte first, with no terminator, to build a text node that lacks
// its zero.
std::vector<BYTE> TextBytes(std::u16string_view text) {
  std::vector<BYTE> bytes;
  for (const char16_t c : text) bytes.insert(bytes.end(), {static_cast<BYTE>(c), static_cast<BYTE>(c >> 8)});
  return bytes;
}

using VersionStrings = ptxtest::MachineTest;

TEST_F(VersionStrings, EveryReaderStopsWhereTheValuesNodeEnds) {
  // The value is the last of the resource, so a reader that counts a binary value's
  // bytes as characters, or looks for a zero that is not there, reads past the block
  // (which the sanitizer build sees).
  std::vector<BYTE> letters;
  // 4000 bytes read two to a character make the 2000 units of `pairs`.
  for (int i = 0; i < 4000; ++i) letters.push_back(static_cast<BYTE>('A' + i % 26));
  std::u16string pairs;
  // Joins bytes little-endian: the first pair 'A', 'B' gives the unit 0x4241.
  for (std::size_t i = 0; i + 1 < letters.size(); i += 2)
    pairs += static_cast<char16_t>(letters[i] | letters[i + 1] << 8);
  // An odd trailing byte is dropped: '1',0 then ',',0 then a lone '2' gives "1,". A zero unit ends
  // the text: '7' then 0 gives "7".
  const struct {
    const char* what;
    res::VersionNode node;
    std::u16string expected;
  } cases[] = {
      {"text", res::VersionNode::Text(u"FileVersion", u"1,2,3,4"), u"1,2,3,4"},
      {"text without its zero", res::VersionNode{u"FileVersion", true, TextBytes(u"1,2,3,4"), {}}, u"1,2,3,4"},
      {"bytes, two to a character", res::VersionNode::Binary(u"FileVersion", letters), pairs},
      {"an odd number of bytes", res::VersionNode::Binary(u"FileVersion", {'1', 0, ',', 0, '2'}), u"1,"},
      {"bytes with a zero inside", res::VersionNode::Binary(u"FileVersion", {'7', 0, 0, 0, '8', 0}), u"7"},
      {"no bytes", res::VersionNode::Binary(u"FileVersion", {}), u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto company = res::VersionNode::Text(u"CompanyName", u"Halvex");
    // CompanyName precedes the tested node, so its check shows that earlier keys are still found
    // whatever the last node holds.
    ptxtest::WriteVersionBytes(kFile, ptxtest::VersionWithStrings({company, c.node}));
    Fennrock::FileVersionInfo info;
    ASSERT_TRUE(info.Load(kFile));
    EXPECT_EQ(info.GetStringValue(u"FileVersion"), c.expected);
    EXPECT_EQ(info.GetStringValue(u"CompanyName"), u"Halvex");
    CModuleVersion module;
    ASSERT_TRUE(module.Load(kFile));
    EXPECT_EQ(module.GetString(u"FileVersion"), c.expected);
    // The logging reader returns a dotted form, so it is compared with DottedFileVersion of the
    // expected string.
    EXPECT_EQ(ETWLogging::ReadFileVersion(kFile), ETWLogging::DottedFileVersion(c.expected));
  }
}

TEST(VersionString, AValueOutsideTheBlockOrWithoutItsNodeIsNotRead) {
  const std::vector<BYTE> block =
      ptxtest::VersionWithStrings({res::VersionNode::Text(u"ProductName", u"Firewall")});
  EXPECT_EQ(Fennrock::QueryVersionString(block, u"\\StringFileInfo\\040904b0\\ProductName"), u"Firewall");
  EXPECT_EQ(Fennrock::QueryVersionString(block, u"\\StringFileInfo\\040904b0\\productname"), u"Firewall")
      << "keys compare without case";
  EXPECT_EQ(Fennrock::QueryVersionString(block, u"\\StringFileInfo\\040904b0\\Missing"), std::nullopt);
  // An empty block yields no value at all, not an empty string.
  EXPECT_EQ(Fennrock::QueryVersionString({}, u"\\StringFileInfo\\040904b0\\ProductName"), std::nullopt);
}

}  // namespace
