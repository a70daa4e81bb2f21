/*
 * Tests a registry key wrapper that stores every value as a REG_BINARY blob 32 bytes longer than
 * its plaintext, with the real type kept in the blob's header. The fixture creates the log key
 * under HKLM. It reads values back raw through the Win32 API and deciphers them with
 * DecipherRegistryValue, so tests compare what the wrapper wrote with the type and plaintext
 * inside. The tests cover typed round trips, UTF-8 storage of text, truncation at terminators,
 * conversion of value names, refusal of any changed byte, the type reported on each outcome and
 * the byte-size rules of QueryValue.
 */
#include "shared/registry/obfuscated_reg_key.h"
#include "shared/registry/registry_value.h"
#include "shared/registry/registry_value_blob.h"

#include "shared/tests/byte_text.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/registry.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Fennrock::CObfuscatedRegKey;
using ptxtest::Bytes;

constexpr char16_t kLogKey[] = u"SOFTWARE\\Halvex\\Logging";
constexpr char16_t kGreeting[] = u"Grüße €";
const Bytes kGreetingUtf8 = ptxtest::AsBytes(std::string_view("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", 11));

// When deciphering fails, plain keeps the blob's size, zero-filled, and plainType stays REG_NONE.
struct Stored {
  DWORD type = REG_NONE;  // the registry's type
  Bytes blob;
  DWORD plainType = REG_NONE;  // from the blob's header
  Bytes plain;
};

class ObfuscatedRegKey : public ptxtest::MachineTest {
 protected:
  // Creates or opens the key. A failure is reported but does not stop the test.
  ObfuscatedRegKey() { EXPECT_EQ(key_.Create(HKEY_LOCAL_MACHINE, kLogKey), ERROR_SUCCESS); }

  // A value as it rests in the registry, and the plaintext of its blob.
  Stored Raw(LPCWSTR name) {
    Stored stored;
    // 1024 bytes bounds the values these tests store. The vector is cut to the size the registry
    // returns.
    stored.blob.resize(1024);
    DWORD size = static_cast<DWORD>(stored.blob.size());
    EXPECT_EQ(RegQueryValueExW(key_.GetHandle(), name, nullptr, &stored.type, stored.blob.data(), &size), 0);
    stored.blob.resize(size);
    // The blob's size is used as the output capacity; on success, length comes back as the
    // plaintext's size.
    stored.plain.resize(size);
    DWORD length = size;
    if (DecipherRegistryValue(stored.blob.data(), size, &stored.plainType, stored.plain.data(), &length) == 0) {
      stored.plain.resize(length);
    }
    return stored;
  }
  // Writes past the wrapper, to plant damaged, short or plain values.
  void PutRaw(LPCWSTR name, DWORD type, const Bytes& data) {
    ASSERT_EQ(RegSetValueExW(key_.GetHandle(), name, 0, type, data.data(), static_cast<DWORD>(data.size())), 0);
  }

  CObfuscatedRegKey key_;
};

// Counts are UTF-16 units, so a counted terminator appears as a trailing zero in the result.
std::u16string UnitsText(const WCHAR* text, ULONG count) { return std::u16string(text, count); }

