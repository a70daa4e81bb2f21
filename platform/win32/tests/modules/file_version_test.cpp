/*
 * Tests reading version resources through GetFileVersionInfoSizeW, GetFileVersionInfoW and
 * VerQueryValueW. Load fetches a file's whole block or the first failing call's error, String
 * reads one text value, and MajorMinorOf reads the high word of the fixed file version. Files get
 * version data from the script built into the test program, from ptxtest::SetFileVersion on the
 * fake machine, or from resources written with UpdateResources. The tests check values, the error
 * codes for files without data, the choice between X.dll and X.so, that cut or damaged blocks are
 * never read past their end, and the byte layout BuildVersionResource produces.
 */
#include <win32/base/bytes.h>
#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <win32/modules/resources.h>
#include <win32/modules/version_resource.h>
#include <windows.h>

#include <ptxtest/file_version.h>
#include <ptxtest/machine_test.h>

#include <fstream>
#include <optional>

namespace {

namespace res = plat::resources;

// The whole version resource of a file, or the error of the first call that failed.
struct Loaded {
  std::vector<BYTE> block;
  DWORD error = 0;
};

Loaded Load(std::u16string_view path) {
  const std::u16string name(path);
  Loaded loaded;
  // Seeded with a non-zero value, so the check below shows the size call writes 0 to it.
  DWORD handle = 7;
  const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  // A size of zero signals failure, so the error is captured before any other call can change it.
  if (size == 0) {
    loaded.error = GetLastError();
    return loaded;
  }
  loaded.block.resize(size);
  if (!GetFileVersionInfoW(name.c_str(), 0, size, loaded.block.data())) loaded.error = GetLastError();
  return loaded;
}

std::optional<std::u16string> String(const std::vector<BYTE>& block, std::u16string_view path) {
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), std::u16string(path).c_str(), &value, &length)) return std::nullopt;
  const auto* text = static_cast<const char16_t*>(value);
  EXPECT_EQ(text[length - 1], 0) << "terminator counted in the length";
  // length counts characters including the terminator, so the string holds length - 1 of them.
  return std::u16string(text, length - 1);
}

std::u16string VersionedProgramPath() {
  WCHAR name[MAX_PATH];
  // GetModuleFileNameW returns the number of characters copied, which sets the string's size.
  return std::u16string(name, GetModuleFileNameW(nullptr, name, MAX_PATH));
}

using FileVersion = ptxtest::MachineTest;

