// The shell's link object: local targets read from link files, other files refused.
#include <ptxtest/machine_test.h>
#include <ptxtest/shell_link_file.h>
#include <atlbase.h>
#include <objbase.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Both paths are on the test machine's C: drive.
constexpr char16_t kTarget[] = u"C:\\Program Files\\Tool\\tool.exe";
constexpr char16_t kLinkPath[] = u"C:\\Users\\Public\\Desktop\\Tool.lnk";

// Each test joins the MTA in the constructor and leaves it in the destructor. The join's result is
// not checked.
class ShellLinks : public ptxtest::MachineTest {
 protected:
  ShellLinks() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~ShellLinks() override { CoUninitialize(); }

  static ATL::CComPtr<IShellLinkW> NewLink() {
    ATL::CComPtr<IShellLinkW> link;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    return link;
  }
  static HRESULT Load(IShellLinkW& link, const std::u16string& path) {
    // Loading goes through the link's IPersistFile.
    ATL::CComQIPtr<IPersistFile> file(&link);
    EXPECT_NE(file, nullptr);
    return file->Load(path.c_str(), STGM_READ);
  }
  // size may be smaller than the buffer to test truncation. A size of 8 keeps 7 characters plus
  // the terminator.
  static std::u16string PathOf(IShellLinkW& link, DWORD flags = SLGP_SHORTPATH, int size = MAX_PATH) {
    WCHAR path[MAX_PATH] = {};
    EXPECT_EQ(link.GetPath(path, size, nullptr, flags), S_OK);
    return path;
  }
  static void MakeFile(const std::u16string& path) { ASSERT_TRUE(ptxtest::WriteFileBytes(path, {'M', 'Z'})); }
};

TEST_F(ShellLinks, TheLocalTargetOfEveryFormIsRead) {
  // Creates the target's directory before any link is read.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Program Files\\Tool", nullptr));
  // The four forms differ only in how the link stores its target. In the last, the base
  // "C:\Program Files\Tool\" plus the suffix "tool.exe" makes kTarget.
  const struct {
    const char* what;
    ptxtest::LinkFileForm form;
    std::u16string base;
  } cases[] = {
      {"ANSI path", {}, kTarget},
      {"with an item-id list", {true, false, false, {}}, kTarget},
      {"Unicode texts", {false, true, false, {}}, kTarget},
      {"base and suffix", {false, false, false, u"tool.exe"}, u"C:\\Program Files\\Tool\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(ptxtest::WriteFileBytes(kLinkPath, ptxtest::LinkFileBytes(c.base, c.form)));
    auto link = NewLink();
    ASSERT_EQ(Load(*link, kLinkPath), S_OK);
    EXPECT_EQ(PathOf(*link), kTarget);
    // "C:\Prog" is the first 7 characters, leaving room for the terminator within 8.
    EXPECT_EQ(PathOf(*link, SLGP_RAWPATH, 8), u"C:\\Prog") << "cut to the buffer";
  }
}

TEST_F(ShellLinks, ResolvingWithoutAUserChecksThatTheTargetExists) {
  ASSERT_TRUE(ptxtest::WriteFileBytes(kLinkPath, ptxtest::LinkFileBytes(kTarget)));
  auto link = NewLink();
  // Nothing to resolve before a link is loaded.
  EXPECT_EQ(link->Resolve(nullptr, SLR_NO_UI), E_FAIL) << "nothing loaded";
  ASSERT_EQ(Load(*link, kLinkPath), S_OK);
  // These flags stop any window, update, search or tracking. Resolve only checks that the target
  // exists: first not found, then S_OK once the file is made.
  constexpr DWORD kFlags = SLR_NO_UI | SLR_NOUPDATE | SLR_NOSEARCH | SLR_NOTRACK;
  EXPECT_EQ(link->Resolve(nullptr, kFlags), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Program Files\\Tool", nullptr));
  MakeFile(kTarget);
  EXPECT_EQ(link->Resolve(nullptr, kFlags), S_OK);
  WIN32_FIND_DATAW found{};
  WCHAR path[MAX_PATH];
  // The find data names the target's file without its directory.
  EXPECT_EQ(link->GetPath(path, MAX_PATH, &found, 0), S_OK);
  EXPECT_EQ(std::u16string(found.cFileName), u"tool.exe");
}

TEST_F(ShellLinks, FilesThatAreNoLocalLinksDoNotLoad) {
  auto bytes = ptxtest::LinkFileBytes(kTarget);
  auto wrongClass = bytes;
  // Changes one byte of the header so the file names another class.
  wrongClass[5] ^= 0xFF;
  auto cut = bytes;
  // Keeps only the first 100 bytes.
  cut.resize(100);
  auto overrun = bytes;
  overrun[0x4C] = 0xF0;  // the location record claims more than the file holds
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"network link", ptxtest::LinkFileBytes(kTarget, {false, false, true, {}})},
      {"another class", wrongClass},
      {"cut short", cut},
      {"overrunning record", overrun},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(ptxtest::WriteFileBytes(kLinkPath, c.bytes));
    auto link = NewLink();
    EXPECT_EQ(Load(*link, kLinkPath), E_FAIL);
    // The buffer starts non-empty. The zero check shows GetPath cleared it, with S_FALSE meaning
    // no path.
    WCHAR path[MAX_PATH] = {u'x'};
    EXPECT_EQ(link->GetPath(path, MAX_PATH, nullptr, 0), S_FALSE);
    EXPECT_EQ(path[0], u'\0');
  }
  auto link = NewLink();
  // A missing link file reports not-found instead of E_FAIL.
  EXPECT_EQ(Load(*link, u"C:\\Users\\Public\\Desktop\\Missing.lnk"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace
