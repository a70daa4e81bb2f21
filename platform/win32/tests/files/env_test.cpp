/*
 * Tests the simulated process environment: the default variables of a fresh machine, lookup and
 * replacement by case-insensitive name, the Win32 buffer-size rules for reading and expanding, and
 * `%name%` expansion. `Variable` and `Expanded` wrap the reads in fixed 512-character buffers so
 * each case can compare plain strings. A new machine root restarts from the defaults.
 */
#include <ptxtest/machine_test.h>
#include <win32/files/machine.h>
#include <win32/text/utf.h>
#include <windows.h>

#include <string>

namespace {

using EnvTest = ptxtest::MachineTest;

// On failure `GetEnvironmentVariableW` returns 0, so a missing variable comes back as an empty
// string.
std::u16string Variable(const char16_t* name) {
  WCHAR buffer[512] = {};
  const DWORD length = GetEnvironmentVariableW(name, buffer, 512);
  return std::u16string(buffer, length);
}

std::u16string Expanded(const char16_t* text) {
  WCHAR buffer[512] = {};
  const DWORD size = ExpandEnvironmentStringsW(text, buffer, 512);
  EXPECT_GT(size, 0u);
  // The expansion size counts the terminator: "C:\x" expands to a size of 5, giving 4 characters.
  return std::u16string(buffer, size - 1);
}

TEST_F(EnvTest, FreshMachineHasTheWindowsDefaultsUnderAnyCase) {
  // These settings feed every user- and computer-derived default below, such as `USERPROFILE`
  // "C:\Users\alice" and `USERDOMAIN` "DESK-7".
  plat::SetMachineSetting("user_name", "alice");
  plat::SetMachineSetting("computer_name", "DESK-7");
  const struct {
    const char16_t* name;
    std::u16string_view value;
  } cases[] = {
      {u"SystemRoot", u"C:\\Windows"},
      {u"WINDIR", u"C:\\Windows"},
      {u"systemdrive", u"C:"},
      {u"ProgramData", u"C:\\ProgramData"},
      {u"ALLUSERSPROFILE", u"C:\\ProgramData"},
      {u"ProgramFiles", u"C:\\Program Files"},
      {u"ProgramFiles(x86)", u"C:\\Program Files (x86)"},
      {u"ProgramW6432", u"C:\\Program Files"},
      {u"CommonProgramFiles", u"C:\\Program Files\\Common Files"},
      {u"CommonProgramFiles(x86)", u"C:\\Program Files (x86)\\Common Files"},
      {u"PUBLIC", u"C:\\Users\\Public"},
      {u"USERPROFILE", u"C:\\Users\\alice"},
      {u"APPDATA", u"C:\\Users\\alice\\AppData\\Roaming"},
      {u"LOCALAPPDATA", u"C:\\Users\\alice\\AppData\\Local"},
      {u"TEMP", u"C:\\Users\\alice\\AppData\\Local\\Temp"},
      {u"TMP", u"C:\\Users\\alice\\AppData\\Local\\Temp"},
      {u"USERNAME", u"alice"},
      {u"COMPUTERNAME", u"DESK-7"},
      {u"USERDOMAIN", u"DESK-7"},
      {u"OS", u"Windows_NT"},
      {u"PROCESSOR_ARCHITECTURE", u"AMD64"},
  };
  for (const auto& c : cases) EXPECT_EQ(Variable(c.name), c.value) << plat::Utf16ToUtf8(c.name);
  EXPECT_TRUE(Variable(u"Path").starts_with(u"C:\\Windows\\system32;C:\\Windows;"));
  EXPECT_NE(Variable(u"PATHEXT").find(u".EXE"), std::u16string::npos);
  EXPECT_EQ(GetEnvironmentVariableW(u"HOME", nullptr, 0), 0u);  // nothing of the host's
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST_F(EnvTest, GetFollowsTheSizeProtocol) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"Probe", u"value"));
  WCHAR buffer[6] = {u'x'};
  // "value" needs 5 characters plus a terminator. With room for 5, the call returns 6 and leaves
  // the buffer untouched. With room for 6, it returns 5, the length without the terminator.
  EXPECT_EQ(GetEnvironmentVariableW(u"PROBE", buffer, 5), 6u);  // too small: the size needed
  EXPECT_EQ(buffer[0], u'x');
  EXPECT_EQ(GetEnvironmentVariableW(u"PROBE", buffer, 6), 5u);
  EXPECT_EQ(std::u16string(buffer), u"value");
  ASSERT_TRUE(SetEnvironmentVariableW(u"Empty", u""));
  // An empty value also returns 0, but `ERROR_SUCCESS` tells it apart from a missing variable.
  EXPECT_EQ(GetEnvironmentVariableW(u"Empty", buffer, 6), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(EnvTest, SetReplacesAndNullValueRemoves) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"Mixed", u"one"));
  ASSERT_TRUE(SetEnvironmentVariableW(u"MIXED", u"two"));
  EXPECT_EQ(Variable(u"mixed"), u"two");
  ASSERT_TRUE(SetEnvironmentVariableW(u"mixed", nullptr));
  EXPECT_EQ(GetEnvironmentVariableW(u"Mixed", nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  // Removing a variable that was never set still succeeds.
  EXPECT_TRUE(SetEnvironmentVariableW(u"NeverSet", nullptr));
  for (const char16_t* bad : {u"", u"A=B"}) {
    EXPECT_FALSE(SetEnvironmentVariableW(bad, u"x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(EnvTest, NewMachineRootStartsFromTheDefaultsAgain) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"TEMP", u"C:\\Elsewhere"));
  {
    ptxtest::ScopedMachineRoot other;
    // The inner root uses the default user name "User" and does not see the TEMP set at 445. The
    // outer root also shows the default again after the inner scope ends.
    EXPECT_EQ(Variable(u"TEMP"), u"C:\\Users\\User\\AppData\\Local\\Temp");
  }
  EXPECT_EQ(Variable(u"TEMP"), u"C:\\Users\\User\\AppData\\Local\\Temp");
}

TEST_F(EnvTest, ExpansionReplacesKnownNamesOnly) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"Dir", u"C:\\x"));
  const struct {
    const char16_t* in;
    std::u16string_view out;
  } cases[] = {
      {u"%DIR%\\log.ini", u"C:\\x\\log.ini"},
      {u"%dir%%Dir%", u"C:\\xC:\\x"},
      {u"%Unknown%\\a", u"%Unknown%\\a"},
      {u"%Unknown%DIR%", u"%UnknownC:\\x"},  // the closing sign of an unknown name may open the next
      {u"100%", u"100%"},
      {u"%%", u"%%"},
      {u"a%%DIR%b", u"a%C:\\xb"},
      {u"no signs", u"no signs"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(Expanded(c.in), c.out) << plat::Utf16ToUtf8(c.in);
}

TEST_F(EnvTest, ExpansionReportsTheSizeWithItsTerminator) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"Dir", u"C:\\x"));
  // "C:\x\y" is 6 characters, so the size needed is 7. A 6-character buffer gets that size back
  // and is left untouched.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%Dir%\\y", nullptr, 0), 7u);
  WCHAR small[6] = {u'q'};
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%Dir%\\y", small, 6), 7u);
  EXPECT_EQ(small[0], u'q');
  WCHAR exact[7] = {};
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%Dir%\\y", exact, 7), 7u);
  EXPECT_EQ(std::u16string(exact), u"C:\\x\\y");
}

}  // namespace
