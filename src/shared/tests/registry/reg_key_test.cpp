/*
 * Tests CRegKey, which wraps one registry key handle, against the machine registry. Each test
 * creates or opens the HKLM key at kKeyPath and writes values through CRegKey's typed setters or
 * raw RegSetValueExW. It then checks both the stored bytes and what CRegKey's typed readers
 * return, including their result codes. Several tests build CRegKey on an explicit shared
 * CRegKeyImpl. That lets them inspect the handle and delete-on-close flag after a facade is gone,
 * and show that facades sharing one impl share one key.
 */
#include "shared/registry/reg_key.h"

#include <win32/text/utf.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/registry.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Fennrock::CRegKey;
using Fennrock::internal::CRegKeyImpl;
using ptxtest::UniqueKey;

// Key below HKLM that most tests work in; the close and delete tests expect it gone afterwards
// while its parent stays.
constexpr char16_t kKeyPath[] = u"SOFTWARE\\Halvex\\Test";

class RegKey : public ptxtest::MachineTest {
 protected:
  // HKLM "SOFTWARE\Halvex\Test", made and opened with every right.
  static void OpenTestKey(CRegKey& key) { ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kKeyPath), ERROR_SUCCESS); }

  // Stores bytes exactly as given, bypassing CRegKey's setters, so readers can be fed data those
  // setters would never write, such as odd sizes or missing terminators.
  static void PutRaw(CRegKey& key, LPCWSTR name, DWORD type, const std::vector<BYTE>& bytes) {
    ASSERT_EQ(RegSetValueExW(key.GetHandle(), name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }

  // True only when a read-only open succeeds; any failure, not just a missing key, gives false.
  static bool Exists(LPCWSTR path) {
    UniqueKey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
  }
};

// A default-built CRegKey holds no handle, and the table splits its methods into two groups. Raw
// reads and all setters come back with ERROR_INVALID_HANDLE. Typed readers and key operations come
// back with ERROR_INVALID_PARAMETER. Close on nothing succeeds.
TEST_F(RegKey, AnEmptyKeyRefusesWhatNeedsOneAndPassesTheRestOn) {
  CRegKey key;
  DWORD dword = 0;
  ULONGLONG qword = 0;
  GUID guid{};
  WCHAR text[8];
  ULONG chars = 8, bytes = 8;
  DWORD size = 8;
  FILETIME written{};
  std::u16string string;
  // Each row keeps its call as a std::function over locals captured by reference, so one loop can
  // run calls with different signatures.
  const struct {
    const char* what;
    std::function<LONG()> call;
    LONG expected;
  } cases[] = {
      {"QueryValue", [&] { return key.QueryValue(u"v", nullptr, text, &bytes); }, ERROR_INVALID_HANDLE},
      {"QueryMultiStringValue", [&] { return key.QueryMultiStringValue(u"v", text, &chars); }, ERROR_INVALID_HANDLE},
      {"SetValue", [&] { return key.SetValue(u"v", REG_BINARY, text, 2); }, ERROR_INVALID_HANDLE},
      {"SetDWORDValue", [&] { return key.SetDWORDValue(u"v", 1); }, ERROR_INVALID_HANDLE},
      {"SetStringValue", [&] { return key.SetStringValue(u"v", u"x"); }, ERROR_INVALID_HANDLE},
      {"QueryDWORDValue", [&] { return key.QueryDWORDValue(u"v", dword); }, ERROR_INVALID_PARAMETER},
      {"QueryQWORDValue", [&] { return key.QueryQWORDValue(u"v", qword); }, ERROR_INVALID_PARAMETER},
      {"QueryBinaryValue", [&] { return key.QueryBinaryValue(u"v", text, &bytes); }, ERROR_INVALID_PARAMETER},
      {"QueryStringValue", [&] { return key.QueryStringValue(u"v", text, &chars); }, ERROR_INVALID_PARAMETER},
      {"QueryStringValueToString", [&] { return key.QueryStringValueToString(u"v", string); }, ERROR_INVALID_PARAMETER},
      {"QueryGUIDValue", [&] { return key.QueryGUIDValue(u"v", guid); }, ERROR_INVALID_PARAMETER},
      {"GetKeySecurity", [&] { return key.GetKeySecurity(DACL_SECURITY_INFORMATION, text, &size); },
       ERROR_INVALID_PARAMETER},
      {"SetKeySecurity", [&] { return key.SetKeySecurity(DACL_SECURITY_INFORMATION, text); }, ERROR_INVALID_PARAMETER},
      {"EnumKey", [&] { return key.EnumKey(0, text, &size, &written); }, ERROR_INVALID_PARAMETER},
      {"NotifyChangeKeyValue", [&] { return key.NotifyChangeKeyValue(FALSE, REG_NOTIFY_CHANGE_NAME, nullptr, FALSE); },
       ERROR_INVALID_PARAMETER},
      {"Flush", [&] { return key.Flush(); }, ERROR_INVALID_PARAMETER},
      {"DeleteSubKey", [&] { return key.DeleteSubKey(u"x"); }, ERROR_INVALID_PARAMETER},
      {"RecurseDeleteKey", [&] { return key.RecurseDeleteKey(u"x"); }, ERROR_INVALID_PARAMETER},
      {"DeleteValue", [&] { return key.DeleteValue(u"v"); }, ERROR_INVALID_PARAMETER},
      {"GrantKeyAccess", [&] { return key.GrantKeyAccess(true); }, ERROR_INVALID_PARAMETER},
      {"Close", [&] { return key.Close(); }, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.expected);
  }
  // Before anything else, a multi-string buffer of one character is too small.
  chars = 1;
  // The same call with eight characters gave ERROR_INVALID_HANDLE above, so the size check runs
  // ahead of the handle check.
  EXPECT_EQ(key.QueryMultiStringValue(u"v", text, &chars), ERROR_INSUFFICIENT_BUFFER);
}

// Writes each typed value, reads it back raw with QueryValue to check the stored type and bytes,
// then reads it through the typed readers.
TEST_F(RegKey, TypedValuesRoundTripThroughTheRawReadAndWrite) {
  CRegKey key;
  OpenTestKey(key);
  // Written with SetGUIDValue, which stores it as the braced upper-case REG_SZ text listed in the
  // guid row below.
  const GUID guid = {0x83EEF1DB, 0x16A2, 0x426F, {0x84, 0x3D, 0x85, 0xA5, 0x34, 0x83, 0x37, 0xC1}};
  ASSERT_EQ(key.SetDWORDValue(u"dword", 0x01020304), ERROR_SUCCESS);
  ASSERT_EQ(key.SetQWORDValue(u"qword", 0x0102030405060708ull), ERROR_SUCCESS);
  ASSERT_EQ(key.SetBinaryValue(u"binary", "\x01\x02\x03", 3), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(u"expand", u"%TEMP%\\x", REG_EXPAND_SZ), ERROR_SUCCESS);
  // The literal's own terminator follows "two\0", so nine units are stored: "one\0two\0\0".
  ASSERT_EQ(key.SetMultiStringValue(u"multi", u"one\0two\0"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetGUIDValue(u"guid", guid), ERROR_SUCCESS);

  // Expected raw form of each value; numbers are little-endian, so 0x01020304 is stored as 4, 3,
  // 2, 1.
  const struct {
    LPCWSTR name;
    DWORD type;
    std::vector<BYTE> bytes;
  } stored[] = {
      {u"dword", REG_DWORD, {4, 3, 2, 1}},
      {u"qword", REG_QWORD, {8, 7, 6, 5, 4, 3, 2, 1}},
      {u"binary", REG_BINARY, {1, 2, 3}},
      {u"expand", REG_EXPAND_SZ, ptxtest::Utf16Bytes(std::u16string(u"%TEMP%\\x") + u'\0')},
      {u"multi", REG_MULTI_SZ, ptxtest::Utf16Bytes(std::u16string(u"one\0two\0\0", 9))},
      {u"guid", REG_SZ, ptxtest::Utf16Bytes(std::u16string(u"{83EEF1DB-16A2-426F-843D-85A5348337C1}") + u'\0')},
  };
  for (const auto& s : stored) {
    SCOPED_TRACE(plat::Utf16ToUtf8(s.name));
    DWORD type = 0;
    // 128 bytes holds the longest row, the braced GUID: 39 units with its terminator, 78 bytes.
    std::vector<BYTE> bytes(128);
    ULONG size = static_cast<ULONG>(bytes.size());
    ASSERT_EQ(key.QueryValue(s.name, &type, bytes.data(), &size), ERROR_SUCCESS);
    // QueryValue reports the bytes it wrote in size; trimming makes the byte comparison exact.
    bytes.resize(size);
    EXPECT_EQ(type, s.type);
    EXPECT_EQ(bytes, s.bytes);
  }

  DWORD dword = 0;
  ULONGLONG qword = 0;
  GUID read{};
  std::u16string text;
  EXPECT_EQ(key.QueryDWORDValue(u"dword", dword), ERROR_SUCCESS);
  EXPECT_EQ(dword, 0x01020304u);
  EXPECT_EQ(key.QueryQWORDValue(u"qword", qword), ERROR_SUCCESS);
  EXPECT_EQ(qword, 0x0102030405060708ull);
  EXPECT_EQ(key.QueryDWORDValue(u"qword", dword), ERROR_MORE_DATA) << "eight bytes into four";
  // The 4-byte DWORD is fewer bytes than a QWORD needs, and that shortfall is refused as invalid
  // data rather than as a size problem.
  EXPECT_EQ(key.QueryQWORDValue(u"dword", qword), ERROR_INVALID_DATA);
  EXPECT_EQ(key.QueryGUIDValue(u"guid", read), ERROR_SUCCESS);
  EXPECT_EQ(read, guid);
  EXPECT_EQ(key.QueryStringValueToString(u"expand", text), ERROR_SUCCESS) << "REG_EXPAND_SZ reads as a string";
  EXPECT_EQ(text, u"%TEMP%\\x");
  WCHAR multi[16];
  ULONG chars = 16;
  EXPECT_EQ(key.QueryMultiStringValue(u"multi", multi, &chars), ERROR_SUCCESS);
  // Nine units counts every terminator: "one" 3 + 1, "two" 3 + 1, and the closing 1.
  EXPECT_EQ(chars, 9u);

  // A null text is refused as invalid data, while raw SetValue refuses a zero size or null data as
  // an invalid parameter.
  EXPECT_EQ(key.SetStringValue(u"null", nullptr), ERROR_INVALID_DATA);
  EXPECT_EQ(key.SetMultiStringValue(u"null", nullptr), ERROR_INVALID_DATA);
  EXPECT_EQ(key.SetValue(u"empty", REG_BINARY, "x", 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key.SetValue(u"null", REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
}

// Plants raw data with PutRaw and reads it back with the string or multi-string reader. Counts are
// in WCHARs and include terminators. An odd byte size, a missing terminator, a type mismatch, or a
// multi-string closed by only one terminator all fail, and the reported count is reset to 0.
TEST_F(RegKey, StringReadsCheckTypeSizeAndTerminators) {
  CRegKey key;
  OpenTestKey(key);
  const auto text = [](std::u16string_view units) { return ptxtest::Utf16Bytes(units); };
  const struct {
    const char* what;
    DWORD type;
    std::vector<BYTE> bytes;
    bool multi;  // read with QueryMultiStringValue
    LONG expected;
    ULONG chars;  // reported on success
  } cases[] = {
      {"a DWORD is no string", REG_DWORD, {1, 0, 0, 0}, false, ERROR_INVALID_DATA, 0},
      {"terminated", REG_SZ, text(std::u16string(u"ab\0", 3)), false, ERROR_SUCCESS, 3},
      {"without its terminator", REG_SZ, text(u"ab"), false, ERROR_INVALID_DATA, 0},
      {"an odd size", REG_SZ, {'a', 0, 0}, false, ERROR_INVALID_DATA, 0},
      {"stored empty", REG_SZ, {}, false, ERROR_SUCCESS, 0},
      {"expandable", REG_EXPAND_SZ, text(std::u16string(u"%x%\0", 4)), false, ERROR_SUCCESS, 4},
      {"a string is no multi-string", REG_SZ, text(std::u16string(u"a\0\0", 3)), true, ERROR_INVALID_DATA, 0},
      {"closed by two terminators", REG_MULTI_SZ, text(std::u16string(u"a\0\0", 3)), true, ERROR_SUCCESS, 3},
      {"closed by one", REG_MULTI_SZ, text(std::u16string(u"ab\0", 3)), true, ERROR_INVALID_DATA, 0},
      {"a lone terminator", REG_MULTI_SZ, text(std::u16string(u"\0", 1)), true, ERROR_SUCCESS, 1},
      {"stored empty multi-string", REG_MULTI_SZ, {}, true, ERROR_INVALID_DATA, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PutRaw(key, u"value", c.type, c.bytes);
    WCHAR buffer[16];
    // Reset to 16 for every row; failing rows expect 0 here, so the readers write the count even
    // when they fail.
    ULONG chars = 16;
    const LONG result =
        c.multi ? key.QueryMultiStringValue(u"value", buffer, &chars) : key.QueryStringValue(u"value", buffer, &chars);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(chars, c.chars);
  }

  // Without a buffer only the count; an empty value reads as an empty text.
  PutRaw(key, u"value", REG_SZ, text(std::u16string(u"abc\0", 4)));
  ULONG chars = 0;
  // With no buffer only the needed count is reported: "abc" plus its terminator is 4.
  EXPECT_EQ(key.QueryStringValue(u"value", nullptr, &chars), ERROR_SUCCESS);
  EXPECT_EQ(chars, 4u);
  PutRaw(key, u"empty", REG_SZ, {});
  // Starts non-empty to show the reader replaces the string rather than appending.
  std::u16string read = u"old";
  EXPECT_EQ(key.QueryStringValueToString(u"empty", read), ERROR_SUCCESS);
  EXPECT_EQ(read, u"");
  WCHAR none[1] = {u'x'};
  chars = 0;
  EXPECT_EQ(key.QueryStringValue(u"empty", none, &chars), ERROR_SUCCESS);
  EXPECT_EQ(none[0], u'x') << "a buffer of no characters is not written";
}

// Both a GUID without braces and non-GUID text are refused. On every failure, including a missing
// value, the output is reset to GUID_NULL, which is why it starts non-zero.
TEST_F(RegKey, GuidValuesMustBeBracedGuids) {
  CRegKey key;
  OpenTestKey(key);
  for (const char16_t* stored : {u"83EEF1DB-16A2-426F-843D-85A5348337C1", u"{not a guid}"}) {
    SCOPED_TRACE(plat::Utf16ToUtf8(stored));
    ASSERT_EQ(key.SetStringValue(u"guid", stored), ERROR_SUCCESS);
    GUID guid = {1, 2, 3, {4}};
    EXPECT_EQ(key.QueryGUIDValue(u"guid", guid), ERROR_INVALID_DATA);
    EXPECT_EQ(guid, GUID_NULL);
  }
  GUID guid = {1, 2, 3, {4}};
  EXPECT_EQ(key.QueryGUIDValue(u"missing", guid), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(guid, GUID_NULL);
}

// Create and Open hand over to a new handle only when they succeed; a failed call leaves the held
// key in place.
TEST_F(RegKey, CreateOpenAndCloseReplaceTheHeldKeyOnlyOnSuccess) {
  auto impl = std::make_shared<CRegKeyImpl>();
  CRegKey key(impl);
  DWORD disposition = 0;
  // The first Create is expected to make the key, and the second only opens it, as the disposition
  // shows.
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kKeyPath, nullptr, 0, KEY_ALL_ACCESS, nullptr, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kKeyPath, nullptr, 0, KEY_ALL_ACCESS, nullptr, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // The key held before is closed as its flag says; the new one starts without it.
  impl->SetDeleteOnClose(true);
  // Creating the parent replaces the held test key. Because impl's delete-on-close flag is set,
  // that old key is deleted as it closes, so kKeyPath no longer exists. The flag is then false for
  // the parent now held.
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex", nullptr, 0, KEY_ALL_ACCESS, nullptr, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_FALSE(impl->GetDeleteOnClose());
  EXPECT_FALSE(Exists(kKeyPath));

  HKEY held = key.GetHandle();
  // 77 shows that a failed Create still overwrites the disposition, here with 0.
  disposition = 77;
  const auto noKey = reinterpret_cast<HKEY>(0x1234);
  EXPECT_EQ(key.Create(noKey, u"x", nullptr, 0, KEY_ALL_ACCESS, nullptr, &disposition), ERROR_INVALID_HANDLE);
  EXPECT_EQ(disposition, 0u) << "written on failure too";
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.GetHandle(), held) << "still held";

  // Detach forgets without closing; Attach takes a handle as it is.
  HKEY detached = key.Detach();
  EXPECT_EQ(key.GetHandle(), nullptr);
  // The detached handle is still open: a write through it succeeds. The 4 bytes are "x" plus its
  // terminator.
  EXPECT_EQ(RegSetValueExW(detached, u"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"x"), 4), ERROR_SUCCESS);
  CRegKey other;
  // Attach adopts the handle as is, so other's DeleteValue removes the value written just above.
  other.Attach(detached);
  EXPECT_EQ(other.DeleteValue(u"v"), ERROR_SUCCESS);
}

TEST_F(RegKey, DeleteOnCloseTakesTheKeyWithEverythingBelow) {
  auto impl = std::make_shared<CRegKeyImpl>();
  {
    CRegKey key(impl);
    OpenTestKey(key);
    ASSERT_EQ(key.SetDWORDValue(u"v", 1), ERROR_SUCCESS);
    CRegKey child;
    // Creates two nested levels in one call. child is declared after key, so it is destroyed
    // first, before key's close deletes the tree.
    ASSERT_EQ(child.Create(key.GetHandle(), u"child\\grandchild"), ERROR_SUCCESS);
    impl->SetDeleteOnClose(true);
  }
  // The test still holds impl, so it outlives the facade. Its handle is gone and its flag is
  // cleared.
  EXPECT_EQ(impl->GetHandle(), nullptr);
  EXPECT_FALSE(impl->GetDeleteOnClose());
  EXPECT_FALSE(Exists(kKeyPath));
  EXPECT_TRUE(Exists(u"SOFTWARE\\Halvex"));
}

TEST_F(RegKey, FacadesSharingAnImplementationShareTheKey) {
  auto impl = std::make_shared<CRegKeyImpl>();
  auto first = std::make_unique<CRegKey>(impl);
  CRegKey second(impl);
  OpenTestKey(*first);
  EXPECT_EQ(second.SetDWORDValue(u"v", 5), ERROR_SUCCESS);
  // Destroying one facade closes the key in the impl they share, so the other sees no handle and
  // its writes fail.
  first.reset();
  EXPECT_EQ(second.GetHandle(), nullptr) << "closed for both";
  EXPECT_EQ(second.SetDWORDValue(u"v", 5), ERROR_INVALID_HANDLE);
  // A CRegKey built from a null impl can still Create.
  CRegKey plain(nullptr);
  EXPECT_EQ(plain.Create(HKEY_LOCAL_MACHINE, kKeyPath), ERROR_SUCCESS) << "an empty implementation is replaced";
}

TEST_F(RegKey, RecurseDeleteKeyTakesAWholeTree) {
  CRegKey key;
  OpenTestKey(key);
  for (const char16_t* path : {u"tree\\a\\a1", u"tree\\a\\a2", u"tree\\b\\b1\\deep", u"tree\\c"}) {
    CRegKey made;
    ASSERT_EQ(made.Create(key.GetHandle(), path), ERROR_SUCCESS);
    ASSERT_EQ(made.SetDWORDValue(u"v", 1), ERROR_SUCCESS);
  }
  // DeleteSubKey refuses a key that has sub-keys; RecurseDeleteKey removes all four paths, and a
  // second call finds nothing.
  EXPECT_EQ(key.DeleteSubKey(u"tree"), ERROR_ACCESS_DENIED) << "a key with sub-keys stays";
  EXPECT_EQ(key.RecurseDeleteKey(u"tree"), ERROR_SUCCESS);
  EXPECT_TRUE(ptxtest::SubKeyNames(key.GetHandle()).empty());
  EXPECT_EQ(key.RecurseDeleteKey(u"tree"), ERROR_FILE_NOT_FOUND);
  // Null names are refused as invalid parameters.
  EXPECT_EQ(key.DeleteSubKey(nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key.DeleteValue(nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
