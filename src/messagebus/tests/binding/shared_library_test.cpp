// Binding a library of the module platform: where it is found, which versions are
// refused, and what happens when its exports are missing.
#include "binding_fakes.h"

#include "messagebus/binding/module_exception.h"
#include "shared/tests/logging/log_capture.h"

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

namespace {

using bindingtest::Bind;
using bindingtest::FakeDlls;
using bindingtest::FakePaths;
using bindingtest::FakeVersion;
using Tavin::LibraryDescriptor;

// The one function used for every export; tests compare the bound table's first entry against it.
void Exported() {}

std::u16string ProgramFolder() {
  WCHAR path[MAX_PATH];
  // GetModuleFileNameW returns the number of characters copied, so the string holds exactly the
  // executable's path. The program folder is everything before the last backslash.
  const std::u16string program(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  return program.substr(0, program.rfind(u'\\'));
}

void SetMachineText(const std::u16string& key, const std::u16string& name, const std::u16string& value) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  // The byte size counts the terminator, at two bytes per character.
  RegSetValueExW(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * 2));
  RegCloseKey(handle);
}

class SharedLibraries : public ptxtest::MachineTest {
 protected:
  SharedLibraries() {
    // All four required exports exist, so a binding succeeds unless a test removes one.
    for (const char* name : {"CreateObject", "ReleaseObject", "GetVersionStr", "GetVersionNum"})
      dlls_->exports[name] = &Exported;
  }

  // The exception's text, or "bound".
  std::string Outcome(const LibraryDescriptor& descriptor, std::shared_ptr<Fennrock::FileVersionInfo> version = nullptr) {
    try {
      Bind(descriptor, dlls_, paths_, std::move(version));
      return "bound";
    } catch (const Tavin::ModuleException& error) {
      return error.what();
    }
  }

  std::shared_ptr<FakeDlls> dlls_ = std::make_shared<FakeDlls>();
  std::shared_ptr<FakePaths> paths_ = std::make_shared<FakePaths>();
};

