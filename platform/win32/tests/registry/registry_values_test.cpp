/*
 * Tests how value data is stored and returned by the set, query, enumerate and get calls. The
 * fixture opens SOFTWARE\...\PTX, and Set writes through that key, asserting success. The tests
 * check byte-exact round trips for each type, the size protocol in which a caller first asks for
 * the size and then supplies a buffer, names that compare without case, ANSI calls converting text
 * through Windows-1252, and RegGetValueW's type filter, NUL termination and environment expansion.
 */
#include <windows.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/registry.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ptxtest::UniqueKey;
using Bytes = std::vector<BYTE>;

class RegistryValues : public ptxtest::MachineTest {
 protected:
  RegistryValues() {
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key_.put(), nullptr),
              ERROR_SUCCESS);
  }

  // A failed ASSERT returns only from Set, so the calling test continues after reporting it.
  void Set(LPCWSTR name, DWORD type, const Bytes& data) {
    ASSERT_EQ(RegSetValueExW(key_.get(), name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
  }

  UniqueKey key_;
};

TEST_F(RegistryValues, EveryTypeComesBackAsStored) {
  struct Case {
    const char* name;
    DWORD type;
    Bytes data;
  };
  const Case cases[] = {
      {"sz", REG_SZ, ptxtest::Utf16Bytes(std::u16string(u"C:\\Program Files\\Halvex\\PTX") + u'\0')},
      {"expand", REG_EXPAND_SZ, ptxtest::Utf16Bytes(std::u16string(u"%ProgramData%\\x") + u'\0')},
      {"multi", REG_MULTI_SZ, ptxtest::Utf16Bytes(std::u16string(u"a\0bc\0\0", 6))},
      {"dword", REG_DWORD, {5, 0, 0, 0}},
      {"big-endian", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 5}},
      {"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"binary", REG_BINARY, {0xDE, 0xAD, 0x00, 0xBE, 0xEF}},
      {"none", REG_NONE, {}},
      {"empty sz", REG_SZ, {}},
      {"odd sz", REG_SZ, {'a', 0, 'b'}},
  };
  for (const auto& c : cases) {
    // Widens the ASCII case name into UTF-16 to use it as the value name.
    const auto name = std::u16string(c.name, c.name + std::strlen(c.name));
    Set(name.c_str(), c.type, c.data);
    // type starts at 99, which none of these types has, so a query that left it unset would fail
    // the check.
    DWORD type = 99, size = 0;
    // A null data pointer asks only for the type and the size.
    ASSERT_EQ(RegQueryValueExW(key_.get(), name.c_str(), nullptr, &type, nullptr, &size), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    ASSERT_EQ(size, c.data.size()) << c.name;
    // Four spare bytes prefilled with 0xCC: the query must succeed with a larger buffer and report
    // the stored length. For "odd sz" that is 3 bytes, and the test expects no terminator to be
    // added.
    Bytes read(size + 4, 0xCC);
    size = static_cast<DWORD>(read.size());
    ASSERT_EQ(RegQueryValueExW(key_.get(), name.c_str(), nullptr, nullptr, read.data(), &size), ERROR_SUCCESS);
    // Trims to the reported size before comparing, so bytes past it do not enter the comparison.
    read.resize(size);
    EXPECT_EQ(read, c.data) << c.name;
  }
}

TEST_F(RegistryValues, SizeProtocolOfQueries) {
  Set(u"Install Dir", REG_SZ, ptxtest::Utf16Bytes(std::u16string(u"abc") + u'\0'));  // 8 bytes
  struct Case {
    const char* name;
    bool withData;
    DWORD size;
    LONG result;
    DWORD sizeAfter;
  };
  // For example, a buffer of 7 bytes for the 8 stored ones fails with ERROR_MORE_DATA and reports
  // 8; a 100-byte buffer succeeds and also reports 8.
  const Case cases[] = {
      {"size only", false, 0, ERROR_SUCCESS, 8},
      {"one byte short", true, 7, ERROR_MORE_DATA, 8},
      {"exact", true, 8, ERROR_SUCCESS, 8},
      {"larger", true, 100, ERROR_SUCCESS, 8},
  };
  for (const auto& c : cases) {
    BYTE buffer[100] = {};
    DWORD size = c.size, type = 0;
    // The lowercase name checks that the lookup ignores case.
    EXPECT_EQ(RegQueryValueExW(key_.get(), u"install dir", nullptr, &type, c.withData ? buffer : nullptr, &size),
              c.result)
        << c.name;
    EXPECT_EQ(size, c.sizeAfter) << c.name;
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << c.name << ": the type is reported even when the data is not";
  }
  BYTE buffer[8];
  DWORD size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExW(key_.get(), u"missing", nullptr, nullptr, buffer, &size), ERROR_FILE_NOT_FOUND);
  // A buffer without a size pointer is refused.
  EXPECT_EQ(RegQueryValueExW(key_.get(), u"Install Dir", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
  // Null data with a nonzero size is refused with ERROR_NOACCESS.
  EXPECT_EQ(RegSetValueExW(key_.get(), u"x", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
}

TEST_F(RegistryValues, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
  Set(u"Install Dir", REG_DWORD, {1, 0, 0, 0});
  // Differs only in case, so it replaces the data of "Install Dir" rather than adding a second
  // value.
  Set(u"INSTALL DIR", REG_DWORD, {2, 0, 0, 0});
  // A null name writes the key's default value.
  Set(nullptr, REG_DWORD, {3, 0, 0, 0});
  WCHAR name[32];
  DWORD nameLength = 32, value = 0, size = sizeof value;
  // Index 0 is expected to be the value set first; its name keeps the first spelling while its
  // data is the later 2.
  ASSERT_EQ(RegEnumValueW(key_.get(), 0, name, &nameLength, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, nameLength), u"Install Dir");
  EXPECT_EQ(value, 2u);
  size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key_.get(), u"", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 3u) << "a null name is the default value";

  // Both spellings name the one value, so the first delete removes it and the second finds
  // nothing.
  EXPECT_EQ(RegDeleteValueW(key_.get(), u"install DIR"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key_.get(), u"install DIR"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryValues, EnumerationFollowsTheSizeProtocol) {
  Set(u"first", REG_BINARY, {1, 2, 3});
  Set(u"second-longer", REG_DWORD, {4, 0, 0, 0});
  WCHAR name[8];
  DWORD nameLength = 8, type = 0, size = 0;
  // Index 1 is "second-longer", 13 characters; eight WCHARs cannot hold it with its NUL.
  EXPECT_EQ(RegEnumValueW(key_.get(), 1, name, &nameLength, nullptr, &type, nullptr, nullptr), ERROR_MORE_DATA)
      << "the name does not fit";
  // Each call overwrites nameLength, so it is reset before the next one.
  nameLength = 8;
  BYTE data[2];
  size = sizeof data;
  // "first" fits in the name buffer, but its 3 data bytes do not fit in 2; the reported size is
  // the 3 needed.
  EXPECT_EQ(RegEnumValueW(key_.get(), 0, name, &nameLength, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 3u);
  nameLength = 8;
  // Index 2 is past the two values.
  EXPECT_EQ(RegEnumValueW(key_.get(), 2, name, &nameLength, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD values = 0, longestName = 0, largest = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key_.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longestName,
                             &largest, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 2u);
  // The longest name is counted without its NUL: "second-longer" gives 13. The largest data is the
  // 4-byte DWORD.
  EXPECT_EQ(longestName, 13u);
  EXPECT_EQ(largest, 4u);
}

TEST_F(RegistryValues, AnsiCallsUseWindows1252) {
  const char text[] = "caf\xe9 \x80";  // "café €"
  // sizeof text is 7, the six characters plus the NUL.
  ASSERT_EQ(RegSetValueExA(key_.get(), "Caf\xe9", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            ERROR_SUCCESS);
  WCHAR wide[16];
  DWORD size = sizeof wide;
  // Querying by an uppercase name with É checks both the conversion of the name and
  // case-insensitive matching beyond ASCII.
  ASSERT_EQ(RegQueryValueExW(key_.get(), u"CAF\u00c9", nullptr, nullptr, reinterpret_cast<LPBYTE>(wide), &size),
            ERROR_SUCCESS);
  // size / 2 gives the UTF-16 units: seven characters with the NUL make 14 bytes.
  EXPECT_EQ(std::u16string(wide, size / 2), std::u16string(u"caf\u00e9 \u20ac") + u'\0');

  char narrow[16] = {};
  // Too small on purpose: the size reported back must be the 7 bytes of the narrow text, not the
  // 14 of the stored wide text.
  size = 3;
  EXPECT_EQ(RegQueryValueExA(key_.get(), "caf\xe9", nullptr, nullptr, reinterpret_cast<LPBYTE>(narrow), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text) << "the size of the narrow text";
  size = sizeof narrow;
  ASSERT_EQ(RegQueryValueExA(key_.get(), "caf\xe9", nullptr, nullptr, reinterpret_cast<LPBYTE>(narrow), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(narrow, text);

  const DWORD number = 7;
  ASSERT_EQ(RegSetValueExA(key_.get(), "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
  DWORD back = 0;
  size = 4;
  EXPECT_EQ(RegQueryValueExA(key_.get(), "n", nullptr, nullptr, reinterpret_cast<LPBYTE>(&back), &size), ERROR_SUCCESS);
  EXPECT_EQ(back, number) << "other types pass unchanged";
}

TEST_F(RegistryValues, GetValueChecksTypesAndShapesStrings) {
  // Used by the "expand" value; %ptx_test_folder% must match it regardless of case, while %nosuch%
  // is left unchanged.
  SetEnvironmentVariableW(u"PTX_TEST_FOLDER", u"C:\\Data");
  Set(u"dword", REG_DWORD, {9, 0, 0, 0});
  Set(u"short dword", REG_DWORD, {9, 0});
  Set(u"unterminated", REG_SZ, ptxtest::Utf16Bytes(u"abc"));
  Set(u"expand", REG_EXPAND_SZ, ptxtest::Utf16Bytes(std::u16string(u"%ptx_test_folder%\\x %nosuch%") + u'\0'));
  struct Case {
    const char* name;
    LPCWSTR value;
    DWORD flags;
    LONG result;
    DWORD type;
    Bytes data;
  };
  // "wrong type" asks for a string from a DWORD and fails with ERROR_UNSUPPORTED_TYPE. "bad size"
  // asks for a DWORD from a 2-byte REG_DWORD and fails with ERROR_DATATYPE_MISMATCH. RRF_RT_REG_SZ
  // on an expandable string returns it expanded and typed REG_SZ; RRF_NOEXPAND keeps the raw text
  // and REG_EXPAND_SZ.
  const Case cases[] = {
      {"dword", u"dword", RRF_RT_REG_DWORD, ERROR_SUCCESS, REG_DWORD, {9, 0, 0, 0}},
      {"wrong type", u"dword", RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE, 0, {}},
      {"bad size", u"short dword", RRF_RT_DWORD, ERROR_DATATYPE_MISMATCH, 0, {}},
      {"terminated for the caller", u"unterminated", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ,
       ptxtest::Utf16Bytes(std::u16string(u"abc") + u'\0')},
      {"expanded", u"expand", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ,
       ptxtest::Utf16Bytes(std::u16string(u"C:\\Data\\x %nosuch%") + u'\0')},
      {"not expanded", u"expand", RRF_RT_ANY | RRF_NOEXPAND, ERROR_SUCCESS, REG_EXPAND_SZ,
       ptxtest::Utf16Bytes(std::u16string(u"%ptx_test_folder%\\x %nosuch%") + u'\0')},
      {"missing", u"nothing", RRF_RT_ANY, ERROR_FILE_NOT_FOUND, 0, {}},
  };
  for (const auto& c : cases) {
    DWORD type = 0, size = 0;
    // The first call goes through the root and the subkey path and asks only for the size; the
    // second uses the open key with a null subkey, so both forms are exercised.
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", c.value, c.flags, &type, nullptr, &size),
              c.result)
        << c.name;
    if (c.result != ERROR_SUCCESS) continue;
    // For "terminated for the caller", the size already counts the added NUL: 6 bytes stored plus
    // 2 gives 8.
    Bytes data(size);
    ASSERT_EQ(RegGetValueW(key_.get(), nullptr, c.value, c.flags, &type, data.data(), &size), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(data, c.data) << c.name;
  }
  BYTE small[4] = {1, 1, 1, 1};
  DWORD size = sizeof small;
  // The expanded string does not fit in 4 bytes; RRF_ZEROONFAILURE must clear the buffer, which
  // starts at all ones.
  EXPECT_EQ(RegGetValueW(key_.get(), nullptr, u"expand", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, nullptr, small, &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(small[0] | small[1] | small[2] | small[3], 0) << "zeroed on failure";
  // Removes the variable again so it does not outlive the test.
  SetEnvironmentVariableW(u"PTX_TEST_FOLDER", nullptr);
}

}  // namespace
