/*
 * Tests RtMuiImpl, which sends string, resource, image and library loading to an HvRtMui.dll when
 * one is found and otherwise answers with the plain Win32 calls. Each test resets the process-wide
 * instance. It then installs a probe build of the library, or none, and compares results with what
 * the probe or Win32 gives. The probe records its last call, so tests can check which export ran
 * and with which language and reserved argument. SetPath only counts when it runs before the
 * instance is made, so tests reset after calling it.
 */
#include "shared/os/rt_mui.h"

#include "shared/tests/libs/rt_mui_probe.h"

#include <win32/base/bytes.h>
#include <win32/files/path.h>
#include <win32/modules/resources.h>

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

namespace {

using ptxtest::UniqueLibrary;

constexpr char16_t kPlatformFolder[] = u"C:\\Program Files\\Common Files\\Halvex\\Platform";

// Each test binds the process's instance anew, on its own machine.
class RuntimeResources : public ptxtest::MachineTest {
 protected:
  // Resetting in both constructor and destructor keeps one test's loaded library out of the next.
  // The destructor also clears any override path a test set.
  RuntimeResources() { RtMuiImpl::ResetForTesting(); }
  ~RuntimeResources() override {
    RtMuiImpl::ResetForTesting();
    RtMuiImpl::SetPath(u"");
  }

  static std::u16string InstallAtThePlatform(const std::filesystem::path& builtFile) {
    // Copies the built probe into the folder the wrapper searches by default, under the file name
    // it loads.
    return ptxtest::InstallLibrary(builtFile, kPlatformFolder, u"HvRtMui.dll");
  }

  // The probe library's record of its last call.
  static RtMuiProbeCall LastCall() {
    // Looks the export up in whichever HvRtMui.dll is already in the process. When it can't be
    // found, a placeholder record stands in rather than calling through null.
    const auto last = reinterpret_cast<const RtMuiProbeCall* (*)()>(
        GetProcAddress(GetModuleHandleW(u"HvRtMui.dll"), "RtMuiProbeLastCall"));
    return last != nullptr ? *last() : RtMuiProbeCall{"(no library)", 0, 0};
  }

