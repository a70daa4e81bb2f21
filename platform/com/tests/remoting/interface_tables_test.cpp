// Where the runtime finds an interface's table: registered in the process, built in, or
// the proxy/stub library the registry names for the interface.
#include "../libs/remoting_ps.h"
#include "../test_interfaces.h"
#include "remoting_fixture.h"

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>

#include <string>

namespace remotingtest {
namespace {

using plat::com::remoting::FindInterfaceTable;

std::u16string Braced(REFGUID guid) {
  WCHAR text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

TEST_F(RemotingTest, TablesComeFromTheProcessThePlatformOrTheLibraryTheRegistryNames) {
  const auto* calc = FindInterfaceTable(IID_ITestCalc);
  ASSERT_NE(calc, nullptr) << "registered by the test";
  EXPECT_STREQ(calc->name, "ITestCalc");
  EXPECT_NE(FindInterfaceTable(IID_IClassFactory), nullptr) << "built in";
  EXPECT_NE(FindInterfaceTable(IID_IDispatch), nullptr) << "built in";
  EXPECT_EQ(FindInterfaceTable(IID_ITestUndescribed), nullptr);

  // Not described yet: not found, and not remembered as missing.
  EXPECT_EQ(FindInterfaceTable(IID_ITestFromLibrary), nullptr);
  const std::u16string library =
      ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_COM_REMOTING_PS), u"C:\\Program Files\\RemotingPS");
  SetClassesText(u"Interface\\" + Braced(IID_ITestFromLibrary) + u"\\ProxyStubClsid32", nullptr,
                 Braced(CLSID_RemotingTestPS));
  SetClassesText(u"CLSID\\" + Braced(CLSID_RemotingTestPS) + u"\\InprocServer32", nullptr, library);
  const auto* fromLibrary = FindInterfaceTable(IID_ITestFromLibrary);
  ASSERT_NE(fromLibrary, nullptr);
  EXPECT_STREQ(fromLibrary->name, "ITestFromLibrary");
  // The library says it may go; the runtime keeps it for the tables it gave.
  CoFreeUnusedLibraries();
  EXPECT_EQ(FindInterfaceTable(IID_ITestFromLibrary), fromLibrary);
  EXPECT_STREQ(fromLibrary->name, "ITestFromLibrary");

  // A library that does not describe the interface the registry sends there.
  SetClassesText(u"Interface\\" + Braced(IID_ITestUndescribed) + u"\\ProxyStubClsid32", nullptr,
                 Braced(CLSID_RemotingTestPS));
  EXPECT_EQ(FindInterfaceTable(IID_ITestUndescribed), nullptr);
}

}  // namespace
}  // namespace remotingtest
