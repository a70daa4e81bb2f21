/*
 * Checks _wsplitpath_s, which splits a path into drive, folder, file name and extension in caller
 * buffers and returns an errno code.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Split {
  errno_t result;
  std::u16string drive, dir, fname, ext;
};

Split SplitWith(const char16_t* path, std::size_t dirSize) {
  // Every buffer starts as "x", so an output that was left unwritten would show. Only the folder's
  // stated size changes between calls.
  char16_t drive[4] = u"x", dir[64] = u"x", fname[64] = u"x", ext[64] = u"x";
  const errno_t result = _wsplitpath_s(path, drive, 4, dir, dirSize, fname, 64, ext, 64);
  return {result, drive, dir, fname, ext};
}

// The extension starts at the last dot of the last name. So "b.tar.gz" gives "b.tar" and ".gz", a
// dot in a folder name does not count, and ".profile" is all extension.
TEST(SplitPath, GivesDriveFolderNameAndExtension) {
  const struct {
    const char16_t* path;
    Split expected;
  } cases[] = {
      {u"C:\\Program Files\\PTX\\PtxEvt.dll", {0, u"C:", u"\\Program Files\\PTX\\", u"PtxEvt", u".dll"}},
      {u"C:/a/b.tar.gz", {0, u"C:", u"/a/", u"b.tar", u".gz"}},
      {u"\\\\server\\share\\x.txt", {0, u"", u"\\\\server\\share\\", u"x", u".txt"}},
      {u"C:name", {0, u"C:", u"", u"name", u""}},
      {u"folder.d\\file", {0, u"", u"folder.d\\", u"file", u""}},
      {u"C:\\folder\\", {0, u"C:", u"\\folder\\", u"", u""}},
      {u".profile", {0, u"", u"", u"", u".profile"}},
      {u"", {0, u"", u"", u"", u""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.path)));
    const Split split = SplitWith(c.path, 64);
    EXPECT_EQ(split.result, c.expected.result);
    EXPECT_EQ(split.drive, c.expected.drive);
    EXPECT_EQ(split.dir, c.expected.dir);
    EXPECT_EQ(split.fname, c.expected.fname);
    EXPECT_EQ(split.ext, c.expected.ext);
  }
}

TEST(SplitPath, FailuresEmptyEveryPart) {
  // A folder of 5 characters needs 6 units.
  const Split tooLong = SplitWith(u"C:\\abc\\x.y", 5);
  EXPECT_EQ(tooLong.result, ERANGE);
  EXPECT_EQ(tooLong.drive + tooLong.dir + tooLong.fname + tooLong.ext, u"");
  EXPECT_EQ(SplitWith(u"C:\\abc\\x.y", 6).dir, u"\\abc\\");

  // A null folder buffer with a nonzero size is EINVAL, and the failure still empties the drive
  // and name that were supplied.
  EXPECT_EQ(SplitWith(nullptr, 64).result, EINVAL);
  char16_t drive[4] = u"x", fname[8] = u"x";
  EXPECT_EQ(_wsplitpath_s(u"C:\\a\\b.c", drive, 4, nullptr, 5, fname, 8, nullptr, 0), EINVAL);
  EXPECT_EQ(std::u16string(drive) + fname, u"");
  // Parts not wanted are skipped.
  EXPECT_EQ(_wsplitpath_s(u"C:\\a\\b.c", drive, 4, nullptr, 0, fname, 8, nullptr, 0), 0);
  EXPECT_EQ(std::u16string(drive) + u"|" + fname, u"C:|b");
}

}  // namespace
