// Hive files that were damaged or written by hand to do harm: the registry reads what
// holds together, never reads outside what the file gives, and keeps every key within
// the depth a key may have.
#include <windows.h>
#include <win32/files/machine.h>
#include <win32/system/system_log.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using ptxtest::UniqueKey;

// Reads the whole file as raw bytes. A missing file gives an empty string, so a find() on the
// system log then simply fails.
std::string ReadHiveFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "k\k\...": `depth` names.
std::u16string DeepPath(std::size_t depth) {
  // For example, DeepPath(3) is "k\k\k" and DeepPath(0) is empty.
  std::u16string path;
  for (std::size_t i = 0; i < depth; ++i) path += i == 0 ? u"k" : u"\\k";
  return path;
}

class RegistryDamage : public ptxtest::MachineTest {
 protected:
  // Hive("HKEY_LOCAL_MACHINE") is <root>/registry/HKEY_LOCAL_MACHINE.reg. Suffixes such as ".bad"
  // and ".last" are added to this path by the callers.
  std::filesystem::path Hive(const char* name) const { return root() / "registry" / (std::string(name) + ".reg"); }

  // A registry folder with nothing in it, and an empty system log.
  void ClearRegistry() {
    // Removing the whole folder also removes any last good copy, so a damaged hive has nothing to
    // fall back on. Removing the log means each search of it sees only this case's messages.
    std::filesystem::remove_all(root() / "registry");
    std::filesystem::remove(plat::SystemLogPath());
  }

  // Puts a hand-written machine hive in place and makes this process load it afresh.
  void PutMachineHive(const std::string& text) {
    std::filesystem::create_directories(root() / "registry");
    // Binary mode with truncation puts the text on disk byte for byte, with no line-ending changes
    // and nothing left from an older file.
    std::ofstream(Hive("HKEY_LOCAL_MACHINE"), std::ios::binary | std::ios::trunc) << text;
    plat::SetMachineRoot(root());
  }

  // The key is created on the way if it is missing. The first error is returned, whether from
  // creating the key or from writing the value.
  static LONG SetDword(HKEY root, LPCWSTR path, LPCWSTR name, DWORD value) {
    UniqueKey key;
    if (const LONG error = RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr))
      return error;
    return RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }

  // The value, or ~0u when it cannot be read.
  static DWORD GetDword(HKEY root, LPCWSTR path, LPCWSTR name) {
    DWORD value = 0, size = sizeof value;
    // RRF_RT_REG_DWORD limits the read to DWORD values, so a value of another type also comes back
    // as ~0u.
    return RegGetValueW(root, path, name, RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS ? value : ~0u;
  }

  std::string SystemLog() const { return ReadHiveFile(plat::SystemLogPath()); }
};

TEST_F(RegistryDamage, ADescriptorThatDoesNotHoldTogetherShutsItsKeyOnly) {
  // Each descriptor is refused as a whole before any of its offsets is followed; the
  // sanitizer build sees any read outside the bytes of the line.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"absolute form, pointers made of the file's bytes",
       "01,00,04,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,"
       "41,41,41,41,41,41,41,41"},
      {"self-relative header cut short", "01,00,04,80"},
      {"DACL far beyond the descriptor", "01,00,04,80,00,00,00,00,00,00,00,00,00,00,00,00,00,00,10,00"},
      {"owner SID longer than the descriptor",
       "01,00,00,80,14,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,01,0f,00,00,00,00,00,05,20,00,00,00"},
      {"ACL size beyond the descriptor",
       "01,00,04,80,00,00,00,00,00,00,00,00,00,00,00,00,14,00,00,00,02,00,ff,00,01,00,00,00"},
      {"entry size beyond its ACL",
       "01,00,04,80,00,00,00,00,00,00,00,00,00,00,00,00,14,00,00,00,02,00,10,00,01,00,00,00,00,00,40,00,"
       "ff,ff,ff,ff"},
      {"wrong revision", "02,00,04,80,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no hive, no last good copy and no log.
    ClearRegistry();
    PutMachineHive("[SOFTWARE\\Bad]\n@security=hex:" + c.bytes +
                   "\n\"v\"=dword:00000001\n[SOFTWARE\\Good]\n\"v\"=dword:00000002\n");
    UniqueKey key;
    // Both opening and deleting the key are refused as corrupt. Its value is never handed out and
    // the key is never removed.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bad", 0, KEY_READ, key.put()), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bad"), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Good", u"v"), 2u) << "the rest of the hive is there";
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, u"Software\\Halvex", u"u", 3), ERROR_SUCCESS) << "and the other hive";
    EXPECT_NE(SystemLog().find("line 2: a security descriptor that does not hold together"), std::string::npos);
    // A write makes the hive save again. The next check then shows that the refused descriptor
    // line was written back exactly as it was read.
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Good", u"w", 4), ERROR_SUCCESS);
    EXPECT_NE(ReadHiveFile(Hive("HKEY_LOCAL_MACHINE")).find("@security=hex:" + c.bytes), std::string::npos)
        << "the key stays shut across saves";
  }
}

