/*
 * Tests the loader that finds a library by name, binds one named export, returns the interface
 * that export answers, and then unloads the library. The install folder is read from the 32-bit
 * registry view and joined with a file name into the caller's buffer. Relative names are looked
 * for there first, then in the current folder, then in the folder of a given module or of the
 * program. The tests check error codes, whether the out pointer was written, and that no module
 * stays loaded.
 */
#include "shared/os/not_com_dll.h"

#include <win32/system/debug_output.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/registry.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using ptxtest::UniqueLibrary;

constexpr char16_t kKarvell[] = u"C:\\Program Files (x86)\\Halvex\\Karvell";
constexpr DWORD kUnknownObject = 0xA0000042;  // what the probe answers for names it does not know
// Sentinel showing whether the call wrote the interface pointer.
void* const kUntouched = reinterpret_cast<void*>(0x5EED);

class NotComDll : public ptxtest::MachineTest {
 protected:
  // HKLM "Software\Halvex\Karvell" in the 32-bit view, value `name`.
  static void SetInstallFolder(std::u16string_view folder, const char16_t* name = u"szInstallDir64",
                               REGSAM view = KEY_WOW64_32KEY) {
    ptxtest::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Karvell", 0, nullptr, 0, KEY_WRITE | view,
                              nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    // The stored bytes include the terminating zero.
    const auto bytes = ptxtest::Utf16Bytes(std::u16string(folder) + u'\0');
    ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }

  static void PutText(std::u16string_view path) {
    const auto host = *plat::HostPathOf(path);
    std::filesystem::create_directories(host.parent_path());
    // Writes text, not an image, so it cannot be loaded as a library.
    std::ofstream(host) << "not a library";
  }
};

TEST_F(NotComDll, BuildPathJoinsTheInstallFolderAndTheNameWithinTheBuffer) {
  WCHAR buffer[262] = u"untouched";
  // With no key yet, the call fails and leaves the buffer untouched.
  EXPECT_FALSE(NotComDllBuildPath(false, u"hvxprobe.dll", buffer, 262));
  EXPECT_EQ(std::u16string(buffer), u"untouched");
  // Only the 64-bit view gets the value here.
  SetInstallFolder(u"C:\\Elsewhere", u"szInstallDir64", KEY_WOW64_64KEY);
  EXPECT_FALSE(NotComDllBuildPath(false, u"hvxprobe.dll", buffer, 262)) << "only the 32-bit view counts";

  SetInstallFolder(u"C:\\Karvell");
  // The 32-bit flag selects szInstallDir32 instead of szInstallDir64.
  SetInstallFolder(u"C:\\Karvell32", u"szInstallDir32");
  // Capacity 14: "C:\Karvell" is 10 characters, the backslash makes 11, "x." makes 13, and the
  // terminator fills the 14th. Capacity 11 holds only the folder and its terminator. A null name
  // leaves the folder with its backslash.
  const struct {
    bool use32;
    const char16_t* name;
    DWORD capacity;
    std::u16string expected;
  } cases[] = {
      {false, u"x.dll", 262, u"C:\\Karvell\\x.dll"},
      {true, u"x.dll", 262, u"C:\\Karvell32\\x.dll"},
      {false, nullptr, 262, u"C:\\Karvell\\"},
      {false, u"x.dll", 14, u"C:\\Karvell\\x."},  // each part cut to the room left
      {false, u"x.dll", 11, u"C:\\Karvell"},      // no room for more
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.expected));
    // The '#' fill makes a missing terminator show up in the compared string.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_TRUE(NotComDllBuildPath(c.use32, c.name, buffer, c.capacity));
    EXPECT_EQ(std::u16string(buffer), c.expected);
  }
  // A value stored without its terminator ends where the registry says; one that fills
  // the buffer is cut at its last character.
  ptxtest::UniqueKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Karvell", 0, KEY_WRITE | KEY_WOW64_32KEY, key.put()),
            ERROR_SUCCESS);
  // Stored without the zero, the value ends where its size says it does.
  const auto bytes = ptxtest::Utf16Bytes(u"C:\\Karvell");
  ASSERT_EQ(RegSetValueExW(key.get(), u"szInstallDir64", 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_TRUE(NotComDllBuildPath(false, u"x.dll", buffer, 262));
  EXPECT_EQ(std::u16string(buffer), u"C:\\Karvell\\x.dll");
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // "C:\Karvel" is 9 characters plus the terminator, which fills 10.
  EXPECT_TRUE(NotComDllBuildPath(false, u"x.dll", buffer, 10));
  EXPECT_EQ(std::u16string(buffer), u"C:\\Karvel");
}

TEST_F(NotComDll, RelativeNamesComeFromTheInstallFolderThenTheCurrentThenTheModulesFolder) {
  // The probe is installed in the install folder under the name the call asks for.
  const auto installed = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_NOTCOM_PROBE), kKarvell, u"hvxprobe.dll");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Work", nullptr));
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work"));
  PutText(u"C:\\Work\\hvxprobe.so");  // a copy here would not load
  SetInstallFolder(kKarvell);

  // The interface must hold its library: here the test does, and the loader keeps none.
  UniqueLibrary holder(LoadLibraryW(installed.c_str()));
  void* object = kUntouched;
  ASSERT_EQ(NotComDllGetInterface(u"hvxprobe.dll", "Answer", &object, nullptr), ERROR_SUCCESS);
  ASSERT_NE(object, nullptr);
  // The probe's Answer object points at an int that holds 42.
  EXPECT_EQ(*static_cast<const int*>(object), 42);
  holder.reset();
  // Releasing the holder unloads the library, so the call kept no reference of its own.
  EXPECT_EQ(GetModuleHandleW(u"hvxprobe.dll"), nullptr);

  // Without the install folder the current folder is next, then the module's folder.
  ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Karvell", KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
  object = kUntouched;
  // With the key gone, the next place searched is C:\Work. What is found there fails as
  // ERROR_BAD_EXE_FORMAT, and the search ends.
  EXPECT_EQ(NotComDllGetInterface(u"hvxprobe.dll", "Answer", &object, nullptr),
            static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  ASSERT_TRUE(DeleteFileW(u"C:\\Work\\hvxprobe.so"));
  std::u16string notes;
  // The sink collects debug output, which must name the C:\Work path tried before the fallback.
  const auto previous = plat::SetDebugOutputSink([&](std::u16string_view text) { notes += text; });
  object = kUntouched;
  // host.dll sits in the Karvell folder. With the key deleted, that folder is reached only as the
  // given module's folder.
  const UniqueLibrary fallback(
      LoadLibraryW(ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_RTMUI_PROBE), kKarvell, u"host.dll").c_str()));
  EXPECT_EQ(NotComDllGetInterface(u"hvxprobe.dll", "Answer", &object, fallback.get()), ERROR_SUCCESS);
  // Restores the earlier sink before the check, so later output is not captured.
  plat::SetDebugOutputSink(previous);
  EXPECT_NE(notes.find(u"C:\\Work\\hvxprobe.dll"), std::u16string::npos) << plat::Utf16ToUtf8(notes);
  // A null module stands for the program, whose folder holds the library as built.
  EXPECT_EQ(NotComDllGetInterface(u"NotComProbe.dll", "Other", &object, nullptr), kUnknownObject);
}

