/*
 * Tests the GUID and UUID text conversions: braced text parsing with CLSIDFromString and
 * IIDFromString, formatting with StringFromGUID2, and random UUIDs from UuidCreate. One round trip
 * checks the in-memory byte order of a parsed GUID and that formatting gives the same text back.
 * Malformed texts are fed to both parsers, since each reports failure with its own code. The UUID
 * test swaps in a fixed random source through plat::SetUuidRandomSource, so the version and
 * variant bits show in the output, and then restores the system source.
 */
#include <win32/text/utf.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

constexpr const char16_t* kSample = u"{50585450-0001-0000-0000-102030405060}";

TEST(GuidText, BracedTextHasTheHomeByteLayoutBothWays) {
  GUID guid{};
  ASSERT_EQ(CLSIDFromString(kSample, &guid), S_OK);
  // The first three GUID fields are stored as little-endian integers, so their bytes appear
  // reversed against the text, while the last eight bytes keep the order of the text.
  const std::uint8_t expected[16] = {0x50, 0x54, 0x58, 0x50, 0x01, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  EXPECT_EQ(std::memcmp(&guid, expected, 16), 0);

  WCHAR text[39];
  // The buffer needs 38 units of text plus a terminator, and the call counts the terminator in its
  // result.
  ASSERT_EQ(StringFromGUID2(guid, text, 39), 39);
  EXPECT_EQ(std::u16string(text), kSample);
  EXPECT_EQ(StringFromGUID2(guid, text, 38), 0);  // no room for the terminator

  // Lower-case digits parse to the same value; the text always comes back upper case.
  IID iid{};
  ASSERT_EQ(IIDFromString(u"{1ac14e77-02e7-4e5d-b744-2eb1ae5198b7}", &iid), S_OK);
  StringFromGUID2(iid, text, 39);
  EXPECT_EQ(std::u16string(text), u"{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}");
}

TEST(GuidText, MalformedTextsAreRefusedWithEachCallsOwnCode) {
  const char16_t* bad[] = {
      u"50585450-0001-0000-0000-102030405060",    // no braces
      u"{50585450-0001-0000-0000-10203040506}",   // one digit short
      u"{50585450-0001-0000-0000-1020304050600}",  // one digit long
      u"{5058545G-0001-0000-0000-102030405060}",  // not hexadecimal
      u"{50585450+0001-0000-0000-102030405060}",  // separator
      u"{505854500-001-0000-0000-102030405060}",  // hyphen out of place
      u"{50585450-0001-0000-0000-102030405060} ",  // trailing text
      u"",
  };
  for (const char16_t* text : bad) {
    GUID guid{};
    // Each failing text is printed as UTF-8 so the failing case can be identified.
    EXPECT_EQ(CLSIDFromString(text, &guid), CO_E_CLASSSTRING) << plat::Utf16ToUtf8(text);
    // IIDFromString refuses the same texts with E_INVALIDARG, not CO_E_CLASSSTRING.
    EXPECT_EQ(IIDFromString(text, &guid), E_INVALIDARG);
  }
  GUID guid{};
  guid.Data1 = 5;
  // A null text is accepted and gives GUID_NULL; the nonzero Data1 set just above shows that the
  // output was overwritten.
  EXPECT_EQ(CLSIDFromString(nullptr, &guid), S_OK);
  EXPECT_EQ(guid, GUID_NULL);
  EXPECT_EQ(CLSIDFromString(kSample, nullptr), E_INVALIDARG);
}

TEST(Uuid, RandomUuidCarriesVersionFourAndTheStandardVariant) {
  // With every random byte set to 0xFF, only the fixed version and variant bits differ from 'f' in
  // the text: '4' starts the third group and 'b' starts the fourth.
  plat::SetUuidRandomSource([](std::span<std::uint8_t> out) { std::memset(out.data(), 0xFF, out.size()); });
  UUID uuid{};
  ASSERT_EQ(UuidCreate(&uuid), RPC_S_OK);
  // Passing nullptr returns UuidCreate to the system source, which the second half of the test
  // relies on.
  plat::SetUuidRandomSource(nullptr);

  RPC_WSTR text = nullptr;
  ASSERT_EQ(UuidToStringW(&uuid, &text), RPC_S_OK);
  EXPECT_EQ(std::u16string(text), u"ffffffff-ffff-4fff-bfff-ffffffffffff");
  RpcStringFreeW(&text);
  // RpcStringFreeW also clears the caller's pointer.
  EXPECT_EQ(text, nullptr);

  // The system source gives a fresh value each time.
  UUID first{};
  UUID second{};
  UuidCreate(&first);
  UuidCreate(&second);
  EXPECT_NE(first, second);
  // The version sits in the top four bits of Data3.
  EXPECT_EQ(first.Data3 >> 12, 4);
}

}  // namespace