TEST_F(RegistryDamage, ADescriptorWhoseEntriesDoNotHoldTogetherIsNotStored) {
  UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Guarded", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                            nullptr),
            ERROR_SUCCESS);
  // An ACL of one entry whose size runs past the list.
  BYTE acl[16] = {ACL_REVISION, 0, 16, 0, 1, 0, 0, 0, ACCESS_ALLOWED_ACE_TYPE, 0, 64, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  SECURITY_DESCRIPTOR descriptor{};
  descriptor.Revision = SECURITY_DESCRIPTOR_REVISION;
  descriptor.Control = SE_DACL_PRESENT;
  descriptor.Dacl = reinterpret_cast<PACL>(acl);
  EXPECT_EQ(RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, &descriptor), ERROR_INVALID_SECURITY_DESCR);
  key.reset();
  // If the bad DACL had been saved, this reload would shut the key. An open that succeeds with
  // KEY_READ shows that nothing was stored.
  plat::SetMachineRoot(root());
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Guarded", 0, KEY_READ, key.put()), ERROR_SUCCESS);
}

TEST_F(RegistryDamage, KeysLieAtMost512LevelsDeep) {
  const struct {
    HKEY root;
    std::size_t deepest;  // below the predefined key
  } roots[] = {
      {HKEY_LOCAL_MACHINE, 512},
      {HKEY_CURRENT_USER, 511},  // below the user's own key in HKEY_USERS
  };
  // HKLM allows 512 names below it. HKCU allows one less, because its own key already sits one
  // level below HKEY_USERS.
  for (const auto& r : roots) {
    SCOPED_TRACE(r.deepest);
    EXPECT_EQ(SetDword(r.root, DeepPath(r.deepest).c_str(), u"v", 7), ERROR_SUCCESS);
    // One level more is refused with ERROR_INVALID_PARAMETER, both for create-and-set and for a
    // plain open.
    EXPECT_EQ(SetDword(r.root, DeepPath(r.deepest + 1).c_str(), u"v", 7), ERROR_INVALID_PARAMETER);
    UniqueKey key;
    EXPECT_EQ(RegOpenKeyExW(r.root, DeepPath(r.deepest + 1).c_str(), 0, KEY_READ, key.put()), ERROR_INVALID_PARAMETER);
    // Creating below an open deep key counts from the hive's root as well.
    ASSERT_EQ(RegOpenKeyExW(r.root, DeepPath(r.deepest).c_str(), 0, KEY_ALL_ACCESS, key.put()), ERROR_SUCCESS);
    UniqueKey deeper;
    // The name "k" is only one level below the open key, but the depth is counted from the hive's
    // root, so it is refused.
    EXPECT_EQ(RegCreateKeyExW(key.get(), u"k", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, deeper.put(), nullptr),
              ERROR_INVALID_PARAMETER);
  }
  // Reloading shows that the deepest keys survive a save and a load. The log must not report them
  // as damaged.
  plat::SetMachineRoot(root());
  EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, DeepPath(512).c_str(), u"v"), 7u) << "the deepest key reads back";
  EXPECT_EQ(GetDword(HKEY_CURRENT_USER, DeepPath(511).c_str(), u"v"), 7u);
  EXPECT_EQ(SystemLog().find("damaged"), std::string::npos);
}

TEST_F(RegistryDamage, AKeyLineDeeperThanAKeyMayBeIsRefused) {
  std::string deep = "[";
  // This gives 20000 names, far beyond the 512 a key may have.
  for (int i = 0; i < 20000; ++i) deep += i == 0 ? "a" : "\\a";
  PutMachineHive("[SOFTWARE\\Good]\n\"v\"=dword:00000002\n" + deep + "]\n\"deep\"=dword:00000001\n");
  EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Good", u"v"), 2u);
  EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Good", u"w", 3), ERROR_SUCCESS) << "writes and saves go on";
  UniqueKey key;
  // Even the first name "a" of the refused path must not exist, so no partial key is built.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"a", 0, KEY_READ, key.put()), ERROR_FILE_NOT_FOUND)
      << "no part of the refused key is made";
  EXPECT_NE(SystemLog().find("line 3: a key name that is not well formed, too long or too deep"), std::string::npos);
  // The value "w" written after the refused line is still there after a reload, so saving went on.
  plat::SetMachineRoot(root());
  EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Good", u"w"), 3u);
}

