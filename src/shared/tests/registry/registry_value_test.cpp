/*
 * Tests WriteRegistryValue and ReadRegistryValue, which take a root, a key path, a value name, a
 * type, data and flags. The fixture compares what they store with what the registry's ANSI calls
 * show. That is how the tests show wide REG_SZ and REG_MULTI_SZ text being stored in the ANSI code
 * page and turned back into wide text on read, while other types pass through unchanged. With
 * kRegValueEnciphered the data becomes the blob checked by DecipherRegistryValue. Other flags
 * choose the 32- or 64-bit view or give Everyone full control of the key.
 */
#include "shared/registry/registry_value.h"
#include "shared/registry/registry_value_blob.h"

#include "shared/tests/byte_text.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/registry.h>
#include <ptxtest/unique_handle.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using ptxtest::Bytes;

// The same key that ReadRaw and WriteRaw open by its narrow spelling.
constexpr LPCWSTR kTestKey = u"SOFTWARE\\Halvex\\PTX";
constexpr DWORD kStoredNumber = 0x01020304;

// "Grüße €" in Windows-1252, with its terminator.
const Bytes kGreetingAnsi = {'G', 'r', 0xFC, 0xDF, 'e', ' ', 0x80, 0};
// Written as wide text; kGreetingAnsi holds the bytes ReadRaw must then find.
constexpr char16_t kNonAsciiText[] = u"Grüße €";

// type and data mean something only when result is ERROR_SUCCESS; on failure data is emptied.
struct Raw {
  DWORD result = 0;
  DWORD type = REG_NONE;
  Bytes data;
};

class RegistryValueHelper : public ptxtest::MachineTest {
 protected:
  // A value as the registry's ANSI calls show it.
  static Raw ReadRaw(LPCSTR name, REGSAM view = 0) {
    Raw raw;
    ptxtest::UniqueKey key;
    // view is ORed into the access mask to pick a WOW64 view; 0 keeps the default.
    raw.result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvex\\PTX", 0, KEY_READ | view, key.put());
    if (raw.result != ERROR_SUCCESS) return raw;
    raw.data.resize(1024);
    DWORD size = static_cast<DWORD>(raw.data.size());
    raw.result = RegQueryValueExA(key.get(), name, nullptr, &raw.type, raw.data.data(), &size);
    raw.data.resize(raw.result == ERROR_SUCCESS ? size : 0);
    return raw;
  }
  // Creates the key if needed and stores bytes as given, so tests can plant data the helper would
  // never write.
  static void WriteRaw(LPCSTR name, DWORD type, const Bytes& data) {
    ptxtest::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvex\\PTX", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key.get(), name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
  }
  static DWORD Write(LPCWSTR name, DWORD type, const void* data, DWORD size, DWORD flags = 0) {
    return WriteRegistryValue(HKEY_LOCAL_MACHINE, kTestKey, name, type, data, size, flags);
  }
  static DWORD WriteText(LPCWSTR name, std::u16string_view text, DWORD flags = 0, DWORD type = REG_SZ) {
    // The size includes the terminator: "abc" gives (3 + 1) * 2 = 8 bytes.
    return Write(name, type, text.data(), static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)), flags);
  }
  static DWORD WriteNumber(LPCWSTR name, DWORD flags) {
    const DWORD number = kStoredNumber;
    return Write(name, REG_DWORD, &number, sizeof number, flags);
  }
  // Reads into a buffer of `capacity` bytes (npos: none); the buffer's bytes afterwards.
  static DWORD Read(LPCWSTR name, DWORD flags, DWORD* type, DWORD* size, Bytes* data = nullptr) {
    // Without data a null buffer is passed, so only the size or type is asked for.
    return ReadRegistryValue(HKEY_LOCAL_MACHINE, kTestKey, name, type, data ? data->data() : nullptr, size, flags);
  }
  static std::u16string ReadText(LPCWSTR name, DWORD flags = 0) {
    Bytes data(256);
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = REG_NONE;
    EXPECT_EQ(Read(name, flags, &type, &size, &data), 0u);
    // Keeps every unit the read reported, terminators included: "abc" comes back as 4 units.
    std::u16string text(size / sizeof(WCHAR), u'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
    return text;
  }
};

