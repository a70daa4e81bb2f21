/*
 * Tests that the registry is saved to hive files under the machine root and loaded back exactly. A
 * test writes through the fixture's Write helper, then calls ReloadFromDisk so that the next
 * access reads the files again, and compares what Read returns with what was written. Other tests
 * read a hive's text directly, run a predicate in a child process on the same root to show that
 * writes and watches cross processes, and replace a hive with damaged text to show that it is set
 * aside and the last good copy is used. Read returns a three-byte sentinel for a missing value, so
 * a failed lookup shows up as an unequal comparison.
 */
#include <windows.h>
#include <win32/files/machine.h>

#include <ptxtest/child_process.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/registry.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using ptxtest::UniqueHandle;
using ptxtest::UniqueKey;
using Bytes = std::vector<BYTE>;

class RegistryPersistence : public ptxtest::MachineTest {
 protected:
  // Forgets the registry this process holds, so that the next call loads it from disk,
  // as a new process would.
  void ReloadFromDisk() { plat::SetMachineRoot(root()); }

  // Returns the whole .reg file for the hive, or an empty string when the file cannot be opened,
  // since the iterators then meet at once.
  std::string HiveText(const char* hive) const {
    std::ifstream file(root() / "registry" / (std::string(hive) + ".reg"));
    // The extra parentheses around the first iterator keep this from parsing as a function
    // declaration.
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  // Runs `body` in a child process on this machine root; its exit status (0: passed).
  static int InChild(const std::function<bool()>& body) {
    // The child reports 0 when body returns true and 1 otherwise; the parent reads that status
    // through Next.
    ptxtest::ChildProcess child([&](const ptxtest::ChildProcess::Link& link) { link.Tell(body() ? 0 : 1); });
    const auto result = child.Next();
    // -1 when Next yields no result, so it never equals the 0 a passing child sends.
    return result ? static_cast<int>(*result) : -1;
  }

  // RegCreateKeyExW opens the key or creates it along with any missing parents; the first nonzero
  // error is returned, and the key closes on return.
  static LONG Write(LPCWSTR path, LPCWSTR name, DWORD type, const Bytes& data, HKEY root = HKEY_LOCAL_MACHINE) {
    UniqueKey key;
    if (const LONG error = RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr))
      return error;
    return RegSetValueExW(key.get(), name, 0, type, data.data(), static_cast<DWORD>(data.size()));
  }

  // Uses the two-call size protocol: the first query with a null buffer reports the size, and the
  // second fills a buffer of exactly that size.
  static Bytes Read(LPCWSTR path, LPCWSTR name, DWORD* type = nullptr, HKEY root = HKEY_LOCAL_MACHINE) {
    UniqueKey key;
    DWORD size = 0;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS ||
        RegQueryValueExW(key.get(), name, nullptr, type, nullptr, &size) != ERROR_SUCCESS)
      return {0xFF, 0xFF, 0xFF};  // stands for "missing"
    Bytes data(size);
    RegQueryValueExW(key.get(), name, nullptr, type, data.data(), &size);
    return data;
  }
};

TEST_F(RegistryPersistence, EverythingWrittenComesBackFromDisk) {
  struct Case {
    const char* name;
    std::u16string path;
    std::u16string value;
    DWORD type;
    Bytes data;
  };
  // The cases include data that is not well formed for its type: unterminated or odd-sized
  // strings, embedded NULs, lone surrogates, a two-byte DWORD and empty values. The hive format
  // must give back the exact bytes and type whatever they are.
  const Case cases[] = {
      {"plain string", u"SOFTWARE\\Halvex\\PTX", u"Install Dir", REG_SZ,
       ptxtest::Utf16Bytes(std::u16string(u"C:\\Program Files\\Halvex\\PTX") + u'\0')},
      {"quotes and escapes", u"SOFTWARE\\Halvex\\PTX", u"say \"hi\"\\now\n", REG_SZ,
       ptxtest::Utf16Bytes(std::u16string(u"tab\there \"q\" \\ \u00e9\u20ac \U0001F600") + u'\0')},
      {"lone surrogate", u"SOFTWARE\\Odd", u"\xD800", REG_SZ, ptxtest::Utf16Bytes(std::u16string(u"a\xDC00z") + u'\0')},
      {"unterminated string", u"SOFTWARE\\Odd", u"raw", REG_SZ, ptxtest::Utf16Bytes(u"no end")},
      {"odd-sized string", u"SOFTWARE\\Odd", u"odd", REG_EXPAND_SZ, {'a', 0, 'b'}},
      {"string with a NUL inside", u"SOFTWARE\\Odd", u"nul", REG_SZ, ptxtest::Utf16Bytes(std::u16string(u"a\0b\0", 4))},
      {"multi-string", u"SOFTWARE\\Halvex\\PTX", u"list", REG_MULTI_SZ,
       ptxtest::Utf16Bytes(std::u16string(u"one\0two\0\0", 9))},
      {"empty multi-string", u"SOFTWARE\\Odd", u"empty list", REG_MULTI_SZ,
       ptxtest::Utf16Bytes(std::u16string(u"\0", 1))},
      {"irregular multi-string", u"SOFTWARE\\Odd", u"gappy", REG_MULTI_SZ,
       ptxtest::Utf16Bytes(std::u16string(u"a\0\0b\0\0", 6))},
      {"dword", u"SOFTWARE\\Halvex\\PTX", u"", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {"short dword", u"SOFTWARE\\Odd", u"short", REG_DWORD, {1, 2}},
      {"qword", u"SOFTWARE\\Halvex\\PTX", u"LastCheckTime", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80}},
      {"binary", u"SOFTWARE\\Halvex\\PTX", u"blob", REG_BINARY, {0, 1, 0xFF}},
      {"empty binary", u"SOFTWARE\\Halvex\\PTX", u"nothing", REG_BINARY, {}},
      {"other type", u"SOFTWARE\\Odd", u"big endian", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}},
      {"key names to escape", u"SOFTWARE\\100% [odd] \x01 \xDBFF", u"v", REG_DWORD, {1, 0, 0, 0}},
      {"user hive", u"Software\\Halvex", u"user", REG_DWORD, {2, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // Machine paths are spelled "SOFTWARE" and user paths "Software", and starts_with is
    // case-sensitive, so "Software\\Halvex" goes to HKEY_CURRENT_USER and "SOFTWARE\\Odd" to
    // HKEY_LOCAL_MACHINE.
    const HKEY root = c.path.starts_with(u"Software") ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    ASSERT_EQ(Write(c.path.c_str(), c.value.c_str(), c.type, c.data, root), ERROR_SUCCESS) << c.name;
  }
  // Every write happens before the reload, so each read afterwards can only be served from the
  // files.
  ReloadFromDisk();
  for (const auto& c : cases) {
    const HKEY root = c.path.starts_with(u"Software") ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    DWORD type = 0;
    EXPECT_EQ(Read(c.path.c_str(), c.value.c_str(), &type, root), c.data) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
}

TEST_F(RegistryPersistence, HivesAreReadableText) {
  ASSERT_EQ(Write(u"SOFTWARE\\Halvex\\PTX", u"Install Dir", REG_SZ,
                  ptxtest::Utf16Bytes(std::u16string(u"C:\\Program Files\\Halvex\\PTX") + u'\0')),
            ERROR_SUCCESS);
  ASSERT_EQ(Write(u"SOFTWARE\\Halvex\\PTX", u"PnpDelay", REG_DWORD, {60, 0, 0, 0}), ERROR_SUCCESS);
  // No reload is done first, so the writes must already be in the file by the time Write returns.
  const auto text = HiveText("HKEY_LOCAL_MACHINE");
  EXPECT_NE(text.find("\n[SOFTWARE\\Halvex\\PTX]\n"), std::string::npos) << text;
  // The file doubles each backslash inside quotes, and the C++ literal doubles it again, so each
  // separator of the path shows as four backslashes here; the terminating NUL does not appear in
  // the text.
  EXPECT_NE(text.find("\n\"Install Dir\"=sz:\"C:\\\\Program Files\\\\Halvex\\\\PTX\"\n"), std::string::npos) << text;
  // DWORD data is written as eight lowercase hex digits: the bytes {60, 0, 0, 0} read
  // little-endian give 60, which is 0x3c, so the line reads "0000003c".
  EXPECT_NE(text.find("\n\"PnpDelay\"=dword:0000003c\n"), std::string::npos) << text;
}

TEST_F(RegistryPersistence, KeyDetailsComeBackFromDisk) {
  UniqueKey key;
  // Not const, because RegCreateKeyExW takes the class as a writable string.
  WCHAR className[] = u"PtxClass";
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Detailed", 0, className, 0, KEY_ALL_ACCESS, nullptr,
                            key.put(), nullptr),
            ERROR_SUCCESS);
  // An empty descriptor that has only SE_DACL_PRESENT set carries a null DACL; it gives the key a
  // known security to compare after the reload.
  SECURITY_DESCRIPTOR nullDacl{};
  nullDacl.Revision = SECURITY_DESCRIPTOR_REVISION;
  nullDacl.Control = SE_DACL_PRESENT;
  ASSERT_EQ(RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, &nullDacl), ERROR_SUCCESS);
  // Gathers the class, the last write time and the DACL and owner, so that all of them are
  // compared as one tuple.
  auto describe = [](HKEY k) {
    WCHAR keyClass[32];
    DWORD classLength = 32, securityLength = 0;
    FILETIME written{};
    // This query also reports the size of the key's security descriptor, which sizes the buffer
    // below.
    RegQueryInfoKeyW(k, keyClass, &classLength, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     &securityLength, &written);
    Bytes security(securityLength);
    RegGetKeySecurity(k, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, security.data(), &securityLength);
    // Trims the buffer to the length RegGetKeySecurity actually wrote.
    security.resize(securityLength);
    // classLength comes back as the class length in characters without the NUL, so the string
    // holds exactly "PtxClass".
    return std::make_tuple(std::u16string(keyClass, classLength), written.dwLowDateTime, written.dwHighDateTime,
                           security);
  };
  const auto before = describe(key.get());
  // Closes the key before the reload so no handle still refers to the old in-memory state.
  key.reset();
  // Moves the clock two hours ahead, so a write time stamped afresh during loading would no longer
  // match the one saved before.
  clock().Advance(std::chrono::hours(2));
  ReloadFromDisk();
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Detailed", 0, KEY_READ, key.put()), ERROR_SUCCESS);
  EXPECT_EQ(describe(key.get()), before);
  EXPECT_EQ(std::get<0>(before), u"PtxClass");
}