TEST_F(NotComDll, WhatCannotBeFoundOrBoundIsReportedAndNothingStaysLoaded) {
  const auto probe = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_NOTCOM_PROBE), u"C:\\Work");
  const auto withoutExport = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_RTMUI_PROBE), u"C:\\Work");
  // "C:\" plus 257 characters makes 260; dropping the first character leaves 259.
  const std::u16string longName = u"C:\\" + std::u16string(257, u'x');
  const struct {
    const char* what;
    std::u16string name;
    const char* object;
    DWORD expected;
    bool touched;  // whether the interface pointer was set to null before the load
  } cases[] = {
      {"an absolute path that does not exist", u"C:\\Program Files\\NotComProbe.dll", "Answer", ERROR_FILE_NOT_FOUND,
       false},
      {"a relative name found nowhere", u"missing.dll", "Answer", ERROR_FILE_NOT_FOUND, false},
      {"a short name is not searched", u"ab", "Answer", ERROR_FILE_NOT_FOUND, false},
      {"260 characters", longName, "Answer", ERROR_INVALID_PARAMETER, false},
      {"259 characters are looked for", longName.substr(1), "Answer", ERROR_FILE_NOT_FOUND, false},
      {"a library without the export", withoutExport, "Answer", ERROR_PROC_NOT_FOUND, true},
      {"the export's own failure", probe, "Other", kUnknownObject, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    void* object = kUntouched;
    EXPECT_EQ(NotComDllGetInterface(c.name.c_str(), c.object, &object, nullptr), c.expected);
    // The pointer is nulled only once a library has loaded, so earlier failures leave the sentinel
    // in place.
    EXPECT_EQ(object, c.touched ? nullptr : kUntouched);
    // Neither probe stays loaded after any case, including the cases that loaded and bound.
    EXPECT_EQ(GetModuleHandleW(u"NotComProbe.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleW(u"HvRtMuiProbe.dll"), nullptr);
  }
  // A null name with a null out pointer is rejected before any search.
  EXPECT_EQ(NotComDllGetInterface(nullptr, "Answer", nullptr, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