TEST_F(FileVersion, ScriptCompiledIntoTheProgramReadsBack) {
  const Loaded program = Load(VersionedProgramPath());
  ASSERT_EQ(program.error, 0u);

  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(program.block.data(), u"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwStrucVersion, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020005u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x012C0FA1u);  // 300, 4001
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00070000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileFlags, static_cast<DWORD>(VS_FF_PRERELEASE | VS_FF_PRIVATEBUILD));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  ASSERT_TRUE(VerQueryValueW(program.block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  // Eight bytes make two 16-bit pairs of language and code page, and these name the string tables:
  // 0x409 with 1200 = 0x4B0 gives 040904B0, and 0x407 with 1252 = 0x4E4 gives 040704E4.
  ASSERT_EQ(length, 8u);
  plat::ByteReader pairs(std::span(static_cast<const BYTE*>(value), length));
  EXPECT_EQ(pairs.U16(), 0x409);
  EXPECT_EQ(pairs.U16(), 1200);
  EXPECT_EQ(pairs.U16(), 0x407);
  EXPECT_EQ(pairs.U16(), 1252);

  // Keys match regardless of letter case, and so does the hex table id.
  EXPECT_EQ(String(program.block, u"\\StringFileInfo\\040904B0\\companyNAME"), u"Halvex");
  EXPECT_EQ(String(program.block, u"\\StringFileInfo\\040904b0\\ProductName"), u"Test \"Program\"");
  EXPECT_EQ(String(program.block, u"\\StringFileInfo\\040704E4\\CompanyName"), u"Halvex GmbH");
  SetLastError(0);
  // The 040704E4 table has no ProductName, and the failed lookup sets
  // ERROR_RESOURCE_TYPE_NOT_FOUND.
  EXPECT_EQ(String(program.block, u"\\StringFileInfo\\040704E4\\ProductName"), std::nullopt);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST_F(FileVersion, TestHelperGivesAnyFileVersionInformation) {
  ptxtest::FileVersion version;
  version.fileVersion = u"3.1.4.1";
  version.strings = {{u"CompanyName", u"Halvex"}, {u"Comments", u""}};
  ptxtest::SetFileVersion(u"C:\\Program Files\\Halvex\\PTX\\tool.exe", version);

  // The path is matched regardless of letter case.
  const Loaded tool = Load(u"c:\\program files\\halvex\\ptx\\TOOL.EXE");
  ASSERT_EQ(tool.error, 0u);
  // The helper's fileVersion also appears as the ProductVersion string.
  EXPECT_EQ(String(tool.block, u"\\StringFileInfo\\040904b0\\ProductVersion"), u"3.1.4.1");
  EXPECT_EQ(String(tool.block, u"\\StringFileInfo\\040904b0\\CompanyName"), u"Halvex");
  // An empty value is kept as an empty string, not dropped.
  EXPECT_EQ(String(tool.block, u"\\StringFileInfo\\040904b0\\Comments"), u"");

  // With translationList off, the block has no Translation value.
  version.translationList = false;
  ptxtest::SetFileVersion(u"C:\\Program Files\\Halvex\\PTX\\tool.exe", version);
  LPVOID value = nullptr;
  UINT length = 0;
  EXPECT_FALSE(VerQueryValueW(Load(u"C:\\Program Files\\Halvex\\PTX\\tool.exe").block.data(),
                              u"\\VarFileInfo\\Translation", &value, &length));
}

// The fixed file version's most significant word of a file's version resource.
std::optional<DWORD> MajorMinorOf(std::u16string_view path) {
  const Loaded file = Load(path);
  LPVOID value = nullptr;
  UINT length = 0;
  if (file.error != 0 || !VerQueryValueW(file.block.data(), u"\\", &value, &length)) return std::nullopt;
  return static_cast<const VS_FIXEDFILEINFO*>(value)->dwFileVersionMS;
}

TEST_F(FileVersion, ADllNameReadsTheLibraryTheLoaderWouldLoad) {
  ptxtest::FileVersion version;
  version.fileVersion = u"3.1.0.0";
  ptxtest::SetFileVersion(u"C:\\Lib\\Shared.so", version);
  // The .dll name reads Shared.so despite the different case; 0x00030001 is major 3, minor 1 of
  // 3.1.0.0.
  EXPECT_EQ(MajorMinorOf(u"C:\\Lib\\shared.DLL"), 0x00030001u) << "X.dll is the library X.so";
  EXPECT_EQ(MajorMinorOf(u"C:\\Lib\\Shared.so"), 0x00030001u);

  version.fileVersion = u"2.0.0.0";
  // A Shared.dll with version 2.0 now exists beside the 3.1 Shared.so.
  ptxtest::SetFileVersion(u"C:\\Lib\\Shared.dll", version);
  EXPECT_EQ(MajorMinorOf(u"C:\\Lib\\Shared.dll"), 0x00030001u) << "the library first, as the loader takes it";
  ptxtest::SetFileVersion(u"C:\\Lib\\Only.dll", version);
  EXPECT_EQ(MajorMinorOf(u"C:\\Lib\\Only.dll"), 0x00020000u) << "a file of the very name without a library";
  EXPECT_EQ(Load(u"C:\\Lib\\Missing.dll").error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileVersion, FilesWithoutVersionInformationSayWhy) {
  // Writes a file with plain content and, when resources are given, adds them with UpdateResources
  // on the host path the Windows path maps to.
  const auto put = [&](std::u16string_view path, std::vector<res::Resource> resources) {
    const auto host = *plat::HostPathOf(path);
    std::ofstream(host) << "content";
    if (!resources.empty()) {
      ASSERT_TRUE(res::UpdateResources(host, std::move(resources)));
    }
  };
  put(u"C:\\plain.dll", {});
  // Resource type 6 is a string table and 16 a version resource; other.dll holds version resource
  // 2 rather than 1.
  put(u"C:\\strings.dll", {{6, 1, 0x0409, std::vector<BYTE>(4, 0)}});
  put(u"C:\\other.dll", {{16, 2, 0x0409, std::vector<BYTE>(4, 0)}});
  put(u"C:\\broken.dll", {{16, 1, 0x0409, {0xFF, 0x00, 0x34, 0x00}}});  // root longer than the resource

  // A directory such as C:\Windows gives ERROR_ACCESS_DENIED.
  const struct {
    std::u16string_view path;
    DWORD error;
  } cases[] = {
      {u"C:\\missing.dll", ERROR_FILE_NOT_FOUND},
      {u"C:\\plain.dll", ERROR_RESOURCE_DATA_NOT_FOUND},
      {u"C:\\strings.dll", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {u"C:\\other.dll", ERROR_RESOURCE_NAME_NOT_FOUND},
      {u"C:\\broken.dll", ERROR_INVALID_DATA},
      {u"C:\\Windows", ERROR_ACCESS_DENIED},
  };
  // The path is narrowed one character at a time just for the failure message.
  for (const auto& c : cases) EXPECT_EQ(Load(c.path).error, c.error) << std::string(c.path.begin(), c.path.end());
}

TEST_F(FileVersion, ShortCopyAndDamagedNodesNeverReadPastTheBlock) {
  ptxtest::FileVersion version;
  version.strings = {{u"CompanyName", u"Halvex"}};
  ptxtest::SetFileVersion(u"C:\\app.exe", version);
  const Loaded full = Load(u"C:\\app.exe");
  ASSERT_EQ(full.error, 0u);

  // A buffer that ends inside the string table keeps the fixed part only.
  std::vector<BYTE> cut(120);
  ASSERT_TRUE(GetFileVersionInfoW(u"C:\\app.exe", 0, static_cast<DWORD>(cut.size()), cut.data()));
  LPVOID value = nullptr;
  UINT length = 0;
  EXPECT_TRUE(VerQueryValueW(cut.data(), u"\\", &value, &length));
  EXPECT_FALSE(VerQueryValueW(cut.data(), u"\\StringFileInfo\\040904b0\\CompanyName", &value, &length));

  // A child claiming more than its parent holds ends the walk.
  std::vector<BYTE> damaged = full.block;
  // 0x7FFF, stored little-endian, is far more than the root's length.
  damaged[92] = 0xFF;  // wLength of "StringFileInfo", the first child
  damaged[93] = 0x7F;
  EXPECT_FALSE(VerQueryValueW(damaged.data(), u"\\StringFileInfo\\040904b0\\CompanyName", &value, &length));
}

TEST(VersionLayout, NodesFollowTheHomeAlignmentAndLengthRules) {
  ptxtest::FileVersion version;
  version.fileVersion = u"1.0";
  version.productVersion = u"1.0";
  // With only the two versions set, the string table holds just FileVersion and ProductVersion,
  // which fixes the offsets below.
  const std::vector<BYTE> block = res::BuildVersionResource(version);
  const auto u16 = [&](std::size_t at) { return plat::ReadU16At(block, at); };

  EXPECT_EQ(u16(0), block.size());  // the root spans the whole resource
  EXPECT_EQ(u16(2), 52);             // wValueLength: the fixed part, in bytes
  EXPECT_EQ(u16(4), 0);              // binary
  EXPECT_EQ(u16(6), u'V');           // key "VS_VERSION_INFO" with terminator ends at 38,
  EXPECT_EQ(u16(36), 0);             // padding to 40
  EXPECT_EQ(u16(40), 0x04BD);        // signature 0xFEEF04BD
  EXPECT_EQ(u16(42), 0xFEEF);
  // "StringFileInfo" at 92: a text block without value; its table "040904b0" at 128.
  EXPECT_EQ(u16(96), 1);
  EXPECT_EQ(u16(98), u'S');
  EXPECT_EQ(u16(130), 0);
  EXPECT_EQ(u16(134), u'0');
  // "FileVersion" at 152: key ends at 182, value at 184 counted in characters with the
  // terminator ("1.0" is 4), and the node ends right after it.
  EXPECT_EQ(u16(152), 40);
  EXPECT_EQ(u16(154), 4);
  EXPECT_EQ(u16(156), 1);
  EXPECT_EQ(u16(184), u'1');
  EXPECT_EQ(u16(190), 0);
  // The string table ends with its last string: "ProductVersion" from 192 to 236.
  EXPECT_EQ(u16(192), 44);
  // Each parent's length ends exactly at its last child: 236 − 128 = 108 and 236 − 92 = 144.
  EXPECT_EQ(u16(128), 236 - 128);
  EXPECT_EQ(u16(92), 236 - 92);
  // "VarFileInfo" follows at 236, and "Translation" holds four bytes.
  EXPECT_EQ(u16(236 + 6), u'V');
  // The path here has no leading backslash. Translation is binary, four bytes long, and the last
  // thing in the block.
  const auto translation = res::FindVersionValue(block.data(), u"VarFileInfo\\Translation");
  ASSERT_TRUE(translation);
  EXPECT_EQ(translation->length, 4u);
  EXPECT_FALSE(translation->text);
  EXPECT_EQ(translation->data + 4, block.data() + block.size());
}

using SystemFiles = ptxtest::MachineTest;

TEST_F(SystemFiles, Kernel32CarriesTheRecordsVersion) {
  // kernel32's version resource follows the machine setting os.kernel32_version.
  plat::SetMachineSetting("os.kernel32_version", "6.3.9600.16384");
  const Loaded kernel32 = Load(u"C:\\Windows\\System32\\kernel32.dll");
  ASSERT_EQ(kernel32.error, 0u);
  EXPECT_EQ(String(kernel32.block, u"\\StringFileInfo\\040904b0\\ProductVersion"), u"6.3.9600.16384");
  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(kernel32.block.data(), u"\\", &value, &length));
  // The low product-version word packs build 9600 in the high 16 bits and 16384 in the low 16
  // bits.
  EXPECT_EQ(static_cast<const VS_FIXEDFILEINFO*>(value)->dwProductVersionLS, (9600u << 16) | 16384u);
}

}  // namespace
