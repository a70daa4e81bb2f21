/*
 * Tests ExtractIconExW and SHGetFileInfoW against the icon groups of the probe program that the
 * ModuleTest fixture installs, and against a plain file without resources. Extraction counts
 * groups and returns large and small icons, whose widths are read from the image behind each
 * HICON. Its return value and last error tell a missing file or path from a file without icons.
 * File info must give the file's own icon when it has one and a document icon otherwise, and must
 * refuse an unknown flag or a short structure.
 */
#include "modules/module_fixture.h"

#include <shellapi.h>
#include <win32/modules/images.h>
#include <win32/modules/resources.h>
#include <win32/text/utf.h>

#include <climits>
#include <memory>

namespace {

class ShellIcons : public moduletest::ModuleTest {
 protected:
  // The probe library as a program file, and a file without resources.
  ShellIcons() : probe_(InstallProbe(u"C:\\Programs", u"probe.exe")) { Put(kPlainFile, "no resources"); }

  // A readable file with no resources.
  static constexpr char16_t kPlainFile[] = u"C:\\Work\\plain.txt";
  const std::u16string probe_;
};

// Deleter so each extracted HICON is destroyed even when an assertion returns early.
struct IconDestroyer {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;

// Reads the width from the image behind the icon, and gives 0 when ImageOf finds none.
LONG Width(HICON icon) {
  const auto image = plat::images::ImageOf(icon);
  return image ? image->width : 0;
}

TEST_F(ShellIcons, ExtractionTakesTheFilesIconGroupsAtBothSizes) {
  // Index -1 with no output arrays asks for the number of icon groups.
  EXPECT_EQ(ExtractIconExW(probe_.c_str(), -1, nullptr, nullptr, 0), 1u) << "the number of groups";
  HICON large = nullptr;
  HICON small = nullptr;
  ASSERT_EQ(ExtractIconExW(probe_.c_str(), 0, &large, &small, 1), 1u);
  const UniqueIcon ownLarge(large);
  const UniqueIcon ownSmall(small);
  EXPECT_EQ(Width(large), PTX_DEFAULT_ICON_SIZE);
  EXPECT_EQ(Width(small), PTX_SMALL_ICON_SIZE);

  HICON none = nullptr;
  // The probe has one group, so index 1 extracts nothing and leaves the output null.
  EXPECT_EQ(ExtractIconExW(probe_.c_str(), 1, nullptr, &none, 1), 0u) << "past the last group";
  EXPECT_EQ(none, nullptr);
}

TEST_F(ShellIcons, ExtractionTellsAnUnreadableFileFromOneWithoutIcons) {
  const struct {
    const char16_t* file;
    UINT result;
    DWORD error;
  } cases[] = {
      {kPlainFile, 0u, ERROR_RESOURCE_DATA_NOT_FOUND},
      {u"C:\\Work\\missing.exe", UINT_MAX, ERROR_FILE_NOT_FOUND},
      {u"C:\\Nowhere\\missing.exe", UINT_MAX, ERROR_PATH_NOT_FOUND},
  };
  // A readable file without icons gives 0, while a file that cannot be opened gives UINT_MAX, and
  // the last error then tells a missing file from a missing directory.
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.file));
    HICON small = nullptr;
    SetLastError(0);
    EXPECT_EQ(ExtractIconExW(c.file, 0, nullptr, &small, 1), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(small, nullptr);
  }
}

TEST_F(ShellIcons, FileInfoGivesTheFilesIconElseTheDocumentIcon) {
  const struct {
    const char* what;
    std::u16string path;
    UINT flags;
    bool ownIcon;
    LONG size;
  } cases[] = {
      {"own icon, small", probe_, SHGFI_ICON | SHGFI_SMALLICON, true, PTX_SMALL_ICON_SIZE},
      {"own icon, large", probe_, SHGFI_ICON | SHGFI_LARGEICON, true, PTX_DEFAULT_ICON_SIZE},
      {"no icon of its own", kPlainFile, SHGFI_ICON | SHGFI_SMALLICON, false, PTX_SMALL_ICON_SIZE},
      {"the file is not asked", probe_, SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES, false,
       PTX_SMALL_ICON_SIZE},
      {"a missing file by its attributes", u"C:\\Work\\missing.doc",
       SHGFI_ICON | SHGFI_LARGEICON | SHGFI_USEFILEATTRIBUTES, false, PTX_DEFAULT_ICON_SIZE},
  };
  // The probe's own small icon is the reference: each small result is compared with its pixels to
  // tell the file's icon from the document icon.
  HICON ownSmall = nullptr;
  ASSERT_EQ(ExtractIconExW(probe_.c_str(), 0, nullptr, &ownSmall, 1), 1u);
  const UniqueIcon own(ownSmall);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SHFILEINFOW info{};
    ASSERT_NE(SHGetFileInfoW(c.path.c_str(), 0, &info, sizeof info, c.flags), 0u);
    const UniqueIcon icon(info.hIcon);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(Width(icon.get()), c.size);
    // Only small results are compared, because the reference icon is small.
    if (c.size == PTX_SMALL_ICON_SIZE) {
      EXPECT_EQ(plat::images::ImageOf(icon.get())->pixels == plat::images::ImageOf(own.get())->pixels, c.ownIcon);
    }
  }
}

TEST_F(ShellIcons, FileInfoFailsForAMissingFileOrAnUnknownRequest) {
  SHFILEINFOW info{};
  EXPECT_EQ(SHGetFileInfoW(u"C:\\Work\\missing.doc", 0, &info, sizeof info, SHGFI_ICON), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(SHGetFileInfoW(kPlainFile, 0, &info, sizeof info, SHGFI_ICON | 0x200), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // A size one byte short of SHFILEINFOW is refused.
  EXPECT_EQ(SHGetFileInfoW(kPlainFile, 0, &info, sizeof info - 1, SHGFI_ICON), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
