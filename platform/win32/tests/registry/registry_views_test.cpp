/*
 * Tests the 32-bit and 64-bit registry views and the roots that are built from other keys. Write
 * creates a key in the given view and stores a DWORD, and Read opens it in a view and returns the
 * DWORD or 0, so every value the tests expect is nonzero. The tests check where 32-bit writes are
 * redirected below WOW6432Node, that the two views keep separate values and that a view passes on
 * to keys opened below, how HKEY_CLASSES_ROOT merges the user's classes over the machine's, and
 * that HKEY_CURRENT_USER and HKEY_CURRENT_CONFIG lead to keys below HKEY_USERS and
 * HKEY_LOCAL_MACHINE.
 */
#include <windows.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/registry.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ptxtest::UniqueKey;

class RegistryViews : public ptxtest::MachineTest {
 protected:
  // view is ORed into the access mask: KEY_WOW64_32KEY, KEY_WOW64_64KEY, or 0 for the native view.
  static void Write(HKEY root, LPCWSTR path, REGSAM view, LPCWSTR name, DWORD value) {
    UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
  }
  // The value, or 0 when the key or the value is missing.
  static DWORD Read(HKEY root, LPCWSTR path, REGSAM view, LPCWSTR name) {
    DWORD value = 0, size = sizeof value;
    UniqueKey key;
    if (RegOpenKeyExW(root, path, 0, KEY_READ | view, key.put()) != ERROR_SUCCESS) return 0;
    if (RegQueryValueExW(key.get(), name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS)
      return 0;
    return value;
  }
};

TEST_F(RegistryViews, ThirtyTwoBitViewIsRedirectedWhereTheHomeSystemRedirectsIt) {
  struct Case {
    const char* name;
    HKEY root;
    LPCWSTR path;        // written in the 32-bit view
    LPCWSTR nativePath;  // where the 64-bit view finds it below HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER
    HKEY nativeRoot;
  };
  // ".ptx" is a class key shared by both views and is not redirected; user software is not
  // redirected; a path already below WOW6432Node is not redirected again. "Wow6432Node" in the
  // machine classes case is spelled in another case, which still matches.
  const Case cases[] = {
      {"software", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Karvell", u"SOFTWARE\\WOW6432Node\\Halvex\\Karvell",
       HKEY_LOCAL_MACHINE},
      {"class id", HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}",
       u"SOFTWARE\\Classes\\WOW6432Node\\CLSID\\{00000000-0000-0000-0000-000000000001}", HKEY_LOCAL_MACHINE},
      {"shared class key", HKEY_CLASSES_ROOT, u".ptx", u"SOFTWARE\\Classes\\.ptx", HKEY_LOCAL_MACHINE},
      {"machine classes", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Interface\\{1}",
       u"SOFTWARE\\Classes\\Wow6432Node\\Interface\\{1}", HKEY_LOCAL_MACHINE},
      {"user software is shared", HKEY_CURRENT_USER, u"Software\\Halvex", u"Software\\Halvex", HKEY_CURRENT_USER},
      {"already redirected", HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\X", u"SOFTWARE\\WOW6432Node\\X",
       HKEY_LOCAL_MACHINE},
  };
  // mark is incremented before each case, so the first case writes 2 and each case a different
  // nonzero value; a leftover value from an earlier case cannot match.
  DWORD mark = 1;
  for (const auto& c : cases) {
    ++mark;
    Write(c.root, c.path, KEY_WOW64_32KEY, u"mark", mark);
    EXPECT_EQ(Read(c.root, c.path, KEY_WOW64_32KEY, u"mark"), mark) << c.name;
    // Reading the native path through the 64-bit view shows where the 32-bit write landed.
    EXPECT_EQ(Read(c.nativeRoot, c.nativePath, KEY_WOW64_64KEY, u"mark"), mark) << c.name;
  }
}

TEST_F(RegistryViews, TheTwoViewsKeepSeparateValues) {
  Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Karvell", KEY_WOW64_32KEY, u"szInstallDir64", 32);
  Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Karvell", KEY_WOW64_64KEY, u"szInstallDir64", 64);
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Karvell", KEY_WOW64_32KEY, u"szInstallDir64"), 32u);
  // With no view flag the 64-bit value is read.
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Karvell", 0, u"szInstallDir64"), 64u) << "native is 64-bit";

  // A key opened in the 32-bit view keeps it for what is opened below it.
  UniqueKey halvex32, karvell;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex", 0, KEY_READ | KEY_WOW64_32KEY, halvex32.put()),
            ERROR_SUCCESS);
  // Opening Karvell without a view flag keeps the 32-bit view of its parent, while an explicit
  // KEY_WOW64_64KEY overrides it.
  EXPECT_EQ(Read(halvex32.get(), u"Karvell", 0, u"szInstallDir64"), 32u);
  EXPECT_EQ(Read(halvex32.get(), u"Karvell", KEY_WOW64_64KEY, u"szInstallDir64"), 64u);

  // Deleting in the 32-bit view removes only the redirected copy; the 64-bit key and its value
  // remain.
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Karvell", KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Karvell", KEY_WOW64_32KEY, u"szInstallDir64"), 0u);
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Karvell", KEY_WOW64_64KEY, u"szInstallDir64"), 64u);
}

TEST_F(RegistryViews, ClassesRootMergesTheUsersClassesOverTheMachines) {
  // PtxShared exists in both trees, PtxUserOnly only for the user, PtxMachineOnly only for the
  // machine.
  Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\PtxShared", 0, u"both", 1);
  Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\PtxShared", 0, u"machineOnly", 2);
  Write(HKEY_CURRENT_USER, u"Software\\Classes\\PtxShared", 0, u"both", 10);
  Write(HKEY_CURRENT_USER, u"Software\\Classes\\PtxUserOnly", 0, u"x", 1);
  Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\PtxMachineOnly", 0, u"x", 1);

  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, u"PtxShared", 0, u"both"), 10u) << "the user's value wins";
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, u"PtxShared", 0, u"machineOnly"), 2u);
  DWORD values = 0;
  UniqueKey shared;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"PtxShared", 0, KEY_READ, shared.put()), ERROR_SUCCESS);
  RegQueryInfoKeyW(shared.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                   nullptr, nullptr);
  // "both" counts once in the merged key, and machineOnly is the second value.
  EXPECT_EQ(values, 2u);

  // Each class name appears once in the merged root, whichever tree holds it.
  EXPECT_EQ(ptxtest::SubKeyNames(HKEY_CLASSES_ROOT),
            (std::vector<std::u16string>{u"PtxMachineOnly", u"PtxShared", u"PtxUserOnly"}));

  // Writes go to the user's key where there is one, else to the machine's; new keys are
  // the machine's.
  Write(HKEY_CLASSES_ROOT, u"PtxShared", 0, u"written", 5);
  EXPECT_EQ(Read(HKEY_CURRENT_USER, u"Software\\Classes\\PtxShared", 0, u"written"), 5u);
  Write(HKEY_CLASSES_ROOT, u"PtxMachineOnly", 0, u"written", 6);
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\PtxMachineOnly", 0, u"written"), 6u);
  // PtxNew exists in neither tree, so it is created below the machine's classes only.
  Write(HKEY_CLASSES_ROOT, u"PtxNew\\Sub", 0, u"written", 7);
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\PtxNew\\Sub", 0, u"written"), 7u);
  EXPECT_EQ(Read(HKEY_CURRENT_USER, u"Software\\Classes\\PtxNew\\Sub", 0, u"written"), 0u);
}

TEST_F(RegistryViews, CurrentUserAndCurrentConfigAreKeysOfTheHives) {
  Write(HKEY_CURRENT_USER, u"Software\\Halvex", 0, u"user", 3);
  UniqueKey users;
  // A null subkey opens HKEY_USERS itself.
  ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, nullptr, 0, KEY_READ, users.put()), ERROR_SUCCESS);
  bool found = false;
  // Which SID is the current user is not known here, so every user key is searched for the value.
  for (const auto& sid : ptxtest::SubKeyNames(users.get())) {
    const std::u16string path = sid + u"\\Software\\Halvex";
    found = found || Read(HKEY_USERS, path.c_str(), 0, u"user") == 3;
  }
  EXPECT_TRUE(found) << "HKEY_CURRENT_USER is the user's key below HKEY_USERS";

  UniqueKey current;
  // RegOpenCurrentUser must lead to the same user key as HKEY_CURRENT_USER.
  ASSERT_EQ(RegOpenCurrentUser(KEY_READ, current.put()), ERROR_SUCCESS);
  EXPECT_EQ(Read(current.get(), u"Software\\Halvex", 0, u"user"), 3u);

  Write(HKEY_CURRENT_CONFIG, u"Software\\Fonts", 0, u"LogPixels", 96);
  // HKEY_CURRENT_CONFIG is expected to be the current hardware profile below the machine's
  // CurrentControlSet.
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts", 0,
                 u"LogPixels"),
            96u);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS) << "predefined keys close as no-ops";
}

}  // namespace
