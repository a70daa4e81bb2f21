#include <com/type_library.h>
#include <oleauto.h>

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr GUID kFirstProbeLib = plat::com::GuidFromText("50585450-0007-0000-0000-0000000000A1");
constexpr GUID kSecondProbeLib = plat::com::GuidFromText("50585450-0007-0000-0000-0000000000A2");

class ModuleTypeLibraries : public ptxtest::MachineTest {
 protected:
  // The LIBID of the type library LoadTypeLibEx finds in `file`; GUID_NULL when none.
  static GUID LibraryIdOf(const std::u16string& file) {
    ITypeLib* library = nullptr;
    if (FAILED(LoadTypeLibEx(file.c_str(), REGKIND_NONE, &library))) return GUID_NULL;
    TLIBATTR* attr = nullptr;
    GUID id = GUID_NULL;
    if (SUCCEEDED(library->GetLibAttr(&attr))) {
      id = attr->guid;
      library->ReleaseTLibAttr(attr);
    }
    library->Release();
    return id;
  }
};

// A freed library's type library goes with it. The two builds load in turn, each
// declaring its own from where the other build has the other one; a library loaded where
// a freed one lay (which happens every few rounds) must still answer with its own.
TEST_F(ModuleTypeLibraries, AFreedLibrarysTypeLibraryGoesWithIt) {
  const struct {
    std::u16string file;
    GUID libid;
  } builds[] = {
      {ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_COM_TYPE_LIBRARY_First), u"C:\\Program Files\\Probe"),
       kFirstProbeLib},
      {ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_COM_TYPE_LIBRARY_Second), u"C:\\Program Files\\Probe"),
       kSecondProbeLib},
  };
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    for (const auto& build : builds) {
      HMODULE library = LoadLibraryW(build.file.c_str());
      ASSERT_NE(library, nullptr);
      EXPECT_EQ(LibraryIdOf(build.file), build.libid);
      ASSERT_TRUE(FreeLibrary(library));
      EXPECT_EQ(LibraryIdOf(build.file), GUID_NULL) << "no module of this process declares it any more";
    }
  }
}

}  // namespace
