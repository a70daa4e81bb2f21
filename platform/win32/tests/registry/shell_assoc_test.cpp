/*
 * Checks how AssocQueryStringW turns the http protocol or a file extension into the program and
 * command registered under HKEY_CLASSES_ROOT. The fixture writes default values with SetDefault
 * and creates files with MakeFile. It reads answers through Query, which returns the HRESULT and
 * also hands back the buffer text, so each check can look at both. Every case rewrites the same
 * open-command key before it queries, so a later write replaces an earlier one. The last test also
 * checks the size reporting and truncation of short buffers.
 */
#include <shlwapi.h>
#include <windows.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class ShellAssoc : public ptxtest::MachineTest {
 protected:
  // HKCR "<key>" default value.
  static void SetDefault(const std::u16string& key, const std::u16string& value, DWORD type = REG_SZ) {
    ptxtest::UniqueKey handle;
    // The key is created if needed and opened for writing. A failing ASSERT_EQ here returns only
    // from this helper, not from the calling test.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, handle.put(), nullptr),
              ERROR_SUCCESS);
    // The byte count includes the terminating null. A 4-character value is written as (4 + 1) * 2
    // = 10 bytes.
    ASSERT_EQ(RegSetValueExW(handle.get(), nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
  }
  static void MakeFile(const std::u16string& path) {
    ptxtest::UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // The file only needs to exist. CREATE_ALWAYS makes it empty and replaces any earlier file at
    // that path.
    ASSERT_TRUE(file);
  }
  // text takes whatever the call left in the buffer, up to the first null. This happens whether
  // the call succeeds or fails.
  static HRESULT Query(ASSOCF flags, ASSOCSTR str, LPCWSTR assoc, std::u16string& text) {
    // size is counted in characters and matches the buffer. The zeroed buffer makes text come back
    // empty when the call writes nothing.
    WCHAR buffer[261] = {};
    DWORD size = 261;
    const HRESULT hr = AssocQueryStringW(flags, str, assoc, nullptr, buffer, &size);
    text = buffer;
    return hr;
  }
};

struct ProgramCase {
  const char* name;
  std::u16string command;
  std::u16string program;
};

TEST_F(ShellAssoc, TheProgramOfTheOpenCommand) {
  // The folder's result is not checked. Only browser.exe has to exist, so that the real program
  // can be told apart from the absent other.exe.
  CreateDirectoryW(u"C:\\Program Files\\Web Browser", nullptr);
  MakeFile(u"C:\\Program Files\\Web Browser\\browser.exe");
  const ProgramCase cases[] = {
      {"quoted", u"\"C:\\Program Files\\Web Browser\\browser.exe\" -url \"%1\"",
       u"C:\\Program Files\\Web Browser\\browser.exe"},
      {"unquoted with spaces", u"C:\\Program Files\\Web Browser\\browser.exe -url %1",
       u"C:\\Program Files\\Web Browser\\browser.exe"},
      {"unknown file", u"C:\\Missing\\other.exe %1", u"C:\\Missing\\other.exe"},
  };
  // Each case overwrites the same key, so cases do not add up. The unquoted case expects the whole
  // path with its spaces up to .exe. ASSOCSTR_COMMAND is expected to give back the stored command
  // unchanged.
  for (const ProgramCase& c : cases) {
    SetDefault(u"http\\shell\\open\\command", c.command);
    std::u16string text;
    EXPECT_EQ(Query(ASSOCF_NOTRUNCATE, ASSOCSTR_EXECUTABLE, u"http", text), S_OK) << c.name;
    EXPECT_EQ(text, c.program) << c.name;
    EXPECT_EQ(Query(ASSOCF_NONE, ASSOCSTR_COMMAND, u"http", text), S_OK) << c.name;
    EXPECT_EQ(text, c.command) << c.name;
  }
  // Verified, a program that does not exist is no answer.
  std::u16string text;
  // After the loop the key still holds the last case, whose program does not exist. ASSOCF_VERIFY
  // turns that answer into file-not-found, although the unverified query in the loop accepted it.
  EXPECT_EQ(Query(ASSOCF_VERIFY, ASSOCSTR_EXECUTABLE, u"http", text), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(ShellAssoc, AnExtensionNamesItsClassAndEnvironmentStringsAreExpanded) {
  // The default value of .html names the class WebPage, and that class's open command is the one
  // looked up.
  SetDefault(u".html", u"WebPage");
  // REG_EXPAND_SZ marks the value for expansion. The expectation takes %SystemRoot% to be
  // C:\Windows here and expects the quotes to be dropped from the program.
  SetDefault(u"WebPage\\shell\\open\\command", u"\"%SystemRoot%\\viewer.exe\" %1", REG_EXPAND_SZ);
  std::u16string text;
  ASSERT_EQ(Query(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, u".html", text), S_OK);
  EXPECT_EQ(text, u"C:\\Windows\\viewer.exe");
}

TEST_F(ShellAssoc, MissingAssociationsAndShortBuffers) {
  std::u16string text;
  // Nothing has been registered in this test yet, so both the protocol and the extension have no
  // association.
  EXPECT_EQ(Query(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, u"http", text), HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION));
  EXPECT_EQ(Query(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, u".none", text), HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION));
  // An ASSOCSTR value the call does not accept gives E_INVALIDARG.
  EXPECT_EQ(Query(ASSOCF_NONE, 7, u"http", text), E_INVALIDARG);

  SetDefault(u"http\\shell\\open\\command", u"C:\\b.exe");
  DWORD size = 0;
  // With no buffer the call only reports the length needed, in characters with the null, and
  // returns S_FALSE. C:\b.exe is 8 characters, so the length is 9.
  EXPECT_EQ(AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, u"http", nullptr, nullptr, &size), S_FALSE);
  EXPECT_EQ(size, 9u);
  WCHAR small[4] = {};
  size = 4;
  // With ASSOCF_NOTRUNCATE a 4-character buffer is refused with E_POINTER, and the needed 9 is
  // still reported.
  EXPECT_EQ(AssocQueryStringW(ASSOCF_NOTRUNCATE, ASSOCSTR_EXECUTABLE, u"http", nullptr, small, &size), E_POINTER);
  EXPECT_EQ(size, 9u);
  size = 4;
  // Without that flag the answer is cut to 3 characters plus the null, which gives C:\. S_FALSE
  // signals the cut.
  EXPECT_EQ(AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, u"http", nullptr, small, &size), S_FALSE);
  EXPECT_EQ(std::u16string(small), u"C:\\");
}

}  // namespace