// Whether the key below HKLM has an entry that gives Everyone full control.
bool EveryoneHasFullControl(LPCWSTR path) {
  ptxtest::UniqueKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, READ_CONTROL, key.put()) != ERROR_SUCCESS) return false;
  std::vector<BYTE> descriptor(1024);
  DWORD size = static_cast<DWORD>(descriptor.size());
  if (RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor.data(), &size) != ERROR_SUCCESS) return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  // A descriptor without a DACL counts as no grant.
  if (!GetSecurityDescriptorDacl(descriptor.data(), &present, &acl, &defaulted) || !present) return false;
  BYTE everyone[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};  // S-1-1-0
  LPVOID ace = nullptr;
  // GetAce fails past the last entry, which ends the loop.
  for (DWORD i = 0; GetAce(acl, i, &ace); ++i) {
    auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Only an allow entry whose mask is exactly GENERIC_ALL counts.
    if (entry->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && entry->Mask == GENERIC_ALL &&
        EqualSid(&entry->SidStart, everyone))
      return true;
  }
  return false;
}

// Wide text with its terminator, as bytes.
Bytes Wide(std::u16string_view text) {
  Bytes bytes = ptxtest::Utf16Bytes(text);
  // Two zero bytes make one UTF-16 terminator.
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

TEST_F(RegistryValueHelper, StringsRestInTheAnsiCodePage) {
  // The same writes run plain and enciphered. Enciphered text is stored as REG_BINARY, and its
  // deciphered body is the same ANSI bytes with REG_SZ in the type field.
  for (DWORD flags : {0u, kRegValueEnciphered}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(WriteText(u"Plain", u"abc", flags), 0u);
    ASSERT_EQ(WriteText(u"Greeting", kNonAsciiText, flags), 0u);
    const Raw plain = ReadRaw("Plain");
    const Raw greeting = ReadRaw("Greeting");
    if (flags == 0) {
      EXPECT_EQ(plain.type, static_cast<DWORD>(REG_SZ));
      EXPECT_EQ(plain.data, ptxtest::AsBytes(std::string_view("abc", 4)));
      EXPECT_EQ(greeting.data, kGreetingAnsi);
    } else {
      // The body of the blob is the ANSI text.
      for (const auto& [raw, expected] : {std::pair{plain, ptxtest::AsBytes(std::string_view("abc", 4))},
                                          std::pair{greeting, kGreetingAnsi}}) {
        EXPECT_EQ(raw.type, static_cast<DWORD>(REG_BINARY));
        Bytes body(64);
        DWORD capacity = static_cast<DWORD>(body.size());
        DWORD type = 0;
        ASSERT_EQ(DecipherRegistryValue(raw.data.data(), static_cast<DWORD>(raw.data.size()), &type, body.data(),
                                        &capacity),
                  0u);
        body.resize(capacity);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(body, expected);
      }
    }
    EXPECT_EQ(ReadText(u"Plain", flags), std::u16string(u"abc", 4));
    // std::size counts the array's own terminator, matching the one the read gives back.
    EXPECT_EQ(ReadText(u"Greeting", flags), std::u16string(kNonAsciiText, std::size(kNonAsciiText)));
  }
}

// The size is in wide bytes: "abc" reads as 8 bytes in every row, reported either as bytes written
// or as bytes needed.
TEST_F(RegistryValueHelper, TextSizeProtocol) {
  for (DWORD flags : {0u, kRegValueEnciphered}) {
    ASSERT_EQ(WriteText(u"Text", u"abc", flags), 0u);
    const struct {
      const char* name;
      bool buffer;
      DWORD capacity;
      DWORD result;
    } cases[] = {
        {"size only", false, 0, 0},
        {"4 bytes", true, 4, ERROR_MORE_DATA},
        {"7 bytes", true, 7, ERROR_MORE_DATA},
        {"8 bytes", true, 8, 0},
        {"more room", true, 20, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (flags ? ", enciphered" : ""));
      Bytes data(32, 0xEE);
      DWORD size = c.capacity;
      DWORD type = REG_NONE;
      EXPECT_EQ(Read(u"Text", flags, &type, &size, c.buffer ? &data : nullptr), c.result);
      EXPECT_EQ(size, 8u);
      EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
      if (c.buffer && c.result == 0) {
        EXPECT_EQ(Bytes(data.begin(), data.begin() + 8), Wide(u"abc"));
      } else if (c.buffer) {
        // On ERROR_MORE_DATA the offered bytes are zeroed rather than partly filled.
        EXPECT_EQ(Bytes(data.begin(), data.begin() + c.capacity), Bytes(c.capacity, 0)) << "zeroed, not half-filled";
      }
    }
  }
}

TEST_F(RegistryValueHelper, MultiStringsRoundTrip) {
  // 17 units: "one\0" 4, "zwei\0" 5, "drei €\0" 7, closing terminator 1; stored as the 17 ANSI
  // bytes below, with the euro sign as one byte.
  const std::u16string list(u"one\0zwei\0drei \u20AC\0\0", 17);
  const Bytes ansi = {'o', 'n', 'e', 0, 'z', 'w', 'e', 'i', 0, 'd', 'r', 'e', 'i', ' ', 0x80, 0, 0};
  for (DWORD flags : {0u, kRegValueEnciphered}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(Write(u"List", REG_MULTI_SZ, list.data(), static_cast<DWORD>(list.size() * sizeof(WCHAR)), flags), 0u);
    if (flags == 0) {
      EXPECT_EQ(ReadRaw("List").data, ansi);
    }
    EXPECT_EQ(ReadText(u"List", flags), list);

    Bytes small(10, 0xEE);
    DWORD size = static_cast<DWORD>(small.size());
    // 10 bytes is short of the 34 needed; the full size comes back and the buffer is zeroed.
    EXPECT_EQ(Read(u"List", flags, nullptr, &size, &small), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, list.size() * sizeof(WCHAR));
    EXPECT_EQ(small, Bytes(10, 0));
  }
}

// Text is cut at its first terminator, and one is added if missing. A list gains its closing
// terminator and ends at its first empty string, so "a\0\0b" keeps only "a".
TEST_F(RegistryValueHelper, TextEndsAtItsTerminatorOrItsSize) {
  const struct {
    const char* name;
    DWORD type;
    std::u16string data;  // all of it is given, terminators included
    Bytes stored;
    std::u16string read;
  } cases[] = {
      {"no terminator", REG_SZ, u"abc", {'a', 'b', 'c', 0}, std::u16string(u"abc", 4)},
      {"text after the terminator", REG_SZ, std::u16string(u"ab\0cd", 5), {'a', 'b', 0}, std::u16string(u"ab", 3)},
      {"list without its closing terminator", REG_MULTI_SZ, std::u16string(u"a\0bc", 4), {'a', 0, 'b', 'c', 0, 0},
       std::u16string(u"a\0bc\0", 6)},
      {"empty list", REG_MULTI_SZ, std::u16string(u"\0", 1), {0}, std::u16string(u"\0", 1)},
      {"list after an empty text", REG_MULTI_SZ, std::u16string(u"a\0\0b\0\0", 6), {'a', 0, 0},
       std::u16string(u"a\0\0", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Write(u"Text", c.type, c.data.data(), static_cast<DWORD>(c.data.size() * sizeof(WCHAR))), 0u);
    EXPECT_EQ(ReadRaw("Text").data, c.stored);
    EXPECT_EQ(ReadText(u"Text"), c.read);
  }
}

TEST_F(RegistryValueHelper, StoredListsWithoutTerminatorsReadWhole) {
  WriteRaw("List", REG_MULTI_SZ, {'a', 0, 'b'});
  // Reading a stored list adds what it lacks: "a\0b" comes back as 5 units. Stored text without a
  // terminator comes back as just "ab", with none added.
  EXPECT_EQ(ReadText(u"List"), std::u16string(u"a\0b\0\0", 5));
  WriteRaw("Text", REG_SZ, {'a', 'b'});
  EXPECT_EQ(ReadText(u"Text"), u"ab");
}

TEST_F(RegistryValueHelper, EncipheredNumberIsABinaryBlob) {
  ASSERT_EQ(WriteNumber(u"Count", kRegValueEnciphered), 0u);
  const Raw raw = ReadRaw("Count");
  EXPECT_EQ(raw.type, static_cast<DWORD>(REG_BINARY));
  // 32 header bytes plus the 4-byte number.
  ASSERT_EQ(raw.data.size(), 36u);
  EXPECT_EQ(Bytes(raw.data.begin(), raw.data.begin() + 4), ptxtest::FromHex("48565247"));
  // Byte 12 is the low byte of the header's type field.
  EXPECT_EQ(raw.data[12], REG_DWORD);

  DWORD number = 0;
  DWORD size = sizeof number;
  DWORD type = REG_NONE;
  // With the flag the read returns the deciphered 4 bytes and the plain type.
  EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kTestKey, u"Count", &type, &number, &size, kRegValueEnciphered), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(number, kStoredNumber);
  EXPECT_EQ(size, 4u);

  Bytes blob(64);
  size = static_cast<DWORD>(blob.size());
  EXPECT_EQ(Read(u"Count", 0, &type, &size, &blob), 0u) << "without the flag: the blob itself";
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  blob.resize(size);
  EXPECT_EQ(blob, raw.data);
}

TEST_F(RegistryValueHelper, EncipheredReadSizeProtocol) {
  const Bytes data = ptxtest::AsBytes("0123456789");
  ASSERT_EQ(Write(u"Data", REG_BINARY, data.data(), 10, kRegValueEnciphered), 0u);
  DWORD type = REG_NONE;
  // Asking for neither type nor size is refused.
  EXPECT_EQ(Read(u"Data", kRegValueEnciphered, nullptr, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Read(u"Data", kRegValueEnciphered, &type, nullptr), 0u) << "type only";
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));

  DWORD size = 0;
  EXPECT_EQ(Read(u"Data", kRegValueEnciphered, nullptr, &size), 0u) << "size only";
  EXPECT_EQ(size, 10u);

  Bytes out(16, 0xEE);
  size = 9;
  EXPECT_EQ(Read(u"Data", kRegValueEnciphered, nullptr, &size, &out), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 10u);
  // The whole buffer stays as it was, unlike short text reads, which zero what they were given.
  EXPECT_EQ(out, Bytes(16, 0xEE));
  size = 10;
  EXPECT_EQ(Read(u"Data", kRegValueEnciphered, nullptr, &size, &out), 0u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), data);
}