TEST_F(ObfuscatedRegKey, TypedValuesRoundTripAsBinaryBlobs) {
  const GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  const Bytes binary = {0, 0xFF, 7};
  ASSERT_EQ(key_.SetDWORDValue(u"Dword", 0xA1B2C3D4), 0);
  ASSERT_EQ(key_.SetQWORDValue(u"Qword", 0x0102030405060708), 0);
  ASSERT_EQ(key_.SetBinaryValue(u"Binary", binary.data(), 3), 0);
  ASSERT_EQ(key_.SetGUIDValue(u"Guid", guid), 0);
  ASSERT_EQ(key_.SetStringValue(u"Text", u"abc"), 0);
  ASSERT_EQ(key_.SetStringValue(u"Expand", u"%TEMP%", REG_EXPAND_SZ), 0);
  ASSERT_EQ(key_.SetMultiStringValue(u"List", u"one\0two\0"), 0);

  // Numbers are stored little-endian, and a GUID as its braced text plus terminator under REG_SZ.
  // REG_SZ and REG_MULTI_SZ keep one byte per character with every zero, while REG_EXPAND_SZ keeps
  // UTF-16: 7 units, 14 bytes.
  const struct {
    LPCWSTR name;
    DWORD type;
    Bytes plain;  // the plaintext in the blob
  } stored[] = {
      {u"Dword", REG_DWORD, {0xD4, 0xC3, 0xB2, 0xA1}},
      {u"Qword", REG_QWORD, {8, 7, 6, 5, 4, 3, 2, 1}},
      {u"Binary", REG_BINARY, binary},
      {u"Guid", REG_SZ, ptxtest::AsBytes(std::string_view("{12345678-9ABC-DEF0-0102-030405060708}", 39))},
      {u"Text", REG_SZ, ptxtest::AsBytes(std::string_view("abc", 4))},
      {u"Expand", REG_EXPAND_SZ, ptxtest::Utf16Bytes(std::u16string_view(u"%TEMP%", 7))},
      {u"List", REG_MULTI_SZ, ptxtest::AsBytes(std::string_view("one\0two\0", 9))},
  };
  for (const auto& s : stored) {
    SCOPED_TRACE(plat::Utf16ToUtf8(s.name));
    const Stored raw = Raw(s.name);
    // The registry always sees REG_BINARY, and the blob is the plaintext plus 32: 36 bytes for the
    // DWORD.
    EXPECT_EQ(raw.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(raw.blob.size(), 32 + s.plain.size());
    EXPECT_EQ(raw.plainType, s.type);
    EXPECT_EQ(raw.plain, s.plain);
  }

  DWORD dword = 0;
  ULONGLONG qword = 0;
  Bytes binaryOut(8);
  ULONG binarySize = 8;
  GUID guidOut{};
  std::u16string text;
  WCHAR buffer[32];
  ULONG chars = 32;
  EXPECT_EQ(key_.QueryDWORDValue(u"Dword", dword), 0);
  EXPECT_EQ(dword, 0xA1B2C3D4u);
  EXPECT_EQ(key_.QueryQWORDValue(u"Qword", qword), 0);
  EXPECT_EQ(qword, 0x0102030405060708u);
  EXPECT_EQ(key_.QueryBinaryValue(u"Binary", binaryOut.data(), &binarySize), 0);
  EXPECT_EQ(Bytes(binaryOut.begin(), binaryOut.begin() + binarySize), binary);
  EXPECT_EQ(key_.QueryGUIDValue(u"Guid", guidOut), 0);
  EXPECT_EQ(std::memcmp(&guidOut, &guid, sizeof guid), 0);
  EXPECT_EQ(key_.QueryStringValue(u"Text", buffer, &chars), 0);
  EXPECT_EQ(UnitsText(buffer, chars), std::u16string(u"abc", 4)) << "4 characters with the terminator";
  EXPECT_EQ(key_.QueryStringValueToString(u"Expand", text), 0);
  EXPECT_EQ(text, u"%TEMP%");
  // chars is in-out and the string query set it to 4, so it is reset to the buffer's capacity.
  chars = 32;
  EXPECT_EQ(key_.QueryMultiStringValue(u"List", buffer, &chars), 0);
  EXPECT_EQ(UnitsText(buffer, chars), std::u16string(u"one\0two\0", 9));
  EXPECT_EQ(key_.QueryDWORDValue(u"Qword", dword), ERROR_MORE_DATA) << "the header's type and size count";
  // A DWORD asked for as a string is refused on its header type rather than converted.
  EXPECT_EQ(key_.QueryStringValue(u"Dword", buffer, &chars), ERROR_INVALID_DATA);
}

TEST_F(ObfuscatedRegKey, TextsRestInUtf8WhereTheValueHelperKeepsAnsi) {
  ASSERT_EQ(key_.SetStringValue(u"Greeting", kGreeting), 0);
  // SetStringValue stores UTF-8: the 11 bytes of the greeting plus a terminator.
  Bytes utf8 = kGreetingUtf8;
  utf8.push_back(0);
  EXPECT_EQ(Raw(u"Greeting").plain, utf8);
  std::u16string text;
  ASSERT_EQ(key_.QueryStringValueToString(u"Greeting", text), 0);
  EXPECT_EQ(text, kGreeting);

  // The same layout from the value helper: ASCII reads the same, other text does not.
  const DWORD flags = kRegValueEnciphered;
  // The value helper with the enciphered flag writes the same blob layout. 8 bytes is "abc" and
  // its terminator in UTF-16.
  ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kLogKey, u"Ascii", REG_SZ, u"abc", 8, flags), 0u);
  // sizeof counts the whole char16_t array, terminator included: 16 bytes.
  ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kLogKey, u"Ansi", REG_SZ, kGreeting, sizeof kGreeting, flags), 0u);
  ASSERT_EQ(key_.SetStringValue(u"Text", u"abc"), 0);
  EXPECT_EQ(Raw(u"Ascii").plain, Raw(u"Text").plain);
  EXPECT_EQ(Raw(u"Ascii").plain, ptxtest::AsBytes(std::string_view("abc", 4)));
  // For this greeting the helper's plaintext differs from the wrapper's UTF-8, and reading it
  // through the wrapper does not give the greeting back.
  EXPECT_NE(Raw(u"Ansi").plain, Raw(u"Greeting").plain);
  ASSERT_EQ(key_.QueryStringValueToString(u"Ascii", text), 0);
  EXPECT_EQ(text, u"abc");
  ASSERT_EQ(key_.QueryStringValueToString(u"Ansi", text), 0);
  EXPECT_NE(text, kGreeting);

  WCHAR buffer[16] = {};
  DWORD size = sizeof buffer;
  // The other direction fails too: the helper does not turn the wrapper's UTF-8 back into the
  // greeting. Only the ASCII value agreed.
  ASSERT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kLogKey, u"Greeting", nullptr, buffer, &size, flags), 0u);
  EXPECT_NE(std::u16string(buffer), kGreeting);
}

