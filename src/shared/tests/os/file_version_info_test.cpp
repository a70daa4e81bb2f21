/*
 * Tests the file version reader against version resources placed on the emulated machine. A plain
 * reader loads one file and answers string values by key. A system-file reader resolves bare names
 * against a system folder that it asks of a mockable shell interface. Strings are found through
 * the resource's translation list, and a reader keeps the first file it loaded.
 */
#include "shared/os/file_version_info.h"
#include <shlobj.h>

#include <win32/files/path.h>
#include <win32/modules/resources.h>
#include <win32/modules/version_resource.h>

#include <ptxtest/file_version.h>
#include <ptxtest/machine_test.h>

#include <gmock/gmock.h>

#include <fstream>

namespace {

namespace res = plat::resources;
using Fennrock::FileVersionInfo;
using Fennrock::SystemFileVersionInfo;

// The first argument becomes the file version, which the reader reports as ProductVersion; the
// second is the only string, under CompanyName.
ptxtest::FileVersion Version(std::u16string product, std::u16string company) {
  ptxtest::FileVersion version;
  version.fileVersion = product;
  version.strings = {{u"CompanyName", std::move(company)}};
  return version;
}

using FileVersion = ptxtest::MachineTest;

TEST_F(FileVersion, LoadsOnceAndKeepsTheFirstFilesData) {
  ptxtest::SetFileVersion(u"C:\\first.dll", Version(u"1.2.3.4", u"First"));
  ptxtest::SetFileVersion(u"C:\\second.dll", Version(u"5.6.7.8", u"Second"));
  FileVersionInfo info;
  EXPECT_EQ(info.GetStringValue(u"CompanyName"), u"");  // not loaded yet
  ASSERT_TRUE(info.Load(u"C:\\first.dll"));
  // A second Load on a loaded reader fails and keeps the first file's values.
  EXPECT_FALSE(info.Load(u"C:\\second.dll"));
  EXPECT_EQ(info.GetStringValue(u"ProductVersion"), u"1.2.3.4");
  EXPECT_EQ(info.GetStringValue(u"CompanyName"), u"First");
  // A key missing from the table answers empty, as an unloaded reader does.
  EXPECT_EQ(info.GetStringValue(u"LegalCopyright"), u"");

  // A load that failed leaves the object free to load another file.
  FileVersionInfo retried;
  EXPECT_FALSE(retried.Load(u"C:\\missing.dll"));
  ASSERT_TRUE(retried.Load(u"C:\\second.dll"));
  EXPECT_EQ(retried.GetStringValue(u"CompanyName"), u"Second");
}

TEST_F(FileVersion, StringsComeFromTheFirstTranslationThatHasThem) {
  // Translations German then English; only English has the company, both the product.
  using Node = res::VersionNode;
  // Built node by node so that the Translation list can put the German table first, although
  // StringFileInfo lists the English one first.
  const std::vector<Node> nodes = {
      Node::Block(u"StringFileInfo",
                  {Node::Block(u"040904b0", {Node::Text(u"CompanyName", u"Halvex"), Node::Text(u"ProductName", u"Firewall")}),
                   Node::Block(u"040704e4", {Node::Text(u"ProductName", u"Brandmauer")})}),
      Node::Block(u"VarFileInfo", {Node::Binary(u"Translation", {0x07, 0x04, 0xE4, 0x04, 0x09, 0x04, 0xB0, 0x04})}),
  };
  const auto host = *plat::HostPathOf(u"C:\\two.dll");
  // UpdateResources writes into an existing file, so a one-byte placeholder comes first.
  std::ofstream(host) << "x";
  // Type 16 is RT_VERSION, stored under id 1.
  ASSERT_TRUE(res::UpdateResources(host, {{16, 1, 0x0409, res::BuildVersionResource(res::FixedFileInfo{}, nodes)}}));

  FileVersionInfo info;
  ASSERT_TRUE(info.Load(u"C:\\two.dll"));
  // Keys are tried in translation order. ProductName is in the German table and wins there.
  // CompanyName is only in the English table, so the lookup goes on to it.
  EXPECT_EQ(info.GetStringValue(u"ProductName"), u"Brandmauer");
  EXPECT_EQ(info.GetStringValue(u"CompanyName"), u"Halvex");

  // Without a translation list no string is found, though the table is there.
  auto noList = Version(u"1.0.0.0", u"Halvex");
  // The resource keeps its string table but gets no translation list.
  noList.translationList = false;
  ptxtest::SetFileVersion(u"C:\\nolist.dll", noList);
  FileVersionInfo bare;
  ASSERT_TRUE(bare.Load(u"C:\\nolist.dll"));
  EXPECT_EQ(bare.GetStringValue(u"CompanyName"), u"");
}

class FakeShell : public Fennrock::ShlObjAPI {
 public:
  MOCK_METHOD(HRESULT, SHGetKnownFolderPath, (REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*), (override));
};

// Answers as SHGetKnownFolderPath does: a zero-terminated copy allocated with CoTaskMemAlloc.
HRESULT AnswerFolder(PWSTR* path, std::u16string_view folder) {
  *path = static_cast<PWSTR>(CoTaskMemAlloc((folder.size() + 1) * sizeof(WCHAR)));
  std::copy(folder.begin(), folder.end(), *path);
  (*path)[folder.size()] = 0;
  return S_OK;
}

TEST_F(FileVersion, SystemFolderIsCachedOnceTheShellNamesIt) {
  auto shell = std::make_shared<FakeShell>();
  // Only two answers are scripted, so a third shell call fails the expectation.
  EXPECT_CALL(*shell, SHGetKnownFolderPath(FOLDERID_System, 0, nullptr, testing::_))
      .WillOnce(testing::Return(E_FAIL))
      .WillOnce([](REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR* path) { return AnswerFolder(path, u"D:\\System"); });
  SystemFileVersionInfo info(shell);
  // A failed query gives just the separator and is not cached, so the next call asks again. The
  // success gets a trailing backslash and is kept.
  EXPECT_EQ(info.GetSystemFolder(), u"\\");
  EXPECT_EQ(info.GetSystemFolder(), u"D:\\System\\");
  EXPECT_EQ(info.GetSystemFolder(), u"D:\\System\\");  // no third call
}

TEST_F(FileVersion, SystemFileIsLookedForAtTheDriveRootWithoutASystemFolder) {
  ptxtest::SetFileVersion(u"C:\\kernel32.dll", Version(u"9.9.9.9", u"Root"));
  ASSERT_TRUE(plat::SetCurrentDirectoryPath(u"C:\\Windows"));
  auto shell = std::make_shared<FakeShell>();
  // Every query fails, so the folder is "\" and "kernel32.dll" becomes "\kernel32.dll", the root
  // of the current drive C:.
  EXPECT_CALL(*shell, SHGetKnownFolderPath).WillRepeatedly(testing::Return(E_FAIL));
  SystemFileVersionInfo info(shell);
  ASSERT_TRUE(info.Load(u"kernel32.dll"));
  EXPECT_EQ(info.GetStringValue(u"CompanyName"), u"Root");

  SystemFileVersionInfo system;  // the real shell names C:\Windows\System32
  ASSERT_TRUE(system.Load(u"kernel32.dll"));
  EXPECT_EQ(system.GetStringValue(u"ProductVersion"), u"10.0.19041.1");
}

}  // namespace