TEST_F(RegistryDamage, ADamagedLineLosesOnlyWhatItHolds) {
  // No good copy yet: what holds together is loaded.
  const std::string text =
      "; generation hand\n"
      "[SOFTWARE\\Halvex]\n"
      "\"before\"=dword:00000001\n"
      "\"broken\"=dword:zz\n"
      "\"after\"=dword:00000002\n"
      "[SOFTWARE\\%zz]\n"
      "\"orphan\"=dword:00000003\n"
      "[SOFTWARE\\Next]\n"
      "\"next\"=dword:00000004\n";
  PutMachineHive(text);
  EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex", u"before"), 1u);
  EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex", u"after"), 2u);
  EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex", u"orphan"), ~0u)
      << "the lines of a key that cannot be named do not go to the key before it";
  EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Next", u"next"), 4u);
  // A write to a different hive must still work while HKLM is damaged.
  EXPECT_EQ(SetDword(HKEY_USERS, u".DEFAULT", u"x", 1), ERROR_SUCCESS);

  const auto log = SystemLog();
  EXPECT_NE(log.find("HKEY_LOCAL_MACHINE: damaged line 4: a value that is not well formed"), std::string::npos) << log;
  EXPECT_NE(log.find("HKEY_LOCAL_MACHINE: damaged line 6: a key name"), std::string::npos) << log;
  EXPECT_NE(log.find("no good copy"), std::string::npos) << log;
  EXPECT_EQ(ReadHiveFile(Hive("HKEY_LOCAL_MACHINE").string() + ".bad"), text) << "the damaged file is kept";
}

TEST_F(RegistryDamage, ADamagedHiveComesBackFromItsLastGoodCopy) {
  ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex", u"kept", 5), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(HKEY_CURRENT_USER, u"Software\\Halvex", u"user", 6), ERROR_SUCCESS);
  const auto saved = ReadHiveFile(Hive("HKEY_LOCAL_MACHINE"));
  // After every save, the ".last" file holds the same bytes as the hive file.
  ASSERT_EQ(ReadHiveFile(Hive("HKEY_LOCAL_MACHINE").string() + ".last"), saved) << "each save keeps a good copy";

  const struct {
    const char* what;
    std::string text;
  } damages[] = {
      {"a line that is no line of a hive", saved + "garbage\n"},
      {"cut in the middle of a line", saved.substr(0, saved.rfind("\"kept\"") + 3)},
      {"not text at all", std::string("\x00\xff\x13\n\x01", 5)},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    // Each damaged text replaces the hive. The values must then come from the ".last" copy taken
    // before.
    PutMachineHive(d.text);
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex", u"kept"), 5u);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, u"Software\\Halvex", u"user"), 6u) << "the other hive is untouched";
    EXPECT_EQ(ReadHiveFile(Hive("HKEY_LOCAL_MACHINE").string() + ".bad"), d.text);
    EXPECT_NE(SystemLog().find("the hive file is damaged: loaded from"), std::string::npos);
    // The next write puts a whole hive in place again.
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex", u"again", 1), ERROR_SUCCESS);
    EXPECT_EQ(ReadHiveFile(Hive("HKEY_LOCAL_MACHINE")).find("garbage"), std::string::npos);
  }

  // With the hive file deleted, a reload must still find "kept" through the last good copy.
  std::filesystem::remove(Hive("HKEY_LOCAL_MACHINE"));
  plat::SetMachineRoot(root());
  EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex", u"kept"), 5u) << "a hive file that went missing";
}

TEST_F(RegistryDamage, SavesSweepTheTemporaryFilesOfWritersThatAreGone) {
  ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex", u"v", 1), ERROR_SUCCESS);
  const auto folder = root() / "registry";
  // No process can have this id (above the host's largest); the parent of this test runs.
  const std::string gone = "999999999";
  const std::string running = std::to_string(::getppid());
  const std::string hive = "HKEY_LOCAL_MACHINE.reg";
  // Four files are made: a temporary hive and a temporary last copy from the dead id, one from the
  // running parent, and one whose suffix is not a number at all.
  for (const auto& name : {hive + ".tmp" + gone, hive + ".last.tmp" + gone, hive + ".tmp" + running,
                           hive + ".tmpnot-a-process"})
    std::ofstream(folder / name) << "partial";
  // This second write is the save that does the sweeping.
  ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex", u"v", 2), ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(folder / ("HKEY_LOCAL_MACHINE.reg.tmp" + gone)));
  EXPECT_FALSE(std::filesystem::exists(folder / ("HKEY_LOCAL_MACHINE.reg.last.tmp" + gone)));
  EXPECT_TRUE(std::filesystem::exists(folder / ("HKEY_LOCAL_MACHINE.reg.tmp" + running))) << "its writer may still run";
  EXPECT_TRUE(std::filesystem::exists(folder / "HKEY_LOCAL_MACHINE.reg.tmpnot-a-process")) << "not one of ours";
}

}  // namespace