  // A data file with the string 1 "Plain text" and a one-pixel bitmap 1, loaded for them.
  UniqueLibrary ResourceFile() {
    // RT_STRING block 1 holds string IDs 0 through 15 as length-prefixed UTF-16 entries, so ID 1
    // is the second entry and the other fifteen have length 0.
    plat::ByteWriter strings;
    for (int i = 0; i < 16; ++i) {
      const std::u16string text = i == 1 ? u"Plain text" : u"";
      strings.U16(static_cast<std::uint16_t>(text.size()));
      strings.Text16(text);
    }
    plat::ByteWriter bitmap;
    // Bitmap header fields: header size, width and height, then one plane at 24 bits per pixel,
    // with the remaining six fields zero.
    for (const std::uint32_t field : {40u, 1u, 1u}) bitmap.U32(field);
    bitmap.U16(1);
    bitmap.U16(24);
    for (int i = 0; i < 6; ++i) bitmap.U32(0);
    // The single pixel's three colour bytes plus one byte padding the row to four. The test below
    // expects them back as 0xFF102030.
    for (const std::uint8_t b : {0x30, 0x20, 0x10, 0x00}) bitmap.U8(b);
    const auto host = *plat::HostPathOf(u"C:\\Work\\Texts.bin");
    std::filesystem::create_directories(host.parent_path());
    // There must be a file on the host before resources are added to it. Its text is never read.
    std::ofstream(host) << "texts";
    EXPECT_TRUE(
        plat::resources::UpdateResources(host, {{6, 1, 0x0409, strings.Take()}, {2, 1, 0x0409, bitmap.Take()}}));
    // Loaded as a data file only, so its resources can be read without the file being run as code.
    return UniqueLibrary(LoadLibraryExW(u"C:\\Work\\Texts.bin", nullptr, LOAD_LIBRARY_AS_DATAFILE));
  }
};

TEST_F(RuntimeResources, WithoutTheLibraryThePlainCallsServeInEnglish) {
  // Nothing is installed, so the wrapper is unavailable and reports locale 1033.
  EXPECT_FALSE(RtMuiImpl::IsAvailable());
  EXPECT_EQ(RtMuiImpl::GetMappedLocale(), 1033u);
  const auto texts = ResourceFile();
  ASSERT_TRUE(texts);

  WCHAR plain[32], runtime[32];
  const int expected = LoadStringW(texts.get(), 1, plain, 32);
  // On the fallback path the language is ignored: asking for 1031 still yields LoadStringW's count
  // and text.
  EXPECT_EQ(RtMuiImpl::LoadString(texts.get(), 1, runtime, 32, 1031), expected);
  EXPECT_EQ(std::u16string(runtime), std::u16string(plain));
  EXPECT_EQ(RtMuiImpl::FindResource(texts.get(), MAKEINTRESOURCEW(1), RT_STRING, 0),
            FindResourceW(texts.get(), MAKEINTRESOURCEW(1), RT_STRING));
  HBITMAP bitmap = RtMuiImpl::LoadBitmap(texts.get(), MAKEINTRESOURCEW(1), 1031);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(plat::images::ImageOf(bitmap)->pixels, std::vector<std::uint32_t>{0xFF102030});
  DeleteObject(bitmap);
  // ID 1 exists only as a string block and a bitmap, so an icon lookup fails with the last error
  // left at resource type not found.
  EXPECT_EQ(RtMuiImpl::LoadIcon(texts.get(), MAKEINTRESOURCEW(1), 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));

  std::u16string text = u"old";
  // On success the old content is replaced by the loaded text.
  EXPECT_TRUE(RtMuiImpl::LoadStringToCString(text, texts.get(), 1, 0));
  EXPECT_EQ(text, u"Plain text");
  // ID 2 is a zero-length entry. The call reports false and clears the string instead of keeping
  // the previous text.
  EXPECT_FALSE(RtMuiImpl::LoadStringToCString(text, texts.get(), 2, 0));
  EXPECT_EQ(text, u"");

  const UniqueLibrary loaded(RtMuiImpl::LoadLibraryEx(u"C:\\Work\\Texts.bin", nullptr, LOAD_LIBRARY_AS_DATAFILE));
  EXPECT_TRUE(loaded);
}

TEST_F(RuntimeResources, TheLibraryServesWithItsLanguageVariantsAndATrailingZero) {
  InstallAtThePlatform(ptxtest::BuildFile(PTX_RTMUI_PROBE));
  ASSERT_TRUE(RtMuiImpl::IsAvailable());
  EXPECT_EQ(RtMuiImpl::GetMappedLocale(), 1031u);
  WCHAR buffer[16];
  // Each wrapper is called once with language 0 and once with 1036. The probe returns distinct
  // fixed values, so the result alone shows which export answered.
  const struct {
    const char* function;
    std::function<std::uintptr_t(LANGID)> call;
    std::uintptr_t plainResult, languageResult;
  } cases[] = {
      {"RtMUILoadString", [&](LANGID l) { return RtMuiImpl::LoadString(nullptr, 7, buffer, 16, l); }, 5, 8},
      {"RtMUIFindResource",
       [](LANGID l) { return reinterpret_cast<std::uintptr_t>(RtMuiImpl::FindResource(nullptr, u"N", RT_RCDATA, l)); },
       0x2001, 0x2002},
      {"RtMUILoadImage",
       [](LANGID l) {
         return reinterpret_cast<std::uintptr_t>(RtMuiImpl::LoadImage(nullptr, u"N", IMAGE_ICON, 16, 16, 0, l));
       },
       0x3001, 0x3002},
      {"RtMUILoadBitmap",
       [](LANGID l) { return reinterpret_cast<std::uintptr_t>(RtMuiImpl::LoadBitmap(nullptr, u"N", l)); }, 0x4001,
       0x4002},
      {"RtMUILoadIcon",
       [](LANGID l) { return reinterpret_cast<std::uintptr_t>(RtMuiImpl::LoadIcon(nullptr, u"N", l)); }, 0x5001,
       0x5002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // Language 0 goes to the plain export, and the reserved argument arrives as 0.
    EXPECT_EQ(c.call(0), c.plainResult);
    EXPECT_EQ(std::string(LastCall().function), c.function);
    EXPECT_EQ(LastCall().reserved, 0u);
    // A nonzero language goes to the export with the Ex suffix, with the language passed through
    // unchanged.
    EXPECT_EQ(c.call(1036), c.languageResult);
    EXPECT_EQ(std::string(LastCall().function), std::string(c.function) + "Ex");
    EXPECT_EQ(LastCall().language, 1036u);
    EXPECT_EQ(LastCall().reserved, 0u);
  }
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(RtMuiImpl::LoadLibrary(u"x.dll")), 0x1001u);
  EXPECT_EQ(std::string(LastCall().function), "RtMUILoadLibrary");
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(RtMuiImpl::LoadLibraryEx(u"x.dll", nullptr, 0)), 0x1002u);
  EXPECT_EQ(std::string(LastCall().function), "RtMUILoadLibraryEx");

