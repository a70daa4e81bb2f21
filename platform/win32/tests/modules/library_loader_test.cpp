/*
 * Exercises the LoadLibrary family on the test machine: lookup by Windows path and by bare name,
 * reference counts, search order, errors, entry-point calls and resource-only loads. Libraries are
 * installed into the machine's Windows folders, where a .dll name is backed by a host .so file,
 * and are loaded through the Windows calls. Results are checked by handle identity,
 * GetModuleFileNameW and GetLastError. EntryPointCalls reads the entry-point library's calls back
 * from environment variables, so tests can see attaches and detaches in order.
 */
#include "modules/module_fixture.h"

#include <rc/builders.h>
#include <win32/text/casefold.h>
#include <win32/files/path.h>
#include <win32/modules/resources.h>
#include <win32/text/utf.h>
#include <windows.h>

#include "data/probe_resources.h"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using moduletest::ModuleTest;
using ptxtest::UniqueLibrary;
using moduletest::kProductFolder;
using LibraryLoader = ModuleTest;

TEST_F(LibraryLoader, LoadsByWindowsPathOnceAndUnloadsWithTheLastFree) {
  const auto path = InstallProbe();
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  // The path compares without regard to case, so this second load finds the same module and raises
  // its count to two.
  EXPECT_EQ(LoadLibraryW(u"c:\\program files\\halvex\\ptx\\PROBELIB.DLL"), module);
  // A bare name matches a loaded module's file name, with or without its extension; the same name
  // in another folder does not match.
  EXPECT_EQ(GetModuleHandleW(u"ProbeLib.dll"), module);
  EXPECT_EQ(GetModuleHandleW(u"C:\\Program Files\\Halvex\\PTX\\probelib"), module);
  EXPECT_EQ(GetModuleHandleW(u"C:\\Program Files\\Halvex\\ProbeLib.dll"), nullptr) << "another folder";
  EXPECT_EQ(FileName(module), path);
  // A result of 42 shows the code was mapped and its export resolved.
  const auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "ProbeAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);

  // Two loads need two frees: after the first the module is still found, after the second it is
  // gone, and a third free fails with ERROR_MOD_NOT_FOUND.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(u"ProbeLib.dll"), module) << "loaded twice, freed once";
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(u"ProbeLib.dll"), nullptr);
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(LibraryLoader, ModuleHandleTakesAReferenceUnlessAskedNotTo) {
  const auto path = InstallProbe();
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  // Only counted cases are freed again at once, so the count stays at the one load and the final
  // free unloads the library.
  const struct {
    DWORD flags;
    bool counted;
  } cases[] = {{0, true},
               {GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, false},
               {GET_MODULE_HANDLE_EX_FLAG_PIN, false},
               {GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    const void* name = path.c_str();
    // FROM_ADDRESS takes an address inside the module, here ProbeAnswer's, in place of a name.
    if ((c.flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0)
      name = reinterpret_cast<const void*>(GetProcAddress(module, "ProbeAnswer"));
    HMODULE found = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(c.flags, static_cast<LPCWSTR>(name), &found));
    EXPECT_EQ(found, module);
    if (c.counted) {
      EXPECT_TRUE(FreeLibrary(found));
    }
    EXPECT_EQ(GetModuleHandleW(u"ProbeLib.dll"), module) << "the first load still holds it";
  }
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(u"ProbeLib.dll"), nullptr);
}