TEST_F(RegistryPersistence, AnotherProcessSeesTheWritesAndItsWritesAreSeen) {
  ASSERT_EQ(Write(u"SOFTWARE\\Halvex\\PTX", u"fromParent", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  UniqueKey doomed, watched;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX\\Doomed", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, doomed.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", 0, KEY_READ, watched.put()), ERROR_SUCCESS);
  const UniqueHandle changed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The watch is armed in the parent before the child starts, so only the child's write can signal
  // it.
  ASSERT_EQ(RegNotifyChangeKeyValue(watched.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed.get(), TRUE),
            ERROR_SUCCESS);

  // The && chain stops at the first failing step, and the child then reports 1.
  EXPECT_EQ(InChild([] {
              return Read(u"SOFTWARE\\Halvex\\PTX", u"fromParent") == Bytes{1, 0, 0, 0} &&
                     Write(u"SOFTWARE\\Halvex\\PTX", u"fromChild", REG_DWORD, {2, 0, 0, 0}) == ERROR_SUCCESS &&
                     RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX\\Doomed") == ERROR_SUCCESS;
            }),
            0);

  DWORD value = 0, size = sizeof value;
  // watched was opened before the child wrote, so this read shows that an existing handle sees the
  // other process's change without reopening.
  EXPECT_EQ(RegQueryValueExW(watched.get(), u"fromChild", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size),
            ERROR_SUCCESS)
      << "an open handle sees the other process's write";
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(WaitForSingleObject(changed.get(), 0), WAIT_OBJECT_0) << "and the watch saw it";
  // doomed was opened before the child deleted its key; a write through that stale handle must
  // report ERROR_KEY_DELETED.
  EXPECT_EQ(RegSetValueExW(doomed.get(), u"x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
            ERROR_KEY_DELETED);
}

TEST_F(RegistryPersistence, WritersInTwoProcessesLoseNothing) {
  constexpr int kEach = 40;
  auto writeMany = [](const char16_t* prefix) {
    bool ok = true;
    for (int i = 0; i < kEach; ++i) {
      const auto digits = std::to_string(i);
      // Builds names such as "child-0" through "child-39", so the two processes never write the
      // same name.
      const std::u16string name = prefix + std::u16string(digits.begin(), digits.end());
      // ok && stops writing after the first failure.
      ok = ok && Write(u"SOFTWARE\\Shared", name.c_str(), REG_DWORD, {1, 0, 0, 0}) == ERROR_SUCCESS;
    }
    return ok;
  };
  // The child starts writing while the parent writes its own names below the same key, so the two
  // saves run concurrently.
  ptxtest::ChildProcess child([&](const ptxtest::ChildProcess::Link& link) { link.Tell(writeMany(u"child-") ? 0 : 1); });
  EXPECT_TRUE(writeMany(u"parent-"));
  // Waits for the child's status before reloading, so both processes have finished writing.
  ASSERT_EQ(child.Next(), DWORD{0});

  ReloadFromDisk();
  UniqueKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", 0, KEY_READ, key.put()), ERROR_SUCCESS);
  DWORD values = 0;
  RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  // 2 × 40 = 80 values are expected: all the writes of both processes must have reached the file.
  EXPECT_EQ(values, 2u * kEach);
}

TEST_F(RegistryPersistence, AHiveThatCannotBeReadIsKeptAsideAndTheRegistryGoesOn) {
  ASSERT_EQ(Write(u"SOFTWARE\\Halvex", u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  // The second line is neither a key header nor a name=value pair, so the file cannot be parsed.
  const std::string damaged = "[SOFTWARE]\nthis is not a value\n";
  // The temporary stream truncates the file and closes at the end of the statement, so the damaged
  // text is complete before the registry next reads it.
  std::ofstream(root() / "registry" / "HKEY_LOCAL_MACHINE.reg") << damaged;
  UniqueKey key;
  // Opening still succeeds although the hive file cannot be read.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, key.put()), ERROR_SUCCESS);
  EXPECT_EQ(Read(u"SOFTWARE\\Halvex", u"v"), (Bytes{1, 0, 0, 0})) << "from the copy the last save kept";
  // Saving after the damage must write a new hive without touching the copy set aside.
  EXPECT_EQ(Write(u"SOFTWARE\\Halvex", u"v", REG_DWORD, {2, 0, 0, 0}), ERROR_SUCCESS);
  // The damaged file is expected under the same name with ".bad" appended.
  std::ifstream kept(root() / "registry" / "HKEY_LOCAL_MACHINE.reg.bad");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), damaged)
      << "the damaged file is kept aside, not overwritten";
}

}  // namespace