TEST_F(ObfuscatedRegKey, TextEndsAtItsTerminatorOrAtTheSizeGiven) {
  // 6 bytes cover three UTF-16 units, so "abc" is stored, as UTF-8 with a terminator added.
  ASSERT_EQ(key_.SetValue(u"Cut", REG_SZ, u"abcdef", 6), 0);
  // 10 bytes reach past the inner zero, but the text still ends at the first terminator and only
  // "ab" is kept.
  ASSERT_EQ(key_.SetValue(u"Whole", REG_SZ, u"ab\0cd", 10), 0);
  EXPECT_EQ(Raw(u"Cut").plain, ptxtest::AsBytes(std::string_view("abc", 4)));
  EXPECT_EQ(Raw(u"Whole").plain, ptxtest::AsBytes(std::string_view("ab", 3)));
}

TEST_F(ObfuscatedRegKey, ValueNamesGoThroughTheAnsiCodePage) {
  // Names are converted to the ANSI code page before use, so case-insensitive matching works as
  // the registry does it for 1252 letters.
  ASSERT_EQ(key_.SetDWORDValue(u"Caf\u00E9", 1), 0);
  ASSERT_EQ(key_.SetDWORDValue(u"\u03A9", 2), 0);
  DWORD value = 0;
  EXPECT_EQ(key_.QueryDWORDValue(u"CAF\u00C9", value), 0) << "a 1252 name keeps its case-insensitive identity";
  EXPECT_EQ(value, 1u);
  // Omega and Sigma are both "?" in Windows-1252: one value.
  EXPECT_EQ(key_.QueryDWORDValue(u"\u03A3", value), 0);
  EXPECT_EQ(value, 2u);
}

TEST_F(ObfuscatedRegKey, AnyChangedByteOfTheBlobIsInvalidData) {
  ASSERT_EQ(key_.SetDWORDValue(u"Enable", 1), 0);
  const Bytes blob = Raw(u"Enable").blob;
  // Flips the top bit of each blob byte in turn, header included, and every read must then fail:
  // for this DWORD that is 36 positions.
  for (std::size_t k = 0; k < blob.size(); ++k) {
    Bytes damaged = blob;
    damaged[k] ^= 0x80;
    PutRaw(u"Enable", REG_BINARY, damaged);
    DWORD value = 7;
    DWORD type = 0;
    ULONG size = 4;
    EXPECT_EQ(key_.QueryDWORDValue(u"Enable", value), ERROR_INVALID_DATA) << "byte " << k;
    EXPECT_EQ(key_.QueryValue(u"Enable", &type, nullptr, nullptr), ERROR_INVALID_DATA);
    // Even on failure the type is the one the registry holds, not one taken from the damaged
    // header.
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(key_.QueryValue(u"Enable", nullptr, &value, &size), ERROR_INVALID_DATA);
  }
}

TEST_F(ObfuscatedRegKey, TypeReportedForEveryOutcome) {
  ASSERT_EQ(key_.SetStringValue(u"Text", u"abc"), 0);
  // A REG_DWORD written directly is no blob. 31 bytes is one short of the 32 every blob adds, so
  // neither can be deciphered.
  PutRaw(u"Plain", REG_DWORD, {1, 0, 0, 0});
  PutRaw(u"Short", REG_BINARY, Bytes(31, 0));
  const struct {
    LPCWSTR name;
    LONG result;
    DWORD type;
  } cases[] = {
      {u"Text", ERROR_SUCCESS, REG_SZ},
      {u"Plain", ERROR_INVALID_DATA, REG_DWORD},
      {u"Short", ERROR_INVALID_DATA, REG_BINARY},
      {u"Missing", ERROR_FILE_NOT_FOUND, REG_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.name));
    // 99 is never a result, so each case proves QueryValue wrote the type: the header's on
    // success, the registry's on invalid data, REG_NONE when missing.
    DWORD type = 99;
    EXPECT_EQ(key_.QueryValue(c.name, &type, nullptr, nullptr), c.result);
    EXPECT_EQ(type, c.type);
  }
  ULONG size = 0;
  // Asking for neither type, data nor size is refused. So is setting from a null pointer with a
  // size, or with a size of zero.
  EXPECT_EQ(key_.QueryValue(u"Text", nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key_.SetValue(u"Text", REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key_.SetValue(u"Text", REG_BINARY, &size, 0), ERROR_INVALID_PARAMETER);
}

TEST_F(ObfuscatedRegKey, SizeProtocolInBytes) {
  ASSERT_EQ(key_.SetStringValue(u"Text", u"abc"), 0);
  ASSERT_EQ(key_.SetMultiStringValue(u"List", u"ab\0c\0"), 0);
  const Bytes binary = {1, 2, 3, 4, 5};
  ASSERT_EQ(key_.SetBinaryValue(u"Binary", binary.data(), 5), 0);
  // Sizes are bytes of the UTF-16 result: "abc" and terminator is 8, "ab\0c\0" and the final zero
  // is 12. A small buffer gets ERROR_MORE_DATA with the needed size. A list buffer is zeroed then,
  // while a binary buffer is left as it was.
  const struct {
    const char* what;
    LPCWSTR name;
    bool buffer;
    ULONG capacity;
    LONG result;
    ULONG size;
    Bytes content;  // the buffer's first bytes afterwards
  } cases[] = {
      {"text, size only", u"Text", false, 0, 0, 8, {}},
      {"text, too small", u"Text", true, 7, ERROR_MORE_DATA, 8, {}},
      {"text, exact", u"Text", true, 8, 0, 8, ptxtest::Utf16Bytes(std::u16string_view(u"abc", 4))},
      {"list, size only", u"List", false, 0, 0, 12, {}},
      {"list, too small: zeroed", u"List", true, 10, ERROR_MORE_DATA, 12, Bytes(10, 0)},
      {"list, exact", u"List", true, 12, 0, 12, ptxtest::Utf16Bytes(std::u16string_view(u"ab\0c\0\0", 6))},
      {"binary, size only", u"Binary", false, 0, 0, 5, {}},
      {"binary, too small: untouched", u"Binary", true, 4, ERROR_MORE_DATA, 5, Bytes(4, 0xEE)},
      {"binary, exact", u"Binary", true, 5, 0, 5, binary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The 0xEE fill shows which bytes QueryValue wrote.
    Bytes data(16, 0xEE);
    ULONG size = c.capacity;
    DWORD type = REG_NONE;
    EXPECT_EQ(key_.QueryValue(c.name, &type, c.buffer ? data.data() : nullptr, &size), c.result);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + c.content.size()), c.content);
  }
}

TEST_F(ObfuscatedRegKey, AnEmptyKeyPassesTheRegistryErrorOn) {
  // A default-constructed key has no handle, so reads and writes both pass ERROR_INVALID_HANDLE
  // on.
  CObfuscatedRegKey empty;
  DWORD value = 0;
  ULONG size = 4;
  DWORD type = 0;
  EXPECT_EQ(empty.QueryValue(u"Enable", &type, &value, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(empty.SetDWORDValue(u"Enable", 1), ERROR_INVALID_HANDLE);
}

}  // namespace