TEST_F(LibraryLoader, BareNamesAreSoughtInTheProgramThenSystemThenCurrentFolder) {
  // The same file goes into the system folder and the current folder; the program's build folder
  // is a third place to search.
  const auto inSystem = InstallProbe(u"C:\\Windows\\System32", u"Other.dll");
  const auto inCurrent = InstallProbe(u"C:\\Work", u"Other.dll");
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work"));
  // The program's folder holds the library as it was built.
  const auto inProgram = plat::WindowsPathOf(ptxtest::BuildFile(PTX_PROBE_LIBRARY).replace_extension(".dll"));
  const struct {
    const char16_t* name;
    DWORD flags;
    std::u16string expected;  // empty: not found
  } cases[] = {
      {u"ProbeLib", 0, inProgram},
      {u"Other", 0, inSystem},
      {u"OTHER.DLL", LOAD_LIBRARY_SEARCH_SYSTEM32, inSystem},
      {u"ProbeLib.dll", LOAD_LIBRARY_SEARCH_SYSTEM32, u""},
      {u"Other.dll", LOAD_LIBRARY_SEARCH_APPLICATION_DIR, u""},
  };
  // ProbeLib comes from the program folder, and Other from the system folder ahead of the current
  // one. LOAD_LIBRARY_SEARCH_SYSTEM32 searches only the system folder;
  // LOAD_LIBRARY_SEARCH_APPLICATION_DIR searches only the program folder, which has no Other. A
  // case that is not found must fail with ERROR_MOD_NOT_FOUND.
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.name));
    // UniqueLibrary frees each module at the end of its iteration, so a later case is not answered
    // by a module left loaded under the same name.
    const UniqueLibrary module(LoadLibraryExW(c.name, nullptr, c.flags));
    if (c.expected.empty()) {
      EXPECT_FALSE(module);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    } else {
      EXPECT_TRUE(plat::EqualsNoCase(FileName(module.get()), c.expected)) << plat::Utf16ToUtf8(FileName(module.get()));
    }
  }

  // The host file behind System32\Other.dll is Other.so; with it removed, the bare name falls
  // through to the current folder.
  ASSERT_TRUE(DeleteFileW(u"C:\\Windows\\System32\\Other.so"));
  const UniqueLibrary fromCurrent(LoadLibraryW(u"Other"));
  ASSERT_TRUE(fromCurrent);
  EXPECT_EQ(FileName(fromCurrent.get()), inCurrent);
  // A name already loaded is that module, though the system folder has one again.
  InstallProbe(u"C:\\Windows\\System32", u"Other.dll");
  const UniqueLibrary again(LoadLibraryW(u"other.dll"));
  EXPECT_EQ(again.get(), fromCurrent.get());
}

// A library of an earlier machine root that is still held (as a library that cannot be
// unloaded holds what it bound) is not found by its bare name on the next machine.
TEST_F(LibraryLoader, ABareNameFindsNoLibraryOfAnEarlierMachineRoot) {
  // Loaded by full path and held past the machine change below.
  const UniqueLibrary first(LoadLibraryW(InstallProbe(u"C:\\Windows\\System32", u"Other.dll").c_str()));
  ASSERT_TRUE(first);
  {
    // While `next` lives, the first library stays loaded, yet a bare name must not find it.
    ptxtest::ScopedMachineRoot next;
    EXPECT_EQ(LoadLibraryW(u"Other.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    InstallProbe(u"C:\\Windows\\System32", u"Other.dll");
    const UniqueLibrary second(LoadLibraryW(u"Other.dll"));
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), first.get());
    const UniqueLibrary again(LoadLibraryW(u"other"));
    EXPECT_EQ(again.get(), second.get()) << "this machine's library is found by its name";
  }
  // With `next` gone, the first machine's loaded library is found by bare name again.
  const UniqueLibrary back(LoadLibraryW(u"Other.dll"));
  EXPECT_EQ(back.get(), first.get()) << "back on the first machine, its library is found again";
}

TEST_F(LibraryLoader, FailuresSayWhatWentWrong) {
  const auto probe = InstallProbe();
  const auto unresolved = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_UNRESOLVED_LIBRARY), u"C:\\Work");
  // The text file behind Text.dll gives ERROR_BAD_EXE_FORMAT; the unresolved library gives
  // ERROR_PROC_NOT_FOUND.
  Put(u"C:\\Work\\Text.so", "not a library");
  const struct {
    const char16_t* name;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {u"C:\\Work\\Missing.dll", 0, ERROR_MOD_NOT_FOUND},
      {u"C:\\Work\\Text.dll", 0, ERROR_BAD_EXE_FORMAT},
      {unresolved.c_str(), 0, ERROR_PROC_NOT_FOUND},
      {nullptr, 0, ERROR_INVALID_PARAMETER},
      {probe.c_str(), LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_SYSTEM32, ERROR_INVALID_PARAMETER},
      {probe.c_str(), 0x00800000, ERROR_INVALID_PARAMETER},
  };
  // A null name is invalid, and so is LOAD_WITH_ALTERED_SEARCH_PATH combined with a
  // LOAD_LIBRARY_SEARCH flag.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? plat::Utf16ToUtf8(c.name) : "null");
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(c.name, nullptr, c.flags), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Any non-null file handle is refused.
  EXPECT_EQ(LoadLibraryExW(probe.c_str(), reinterpret_cast<HANDLE>(4), 0), nullptr) << "the file handle is reserved";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(FreeLibrary(nullptr));
}

// The calls of the entry-point library's "DllMain" since the last Take(): "<reason>@<handle>;"
// each (reason 1 attach, 0 detach).
class EntryPointCalls {
 public:
  // Discards any calls recorded before the test.
  EntryPointCalls() { Take(); }
  ~EntryPointCalls() {
    // Also clears the refusal switch, so later loads attach normally.
    Take();
    unsetenv("PTX_ENTRY_POINT_REFUSE");
  }
  EntryPointCalls(const EntryPointCalls&) = delete;
  EntryPointCalls& operator=(const EntryPointCalls&) = delete;

