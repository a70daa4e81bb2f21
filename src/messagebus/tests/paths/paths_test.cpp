// Path macros and the search of folders for a file.
#include "messagebus/paths/path_helpers.h"
#include "messagebus/paths/path_search.h"

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

using Tavin::PathHelpers;
using Tavin::PathSearch;

// OSInfo stub whose IsWow64 answer is fixed at construction. It decides which registry value the
// install-folder macro reads.
class Wow64 : public PathHelpers::OSInfo {
 public:
  explicit Wow64(bool wow64) : wow64_(wow64) {}
  bool IsWow64() override { return wow64_; }

 private:
  bool wow64_;
};

// Values of HKLM keys from a table.
class TableRegistry : public Tavin::RegistryAPI {
 public:
  // Records each key|name pair asked and looks a value up by name alone, ignoring the key. It
  // returns 0 with the value, or 0x80000002 with the value untouched, the same code the real
  // wrapper gives for a missing value.
  DWORD readString(const std::u16string& key, const std::u16string& name, std::u16string& value) override {
    asked.push_back(key + u"|" + name);
    const auto found = values.find(name);
    if (found == values.end()) return 0x80000002;
    value = found->second;
    return 0;
  }
  std::map<std::u16string, std::u16string> values;
  std::vector<std::u16string> asked;
};

// GetModuleFileNameW returns the number of characters copied, which becomes the string's length.
std::u16string Program() {
  WCHAR buffer[MAX_PATH];
  return std::u16string(buffer, GetModuleFileNameW(nullptr, buffer, MAX_PATH));
}

TEST(BusPathMacros, MacrosAreExpandedOnceAndTheOthersStayAsWritten) {
  const std::u16string program = Program();
  // folder keeps its trailing backslash, and name runs up to the first dot after it. So
  // $(App.Folder)\bin expands with two backslashes: the value is inserted as it stands.
  const std::u16string folder = program.substr(0, program.rfind(u'\\') + 1);
  const std::u16string name = program.substr(folder.size(), program.find(u'.', folder.size()) - folder.size());
  auto registry = std::make_shared<TableRegistry>();
  registry->values = {{u"Install Dir", u"C:\\Tessel"}, {u"Install Dir32", u"C:\\Tessel32"}};
  PathHelpers helpers(nullptr, std::make_shared<Wow64>(false), registry);
  const struct {
    std::u16string text;
    std::u16string expanded;
  } cases[] = {
      {u"$(App.Folder)\\bin", folder + u"\\bin"},
      {u"$(Unknown.Macro)x", u"$(Unknown.Macro)x"},
      {u"$()", u"$()"},
      {u"$(a$b)", u"$(a$b)"},
      {u"$(App.Name)$(App.Name)", name + name},
      {u"$(Tesselhub.InstallDir)\\MessageBus.dll", u"C:\\Tessel\\MessageBus.dll"},
  };
  // expandMacros answers true even when it leaves unknown or malformed macros as written. Each
  // occurrence of a known macro is replaced, so $(App.Name) twice gives the name twice.
  for (const auto& c : cases) {
    std::u16string text = c.text;
    EXPECT_TRUE(helpers.expandMacros(text));
    EXPECT_EQ(text, c.expanded);
  }
  // The first registry read is under the product's HKLM key, with the 64-bit value name.
  EXPECT_EQ(registry->asked.front(), u"SOFTWARE\\HALVEX\\TESSEL|Install Dir");

  // With IsWow64 true the macro reads the "Install Dir32" value instead.
  PathHelpers wow(nullptr, std::make_shared<Wow64>(true), registry);
  std::u16string text = u"$(Tesselhub.InstallDir)";
  wow.expandMacros(text);
  EXPECT_EQ(text, u"C:\\Tessel32") << "a 32-bit process on 64-bit Windows";

  // When readString fails, the macro text is left in place.
  registry->values.clear();
  text = u"$(Tesselhub.InstallDir)";
  helpers.expandMacros(text);
  EXPECT_EQ(text, u"$(Tesselhub.InstallDir)") << "no value: the macro stays";
}

using BusPathSearch = ptxtest::MachineTest;

TEST_F(BusPathSearch, TheFirstFolderThatHoldsTheFileWins) {
  for (const char* folder : {"C/A", "C/B", "C/Both"}) std::filesystem::create_directories(HostPath(folder));
  std::ofstream(HostPath("C/B/lib.dll")) << "x";
  std::ofstream(HostPath("C/A/both.dll")) << "x";
  std::ofstream(HostPath("C/Both/both.dll")) << "x";
  std::filesystem::create_directories(HostPath("C/A/folder.dll"));
  PathSearch search;
  search.addFolder(u"C:\\A\\");
  search.addSearchList({u"C:\\Both"});
  search.addFolder(static_cast<const WCHAR*>(u"C:\\B"));
  // searchList keeps the folders in the order added and as written, including the trailing
  // backslash. A WCHAR pointer is accepted too.
  EXPECT_EQ(search.searchList(), (std::vector<std::u16string>{u"C:\\A\\", u"C:\\Both", u"C:\\B"}));
  const struct {
    std::u16string file;
    std::optional<std::u16string> folder;
  } cases[] = {
      {u"lib.dll", u"C:\\B"},
      {u"both.dll", u"C:\\A"},  // its trailing backslash dropped
      {u"folder.dll", std::nullopt},
      {u"missing.dll", std::nullopt},
  };
  for (const auto& c : cases) {
    std::u16string folder = u"untouched";
    // The first listed folder holding the file wins. folder is written only on success, with any
    // trailing backslash dropped. A folder named folder.dll does not count as a file.
    EXPECT_EQ(search.findFilePath(c.file, folder), c.folder.has_value());
    EXPECT_EQ(folder, c.folder.value_or(u"untouched"));
  }
  // checkIfExists answers true only for a file.
  EXPECT_FALSE(search.checkIfExists(u"C:\\A")) << "a folder";
  EXPECT_TRUE(search.checkIfExists(u"C:\\B\\lib.dll"));
}

}  // namespace
