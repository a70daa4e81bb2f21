/*
 * Tests CommonReplacements, which expands $(Name) tokens in a string. Its built-in values are the
 * running program's path parts, a platform name and known folders, and a caller may pass tokens of
 * its own. TableShell stands in for the known-folder lookup and FixedPlatform for the platform
 * query; with no arguments the object asks the real system. Check runs one replacement and
 * compares the text and both counters, which reflect only that latest call.
 */
#include "shared/util/common_replacements.h"

#include <ptxtest/machine_test.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Fennrock::CommonReplacements;

// Known folders from a table; every other folder fails.
class TableShell : public Fennrock::ShlObjAPI {
 public:
  // The folder is copied into memory from CoTaskMemAlloc, as the shell API returns it, so the
  // caller can free it with CoTaskMemFree; unlisted IDs leave path null and fail.
  HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE, PWSTR* path) override {
    // Recorded so a test can check the flags each lookup passes.
    flagsSeen.push_back(flags);
    *path = nullptr;
    for (const auto& [known, folder] : folders) {
      if (*known != id) continue;
      *path = static_cast<PWSTR>(CoTaskMemAlloc((folder.size() + 1) * sizeof(WCHAR)));
      folder.copy(*path, folder.size());
      (*path)[folder.size()] = u'\0';
      return S_OK;
    }
    return E_FAIL;
  }

  // Only these two folders resolve; any other known-folder ID fails.
  std::vector<std::pair<const KNOWNFOLDERID*, std::u16string>> folders{
      {&FOLDERID_ProgramData, u"P:\\Data"}, {&FOLDERID_Documents, u"P:\\Docs"}};
  std::vector<DWORD> flagsSeen;
};

class FixedPlatform : public CommonReplacements::OSInfo {
 public:
  explicit FixedPlatform(DWORD platform) : platform_(platform) {}
  DWORD GetPlatform() override { return platform_; }

 private:
  DWORD platform_;
};

// The running program's path and its parts, split here by hand.
struct Program {
  // Splits the module path independently of the code under test: for C:\t\a.exe, folder is C:\t\,
  // binary is a.exe and name is a.
  Program() {
    WCHAR buffer[MAX_PATH];
    path.assign(buffer, GetModuleFileNameW(nullptr, buffer, MAX_PATH));
    folder = path.substr(0, path.rfind(u'\\') + 1);
    binary = path.substr(folder.size());
    name = binary.substr(0, binary.rfind(u'.'));
  }
  std::u16string path, folder, binary, name;
};

struct Case {
  const char* what;
  std::u16string text;
  std::u16string expected;
  // found counts tokens seen in the latest call; changed counts those actually replaced.
  std::uint64_t found;
  std::uint64_t changed;
};

void Check(CommonReplacements& replacements, const Case& c, const CommonReplacements::Tokens& extra = {}) {
  SCOPED_TRACE(c.what);
  std::u16string text = c.text;
  // ReplaceWith reports success even when some tokens stay as written.
  EXPECT_TRUE(replacements.ReplaceWith(text, extra));
  EXPECT_EQ(text, c.expected);
  EXPECT_EQ(replacements.GetCounters().found, c.found);
  EXPECT_EQ(replacements.GetCounters().changed, c.changed);
}

// One object serves all cases, so counts such as 3 after 1 show the counters restart on each call.
// Names match case-sensitively, and an unknown token or a folder the shell cannot give is found
// but not changed.
TEST(PathTokens, TokensAreReplacedOnceAndUnknownOnesStay) {
  const Program program;
  auto shell = std::make_shared<TableShell>();
  CommonReplacements replacements(shell, std::make_shared<FixedPlatform>(1));
  // In $($(App.Name)) only the inner pair is a token, so the outer $( and ) stay around the name.
  const Case cases[] = {
      {"the program's folder before a name", u"$(App.Folder)ptx.log", program.folder + u"ptx.log", 1, 1},
      {"every part of the program", u"$(App.Path)|$(App.Binary)|$(App.Name)",
       program.path + u"|" + program.binary + u"|" + program.name, 3, 3},
      {"no tokens", u"C:\\plain\\text $ ( ) $()", u"C:\\plain\\text $ ( ) $()", 0, 0},
      {"unknown token: found, not changed", u"a$(No.Such)b", u"a$(No.Such)b", 1, 0},
      {"names are case-sensitive", u"$(app.name)", u"$(app.name)", 1, 0},
      {"a token inside another pair of brackets", u"$($(App.Name))", u"$(" + program.name + u")", 1, 1},
      {"the platform", u"$(OS.Platform)", u"x64", 1, 1},
      {"a known folder, then more text", u"$(FOLDERID_ProgramData)\\Halvex", u"P:\\Data\\Halvex", 1, 1},
      {"a known folder the shell cannot give", u"$(FOLDERID_Desktop)", u"$(FOLDERID_Desktop)", 1, 0},
      {"several tokens", u"$(FOLDERID_Documents)\\$(App.Name).$(Nope)", u"P:\\Docs\\" + program.name + u".$(Nope)", 3,
       2},
  };
  for (const Case& c : cases) Check(replacements, c);
  // Every known-folder lookup passes no flags.
  for (const DWORD flags : shell->flagsSeen) EXPECT_EQ(flags, 0u);
}

// Caller tokens are checked before the built-in ones, a replacement's text is never scanned again,
// and an empty value counts as found but leaves the token.
TEST(PathTokens, TheCallersTokensComeFirstAndAreNotExpandedAgain) {
  const Program program;
  CommonReplacements replacements(std::make_shared<TableShell>(), std::make_shared<FixedPlatform>(1));
  const CommonReplacements::Tokens extra = {
      {u"$(App.Name)", [] { return std::u16string(u"custom"); }},
      {u"$(Echo)", [] { return std::u16string(u"$(App.Folder)"); }},
      {u"$(Nothing)", [] { return std::u16string(); }},
  };
  const Case cases[] = {
      {"the caller's token wins", u"$(App.Name)", u"custom", 1, 1},
      {"a replacement is not searched again", u"$(Echo)", u"$(App.Folder)", 1, 1},
      {"an empty value leaves the token", u"$(Nothing)", u"$(Nothing)", 1, 0},
      {"built-in tokens still serve", u"$(App.Binary)", program.binary, 1, 1},
  };
  for (const Case& c : cases) Check(replacements, c, extra);
}

// Codes 0, 1 and 2 have names; any other code leaves the token as written.
TEST(PathTokens, PlatformCodesHaveTheirNames) {
  const struct {
    DWORD platform;
    std::u16string text;
  } cases[] = {{0, u"win32"}, {1, u"x64"}, {2, u"PlatformUnknown"}, {3, u"$(OS.Platform)"}};
  for (const auto& c : cases) {
    CommonReplacements replacements(std::make_shared<TableShell>(), std::make_shared<FixedPlatform>(c.platform));
    std::u16string text = u"$(OS.Platform)";
    replacements.Replace(text);
    EXPECT_EQ(text, c.text) << c.platform;
  }
}

class PathTokensOnAMachine : public ptxtest::MachineTest {};

// With default objects the real shell and platform answer, and the test machine's layout gives
// these fixed folders.
TEST_F(PathTokensOnAMachine, DefaultObjectsAskTheSystem) {
  CommonReplacements replacements;
  std::u16string text = u"$(OS.Platform) $(FOLDERID_RoamingAppData) $(FOLDERID_ProgramFilesX86)";
  replacements.Replace(text);
  EXPECT_EQ(text, u"x64 C:\\Users\\User\\AppData\\Roaming C:\\Program Files (x86)");
}

}  // namespace