  // Unsetting the variable means each Take sees only the calls made since the last one; an unset
  // variable gives "".
  static std::string Take() {
    const char* calls = std::getenv("PTX_ENTRY_POINT_CALLS");
    std::string taken = calls != nullptr ? calls : "";
    unsetenv("PTX_ENTRY_POINT_CALLS");
    return taken;
  }
  static std::string Attach(HMODULE module) { return Call(1, module); }
  static std::string Detach(HMODULE module) { return Call(0, module); }

 private:
  // Builds one expected entry to compare with Take's result.
  static std::string Call(unsigned reason, HMODULE module) {
    char call[64];
    std::snprintf(call, sizeof call, "%u@%p;", reason, static_cast<void*>(module));
    return call;
  }
};

TEST_F(LibraryLoader, TheEntryPointAttachesWithTheFirstLoadAndDetachesWithTheLastFree) {
  EntryPointCalls calls;
  const auto path = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_ENTRY_POINT_LIBRARY), kProductFolder);
  // Each round must show one attach on the first load, nothing on the second load or the first
  // free, and one detach on the last free; the count reaching zero lets the next round attach
  // again.
  for (int round = 0; round < 2; ++round) {  // a library loaded again is attached again
    SCOPED_TRACE(round);
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_EQ(calls.Take(), EntryPointCalls::Attach(module));
    EXPECT_EQ(LoadLibraryW(u"EntryPoint.dll"), module);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(calls.Take(), "") << "loaded twice, freed once";
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(calls.Take(), EntryPointCalls::Detach(module));
  }
  // A data-file load maps the library without calling its entry point.
  const UniqueLibrary data(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(data);
  EXPECT_EQ(calls.Take(), "") << "a load for the resources runs no code";
}

TEST_F(LibraryLoader, AnEntryPointThatRefusesTheAttachFailsTheLoad) {
  EntryPointCalls calls;
  const auto path = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_ENTRY_POINT_LIBRARY), kProductFolder);
  // This makes the entry point refuse its attach, and the load then fails with
  // ERROR_DLL_INIT_FAILED.
  setenv("PTX_ENTRY_POINT_REFUSE", "1", 1);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(path.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  const std::string refused = calls.Take();
  // The record must begin with an attach and hold a detach right after the first ';', so the
  // refused library was detached before the load returned.
  EXPECT_EQ(refused.substr(0, 2), "1@");
  EXPECT_EQ(refused.substr(refused.find(';') + 1, 2), "0@") << "detached at once: " << refused;
  EXPECT_EQ(GetModuleHandleW(u"EntryPoint.dll"), nullptr) << "not loaded";

  // With the switch cleared, the same path loads and attaches.
  unsetenv("PTX_ENTRY_POINT_REFUSE");
  const UniqueLibrary module(LoadLibraryW(path.c_str()));
  ASSERT_TRUE(module) << GetLastError();
  EXPECT_EQ(calls.Take(), EntryPointCalls::Attach(module.get()));
}

