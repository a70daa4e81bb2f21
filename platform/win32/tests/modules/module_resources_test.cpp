/*
 * Checks resource lookup by type, name and language, and how LoadStringW copies strings, against
 * the probe library that the LibraryResources fixture loads once per test. String blocks are read
 * raw through FindResourceExW, LoadResource and LockResource and walked by CountAt. LoadStringW
 * results for the same ids are checked for truncation, termination and untouched buffers.
 */
#include "modules/module_fixture.h"

#include <win32/text/utf.h>
#include <windows.h>

#include "data/probe_resources.h"

#include <algorithm>
#include <string_view>

namespace {

using ptxtest::UniqueLibrary;

class LibraryResources : public moduletest::ModuleTest {
 protected:
  LibraryResources() : probe_(LoadLibraryW(InstallProbe().c_str())) {}
  HMODULE probe() const { return probe_.get(); }

 private:
  UniqueLibrary probe_;
};

// The count of the string at `index` of a string block.
WORD CountAt(HMODULE module, HRSRC resource, int index) {
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
  std::size_t at = 0;
  // A block holds 16 entries, each a little-endian 16-bit count followed by that many UTF-16
  // units, so each earlier entry skips 2 + 2 * count bytes. After an empty first entry, index 1
  // reads at byte 2.
  for (int i = 0; i < index; ++i) at += 2 + 2 * std::size_t(bytes[at] | bytes[at + 1] << 8);
  return static_cast<WORD>(bytes[at] | bytes[at + 1] << 8);
}

TEST_F(LibraryResources, FoundByTypeNameAndLanguageOrTheReasonWhyNot) {
  ASSERT_NE(probe(), nullptr);
  const struct {
    const char* what;
    LPCWSTR type;
    LPCWSTR name;
    WORD language;
    DWORD error;  // 0: found
    WORD second;  // the length of the second string of a block found
  } cases[] = {
      {"neutral request takes English", RT_STRING, MAKEINTRESOURCEW(1), 0, 0, 3},
      {"German by number text", RT_STRING, u"#1", 0x0407, 0, 4},
      {"English asked", RT_STRING, MAKEINTRESOURCEW(2), 0x0409, 0, 9},
      {"no French", RT_STRING, MAKEINTRESOURCEW(1), 0x040C, ERROR_RESOURCE_LANG_NOT_FOUND, 0},
      {"no such block", RT_STRING, MAKEINTRESOURCEW(9), 0, ERROR_RESOURCE_NAME_NOT_FOUND, 0},
      {"no such type", RT_MANIFEST, MAKEINTRESOURCEW(1), 0, ERROR_RESOURCE_TYPE_NOT_FOUND, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    HRSRC found = FindResourceExW(probe(), c.type, c.name, c.language);
    EXPECT_EQ(GetLastError(), c.error);
    // The error was cleared first, so a found case must leave 0; a handle is expected exactly when
    // no error is.
    ASSERT_EQ(found != nullptr, c.error == 0);
    if (found != nullptr) {
      // Each block found holds one text, at slot 1: 32 bytes of counts plus the text, 38 bytes for
      // "One".
      EXPECT_EQ(SizeofResource(probe(), found), 16 * 2 + 2 * c.second) << "sixteen counts and one text";
      EXPECT_EQ(CountAt(probe(), found, 1), c.second);
    }
  }
  // Names compare without regard to case; the program's own resources are those of null.
  EXPECT_NE(FindResourceW(probe(), u"probeicon", RT_GROUP_ICON), nullptr);
  EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_VERSION), nullptr);

  // A library without resources.
  const UniqueLibrary bare(
      LoadLibraryExW(ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_UNRESOLVED_LIBRARY), u"C:\\Work").c_str(), nullptr,
                     LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(bare);
  // A library with no resources at all gives ERROR_RESOURCE_DATA_NOT_FOUND, not a type error.
  EXPECT_EQ(FindResourceW(bare.get(), MAKEINTRESOURCEW(1), RT_STRING), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  // FreeResource on a loaded resource is expected to return false.
  EXPECT_FALSE(FreeResource(LoadResource(probe(), FindResourceW(probe(), MAKEINTRESOURCEW(1), RT_STRING))));
}

TEST_F(LibraryResources, LoadStringCopiesTruncatesAndTerminates) {
  ASSERT_NE(probe(), nullptr);
  const struct {
    UINT id;
    int capacity;
    int result;
    std::u16string text;
  } cases[] = {
      {IDS_PROBE_ONE, 16, 3, u"One"}, {IDS_PROBE_ONE, 3, 2, u"On"},
      {IDS_PROBE_ONE, 1, 0, u""},     {IDS_PROBE_SEVENTEEN, 16, 9, u"Seventeen"},  // second block
      {IDS_PROBE_EMPTY, 16, 0, u""},  {5, 16, 0, u""},                             // a slot the block leaves empty
  };
  // Capacity includes the terminator: 3 holds "On" and gives 2, and 1 holds only the terminator
  // and gives 0. IDS_PROBE_SEVENTEEN is in the second block; an empty or unused slot gives 0 and
  // "".
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " into " << c.capacity);
    WCHAR buffer[20];
    // The 'x' fill lets the check below see any write past the terminator.
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    EXPECT_EQ(LoadStringW(probe(), c.id, buffer, c.capacity), c.result);
    EXPECT_EQ(std::u16string(buffer), c.text);
    EXPECT_EQ(std::u16string_view(buffer + c.result + 1, std::size(buffer) - c.result - 1),
              std::u16string(std::size(buffer) - c.result - 1, u'x'))
        << "nothing written past the terminator";
  }

  // Without a capacity the buffer receives a read-only pointer to the unterminated text.
  const WCHAR* text = nullptr;
  // The count is 9 though nothing is terminated, so the text is read by its length.
  EXPECT_EQ(LoadStringW(probe(), IDS_PROBE_SEVENTEEN, reinterpret_cast<LPWSTR>(&text), 0), 9);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text, 9), u"Seventeen");

  WCHAR buffer[8] = u"keep";
  SetLastError(0);
  // Id 40 falls in block 40 / 16 + 1 = 3, which is absent, and the buffer keeps its text.
  EXPECT_EQ(LoadStringW(probe(), 40, buffer, 8), 0) << "no third block";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(std::u16string(buffer), u"keep");
  // A null buffer with a nonzero capacity is an invalid parameter.
  EXPECT_EQ(LoadStringW(probe(), IDS_PROBE_ONE, nullptr, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