  std::u16string text;
  // The probe answers ID 7 with different text for languages 0 and 1031, so this shows the
  // language reaches the library.
  EXPECT_TRUE(RtMuiImpl::LoadStringToCString(text, nullptr, 7, 0));
  EXPECT_EQ(text, u"plain");
  EXPECT_TRUE(RtMuiImpl::LoadStringToCString(text, nullptr, 7, 1031));
  EXPECT_EQ(text, u"language");
}

TEST_F(RuntimeResources, ALibraryWithoutOneFunctionIsHeldButNotUsed) {
  InstallAtThePlatform(ptxtest::BuildFile(PTX_RTMUI_PROBE_INCOMPLETE));
  EXPECT_EQ(RtMuiImpl::GetMappedLocale(), 1033u);
  // One missing export leaves the library unused: the locale stays 1033 and the wrapper reports
  // unavailable.
  EXPECT_FALSE(RtMuiImpl::IsAvailable());
  HMODULE library = GetModuleHandleW(u"HvRtMui.dll");
  ASSERT_NE(library, nullptr) << "loaded all the same";
  const auto references = reinterpret_cast<LONG (*)()>(GetProcAddress(library, "RtMuiProbeReferences"));
  // The probe counts its own references. The wrapper still holds exactly one although it does not
  // use the library.
  EXPECT_EQ(references(), 1);
  RtMuiImpl::ResetForTesting();
  EXPECT_EQ(GetModuleHandleW(u"HvRtMui.dll"), nullptr) << "released with the instance";
}

TEST_F(RuntimeResources, AnOverridePathCountsWhenSetBeforeFirstUse) {
  const auto elsewhere = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_RTMUI_PROBE), u"C:\\Elsewhere", u"HvRtMui.dll");
  EXPECT_EQ(RtMuiImpl::GetMappedLocale(), 1033u);
  // SetPath succeeds, but GetMappedLocale above already made the instance, so the override is only
  // honoured after a reset.
  ASSERT_TRUE(RtMuiImpl::SetPath(elsewhere.c_str()));
  EXPECT_FALSE(RtMuiImpl::IsAvailable()) << "the instance was made before";
  RtMuiImpl::ResetForTesting();
  EXPECT_EQ(RtMuiImpl::GetMappedLocale(), 1031u);

  // 303 characters are rejected while 259 are accepted below, so the limit falls between them.
  const std::u16string tooLong = u"C:\\" + std::u16string(300, u'x');
  EXPECT_FALSE(RtMuiImpl::SetPath(tooLong.c_str()));
  // After the rejected call and a reset, the earlier override no longer applies, and no library is
  // found.
  RtMuiImpl::ResetForTesting();
  EXPECT_FALSE(RtMuiImpl::IsAvailable());
  EXPECT_TRUE(RtMuiImpl::SetPath(std::u16string(259, u'x').c_str()));
}

}  // namespace