// A library the dynamic linker mapped on its own (as a dependency, say) was attached by
// nobody, and the loader does not attach or detach it either.
TEST_F(LibraryLoader, ALibraryTheDynamicLinkerMappedRunsNoEntryPoint) {
  EntryPointCalls calls;
  const auto path = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_ENTRY_POINT_LIBRARY), kProductFolder);
  // "EntryPoint.dll" is the host's "EntryPoint.so" of the same folder.
  void* mapped = dlopen(plat::HostPathOf(path).value().replace_extension(".so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(mapped, nullptr) << dlerror();
  // dlopen mapped the library first, so this load finds one that is already mapped.
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_TRUE(FreeLibrary(module));
  // Neither the load nor the free produced calls; dlclose then drops the host's own reference.
  EXPECT_EQ(calls.Take(), "");
  dlclose(mapped);
}

TEST_F(LibraryLoader, ResourceOnlyLoadsRunNoCodeAndServeTheResources) {
  const auto probe = InstallProbe();
  // Resource-only handles carry a tag in their low two bits: 1 for LOAD_LIBRARY_AS_DATAFILE and 2
  // for LOAD_LIBRARY_AS_IMAGE_RESOURCE.
  for (const auto& [flags, tag] : {std::pair<DWORD, std::uintptr_t>{LOAD_LIBRARY_AS_DATAFILE, 1},
                                   std::pair<DWORD, std::uintptr_t>{LOAD_LIBRARY_AS_IMAGE_RESOURCE, 2}}) {
    SCOPED_TRACE(flags);
    const UniqueLibrary data(LoadLibraryExW(probe.c_str(), nullptr, flags));
    ASSERT_TRUE(data) << GetLastError();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data.get()) & 3, tag);
    EXPECT_EQ(GetModuleHandleW(u"ProbeLib.dll"), nullptr) << "no code was loaded";
    EXPECT_EQ(GetProcAddress(data.get(), "ProbeAnswer"), nullptr);
    WCHAR text[16];
    // Such a handle finds no code or exports, yet it serves strings: "One", 3 units.
    EXPECT_EQ(LoadStringW(data.get(), IDS_PROBE_ONE, text, 16), 3);
  }

  // Any file with resources loads so; a file with none that is no library does not.
  Put(u"C:\\Work\\Strings.bin", "text before the resources");
  std::array<std::u16string, plat::rc::kStringsPerBlock> strings;
  // Slot 1 of block 1 is string id (1 - 1) * 16 + 1 = 1; its 16-unit text gives LoadStringW's
  // count. Type 6 is RT_STRING.
  strings[1] = u"From a data file";
  ASSERT_TRUE(plat::resources::UpdateResources(Host(u"C:\\Work\\Strings.bin"),
                                               {{6, 1, 0x0409, plat::rc::EncodeStringBlock(strings)}}));
  HMODULE data = LoadLibraryExW(u"C:\\Work\\Strings.bin", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(data, nullptr);
  WCHAR text[32];
  EXPECT_EQ(LoadStringW(data, 1, text, 32), 16);
  EXPECT_EQ(std::u16string(text), u"From a data file");
  EXPECT_TRUE(FreeLibrary(data));
  // After the free the handle is stale, so lookups through it fail with ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(FindResourceW(data, MAKEINTRESOURCEW(1), RT_STRING), nullptr) << "gone with the module";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  // A plain load needs code, so a resources-only file gives ERROR_BAD_EXE_FORMAT; a file with
  // neither code nor resources is refused even as a data file.
  EXPECT_EQ(LoadLibraryW(u"C:\\Work\\Strings.bin"), nullptr) << "no code to load";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  Put(u"C:\\Work\\Plain.txt", "nothing");
  EXPECT_EQ(LoadLibraryExW(u"C:\\Work\\Plain.txt", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

TEST_F(LibraryLoader, SystemModulesLoadByNameOrPathAndStay) {
  // One handle answers the bare name, the System32 path in any case, and the name without an
  // extension.
  HMODULE advapi32 = LoadLibraryW(u"advapi32.dll");
  ASSERT_NE(advapi32, nullptr);
  EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\System32\\ADVAPI32.DLL"), advapi32);
  EXPECT_EQ(LoadLibraryW(u"advapi32"), advapi32);
  EXPECT_EQ(GetModuleHandleW(u"Advapi32.dll"), advapi32);
  // Each export named must resolve.
  for (const char* name : {"SetEntriesInAclW",
                           "GetFileSecurityW",
                           "SetFileSecurityW",
                           "LookupAccountSidW",
                           "GetExplicitEntriesFromAclW",
                           "RegGetKeySecurity",
                           "RegSetKeySecurity",
                           "InitializeSecurityDescriptor",
                           "SetSecurityDescriptorDacl",
                           "GetSecurityDescriptorDacl",
                           "AllocateAndInitializeSid",
                           "FreeSid",
                           "OpenThreadToken",
                           "GetTokenInformation",
                           "InitializeAcl",
                           "InitializeSid",
                           "GetSidSubAuthority",
                           "AddAccessAllowedAce",
                           "GetSecurityInfo",
                           "SetSecurityInfo",
                           "QueryServiceStatusEx",
                           "GetAce",
                           "DeleteAce",
                           "EqualSid",
                           "GetAclInformation",
                           "SetSecurityDescriptorControl",
                           "GetSecurityDescriptorControl",
                           "IsValidSecurityDescriptor",
                           "GetSecurityDescriptorLength",
                           "MakeSelfRelativeSD",
                           "RegDeleteKeyExW"})
    EXPECT_NE(GetProcAddress(advapi32, name), nullptr) << name;
  // Three loads above and two frees here; the module is still found afterwards.
  EXPECT_TRUE(FreeLibrary(advapi32));
  EXPECT_TRUE(FreeLibrary(advapi32));
  EXPECT_EQ(GetModuleHandleW(u"advapi32"), advapi32);
}

}  // namespace