TEST_F(SharedLibraries, TheLibraryIsTakenFromTheFirstSearchFolderThatHoldsIt) {
  // Registry key names are not case-sensitive, so this is the same key read as the Tesselhub
  // install directory.
  SetMachineText(u"SOFTWARE\\HALVEX\\TESSEL", u"Install Dir", u"C:\\Suite\\");
  // Folders are tried in order: $(App.Folder) expands to the program folder, and
  // $(Tesselhub.InstallDir) to the Install Dir value written above.
  const LibraryDescriptor descriptor{u"MessageBus.dll", {u"$(App.Folder)", u"$(Tesselhub.InstallDir)"}};
  // The existence check sees the folder and name joined with an extra backslash, while the path
  // actually loaded has a single one, as the expected values show.
  const std::u16string besideProgram = ProgramFolder() + u"\\\\MessageBus.dll";  // the folder ends in '\'
  const struct {
    const char* what;
    std::set<std::u16string> files;
    std::u16string loaded;
  } cases[] = {
      {"only in the platform's folder", {u"C:\\Suite\\\\MessageBus.dll"}, u"C:\\Suite\\MessageBus.dll"},
      {"in both", {u"C:\\Suite\\\\MessageBus.dll", besideProgram}, ProgramFolder() + u"\\MessageBus.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    paths_->files = c.files;
    dlls_->loaded.clear();
    const auto library = Bind(descriptor, dlls_, paths_);
    EXPECT_EQ(dlls_->loaded, std::vector<std::u16string>{c.loaded});
    EXPECT_EQ((*library->functions())[0], &Exported);
  }
  paths_->files.clear();
  // With no file in any folder, the binding fails with "Failed to load library".
  EXPECT_EQ(Outcome(descriptor), "Failed to load library");
}

TEST_F(SharedLibraries, AFolderMacroWithoutAValueStaysAsWrittenAndFindsNothing) {
  // The macro has no value here, so its own text is used as the folder, and the file is made to
  // exist under that literal path.
  paths_->files = {u"$(Tesselhub.InstallDir)\\MessageBus.dll"};
  const LibraryDescriptor descriptor{u"MessageBus.dll", {u"$(Tesselhub.InstallDir)"}};
  EXPECT_EQ(Outcome(descriptor), "bound") << "the macro's own text is the folder";
  EXPECT_EQ(dlls_->loaded, std::vector<std::u16string>{u"$(Tesselhub.InstallDir)\\MessageBus.dll"});
}

TEST_F(SharedLibraries, AVersionIsBlockedWhenItsListedValueRepeatsIt) {
  paths_->files = {u"C:\\Libs\\foo.dll", u"C:\\Libs\\MessageBus.dll"};
  const struct {
    const char* what;
    std::u16string file;
    std::u16string listed;  // empty: no value
    std::string outcome;
  } cases[] = {
      {"listed", u"foo.dll", u"1.2.3.4", "Failed to load library"},
      {"listed with other data", u"foo.dll", u"1.2.3.5", "bound"},
      {"not listed", u"foo.dll", u"", "bound"},
      {"the bus library itself", u"MessageBus.dll", u"1.2.3.4", "bound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before each case so that a listing from an earlier case cannot block this one.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Tessel\\List");
    if (!c.listed.empty()) SetMachineText(u"SOFTWARE\\Halvex\\Tessel\\List\\" + c.file, u"1.2.3.4", c.listed);
    const auto version = std::make_shared<FakeVersion>(u"1.2.3.4");
    EXPECT_EQ(Outcome({c.file, {u"C:\\Libs"}}, version), c.outcome);
    if (c.file == u"foo.dll") {
      // The version is read from the lower-cased full path.
      EXPECT_EQ(version->loadedPath, u"c:\\libs\\foo.dll") << "read in lower case";
    }
  }
  EXPECT_EQ(Outcome({u"foo.dll", {u"C:\\Libs"}}, std::make_shared<FakeVersion>(u"")), "bound") << "no version resource";
}

// A missing export fails the binding with the import error and frees the library exactly once. A
// binding that succeeds frees it once when it is destroyed.
TEST_F(SharedLibraries, AMissingExportFailsTheBindingAndUnloadsTheLibrary) {
  paths_->files = {u"C:\\Libs\\MessageBus.dll"};
  for (const char* missing : {"CreateObject", "GetVersionNum"}) {
    SCOPED_TRACE(missing);
    dlls_->exports.erase(missing);
    dlls_->freed = 0;
    EXPECT_EQ(Outcome({u"MessageBus.dll", {u"C:\\Libs"}}), "Failed to import functions from library");
    EXPECT_EQ(dlls_->freed, 1);
    dlls_->exports[missing] = &Exported;
  }
  dlls_->freed = 0;
  Bind({u"MessageBus.dll", {u"C:\\Libs"}}, dlls_, paths_).reset();
  EXPECT_EQ(dlls_->freed, 1) << "unloaded when it goes";
}

TEST_F(SharedLibraries, TheBindingLogsWhereItLoadsFromAndWhatItRefused) {
  ptxtest::LogCapture log;
  paths_->files = {u"C:\\Libs\\foo.dll"};
  // Blocks version 9.9 of foo.dll, so the second call below is refused and the third, with version
  // 1.0, loads.
  SetMachineText(u"SOFTWARE\\Halvex\\Tessel\\List\\foo.dll", u"9.9", u"9.9");
  dlls_->exports.erase("GetVersionStr");
  // Three outcomes in turn: bar.dll is not found, foo.dll 9.9 is blocked, and foo.dll 1.0 loads
  // but lacks GetVersionStr.
  Outcome({u"bar.dll", {u"C:\\Libs"}});
  Outcome({u"foo.dll", {u"C:\\Libs"}}, std::make_shared<FakeVersion>(u"9.9"));
  Outcome({u"foo.dll", {u"C:\\Libs"}}, std::make_shared<FakeVersion>(u"1.0"));
  std::vector<std::pair<int, std::string>> lines;
  for (const auto& line : log.Lines())
    if (line.function.starts_with(u"Tavin::SharedLibrary")) lines.emplace_back(line.level, line.message);
  const std::vector<std::pair<int, std::string>> expected = {
      {4, "Failed to find valid path for library: bar.dll."},
      {4, "Failed to load library: bar.dll. Throwing ModuleException."},
      {1, "Loading foo.dll from C:\\Libs."},
      {3, "Blocked library: C:\\Libs\\foo.dll."},
      {4, "Failed to load library: foo.dll. Throwing ModuleException."},
      {1, "Loading foo.dll from C:\\Libs."},
      {4, "Failed to load GetVersionStr function from library: foo.dll."},
      {4, "Failed to import functions from library: foo.dll. Throwing ModuleException."},
  };
  // Each expected entry pairs a log level with its text, in order; a not-found library logs two
  // lines, one for the search and one for the throw.
  EXPECT_EQ(lines, expected);
}

}  // namespace
