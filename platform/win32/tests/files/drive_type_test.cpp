/*
 * Checks `GetDriveTypeW` against the simulated machine. A drive letter is fixed only when its root
 * exists (C:, a created "Q" folder, or the host's own root), in any case and with any separator.
 * Any other path, an empty string or a share gives `DRIVE_NO_ROOT_DIR`, and a null argument uses
 * the current directory's drive.
 */
#include "files/file_fixture.h"

namespace {

using filetest::FileTest;

TEST_F(FileTest, DriveTypeTellsWhetherTheMachineHasTheDrive) {
  MakeFolder(u"C:\\Windows");
  // Creating "Q" under the machine root is what gives drive Q: a root.
  std::filesystem::create_directories(root() / "Q");
  const struct {
    const char16_t* root;
    UINT type;
  } cases[] = {
      {u"C:\\", DRIVE_FIXED},
      {u"c:", DRIVE_FIXED},
      {u"q:/", DRIVE_FIXED},
      {u"Z:\\", DRIVE_FIXED},  // the host's own root
      {u"R:\\", DRIVE_NO_ROOT_DIR},
      {u"C:\\Windows", DRIVE_NO_ROOT_DIR},  // no drive's root
      {u"\\\\server\\share\\", DRIVE_NO_ROOT_DIR},
      {u"", DRIVE_NO_ROOT_DIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(filetest::Text(c.root));
    EXPECT_EQ(GetDriveTypeW(c.root), c.type);
  }
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Windows"));
  // A null root means the drive of the current directory, here C:.
  EXPECT_EQ(GetDriveTypeW(nullptr), static_cast<UINT>(DRIVE_FIXED));
}

}  // namespace