TEST_F(RegistryValueHelper, BadEncipheredValuesAreInvalidData) {
  // Forty bytes of 7 are no blob, and a REG_DWORD is not REG_BINARY, so an enciphered read refuses
  // both; a missing value or key is reported as not found.
  WriteRaw("NotABlob", REG_BINARY, Bytes(40, 7));
  WriteRaw("Number", REG_DWORD, {1, 0, 0, 0});
  const struct {
    LPCWSTR name;
    LPCWSTR key;
    DWORD result;
  } cases[] = {
      {u"NotABlob", kTestKey, ERROR_INVALID_DATA},
      {u"Number", kTestKey, ERROR_INVALID_DATA},
      {u"Missing", kTestKey, ERROR_FILE_NOT_FOUND},
      {u"Number", u"SOFTWARE\\Halvex\\Missing", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    DWORD number = 0;
    DWORD size = sizeof number;
    EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, c.key, c.name, nullptr, &number, &size, kRegValueEnciphered),
              c.result)
        << plat::Utf16ToUtf8(c.name);
  }
}

TEST_F(RegistryValueHelper, AnyChangedByteOfAStoredBlobIsInvalidData) {
  ASSERT_EQ(WriteNumber(u"Count", kRegValueEnciphered), 0u);
  const Bytes blob = ReadRaw("Count").data;
  // Each byte in turn gets one bit flipped and is stored again raw. Both a size-only read and a
  // full read must refuse it, and the number must stay 0.
  for (std::size_t k = 0; k < blob.size(); ++k) {
    Bytes damaged = blob;
    damaged[k] ^= 0x01;
    WriteRaw("Count", REG_BINARY, damaged);
    DWORD number = 0;
    DWORD size = sizeof number;
    DWORD type = REG_NONE;
    EXPECT_EQ(Read(u"Count", kRegValueEnciphered, &type, &size, nullptr), static_cast<DWORD>(ERROR_INVALID_DATA))
        << "byte " << k;
    EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kTestKey, u"Count", nullptr, &number, &size, kRegValueEnciphered),
              static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(number, 0u);
  }
}

TEST_F(RegistryValueHelper, EncipheredWriteNeedsData) {
  const DWORD number = kStoredNumber;
  EXPECT_EQ(Write(u"Count", REG_DWORD, nullptr, 4, kRegValueEnciphered), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Write(u"Count", REG_DWORD, &number, 0, kRegValueEnciphered), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Neither refused write stores anything.
  EXPECT_EQ(ReadRaw("Count").result, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryValueHelper, OtherTypesAreStoredAsGiven) {
  const Bytes binary = {0, 1, 2, 0xFF};
  ASSERT_EQ(Write(u"Binary", REG_BINARY, binary.data(), 4), 0u);
  ASSERT_EQ(WriteText(u"Path", u"%SystemRoot%", 0, REG_EXPAND_SZ), 0u);
  EXPECT_EQ(ReadRaw("Binary").data, binary);
  Bytes data(64);
  DWORD size = static_cast<DWORD>(data.size());
  DWORD type = REG_NONE;
  ASSERT_EQ(Read(u"Binary", 0, &type, &size, &data), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(Bytes(data.begin(), data.begin() + size), binary);

  // A REG_EXPAND_SZ is no text to convert: its wide bytes go in and come back as they are.
  size = static_cast<DWORD>(data.size());
  ASSERT_EQ(Read(u"Path", 0, &type, &size, &data), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(Bytes(data.begin(), data.begin() + size), Wide(u"%SystemRoot%"));
}

// Each flag must store the value in its own view and not in the other; with both flags the 32-bit
// view is used.
TEST_F(RegistryValueHelper, ViewFlags) {
  const struct {
    const char* name;
    DWORD flags;
    REGSAM view;
  } cases[] = {
      {"32-bit", kRegValue32BitView, KEY_WOW64_32KEY},
      {"64-bit", kRegValue64BitView, KEY_WOW64_64KEY},
      {"both: 32-bit", kRegValue32BitView | kRegValue64BitView, KEY_WOW64_32KEY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears both the key and the value before each case; the result is not checked.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE");
    ASSERT_EQ(WriteNumber(u"View", c.flags), 0u);
    // The opposite view must not see the value.
    const REGSAM other = c.view == KEY_WOW64_32KEY ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    EXPECT_EQ(ReadRaw("View", c.view).result, 0u);
    EXPECT_NE(ReadRaw("View", other).result, 0u);
    DWORD number = 0;
    DWORD size = sizeof number;
    EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kTestKey, u"View", nullptr, &number, &size, c.flags), 0u);
    EXPECT_EQ(number, kStoredNumber);
  }
}

// kRegValueSecureNewKey grants Everyone full control only on a key the write creates.
// kRegValueSecureKey grants it on the key whether new or not, and on an existing sub-key too.
// Neither grant stops the value from reading back.
TEST_F(RegistryValueHelper, KeySecurityFlags) {
  constexpr LPCWSTR kChild = u"SOFTWARE\\Halvex\\PTX\\Child";
  const struct {
    const char* name;
    DWORD flags;
    bool existing;  // the key and a sub-key are there before the write
    bool key;       // Everyone has full control afterwards
    bool child;
  } cases[] = {
      {"no flag", 0, false, false, false},
      {"new key", kRegValueSecureNewKey, false, true, false},
      {"existing key left alone", kRegValueSecureNewKey, true, false, false},
      {"always, new key", kRegValueSecureKey, false, true, false},
      {"always, existing key and below", kRegValueSecureKey, true, true, true},
      {"always, enciphered", kRegValueSecureKey | kRegValueEnciphered, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex");
    if (c.existing) {
      // Making the child also makes the test key, so both exist before the write.
      ptxtest::UniqueKey child;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kChild, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, child.put(), nullptr),
                ERROR_SUCCESS);
    }
    ASSERT_EQ(WriteNumber(u"Count", c.flags), 0u);
    EXPECT_EQ(EveryoneHasFullControl(kTestKey), c.key);
    EXPECT_EQ(EveryoneHasFullControl(kChild), c.child);
    DWORD number = 0;
    DWORD size = sizeof number;
    EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kTestKey, u"Count", nullptr, &number, &size, c.flags), 0u);
    EXPECT_EQ(number, kStoredNumber);
  }
}

TEST_F(RegistryValueHelper, NamelessValueAndKeyNames) {
  // A null name writes the nameless value, which a read with an empty name finds.
  ASSERT_EQ(WriteText(nullptr, u"default", 0), 0u);
  EXPECT_EQ(ReadText(u""), std::u16string(u"default", 8)) << "an empty name is the nameless value";
  // A non-ASCII key name reaches the registry through its ANSI form.
  ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Caf\u00E9", u"N", REG_SZ, u"x", 4, 0), 0u);
  ptxtest::UniqueKey key;
  // Opening by the wide name finds the key, so the ANSI form reached the registry as the same
  // name.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Caf\u00E9", 0, KEY_READ, key.put()), 0);
}

}  // namespace
