/*
 * Tests CPortNameResources, a single process-wide instance that reads port names and descriptions
 * from libraries in the machine's install folder. The fixture resets that instance, the localized
 * strings and the MUI state before and after each test, so libraries loaded in one test cannot
 * answer in the next. Each test installs only the libraries it needs before its first call to
 * Instance.
 */
#include "shared/os/localized_string.h"
#include "shared/net/port_name_resources.h"
#include "shared/os/rt_mui.h"

#include "shared/tests/install_folder.h"

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// What LoadStrings returns as the description for a port that has a name but no description of its
// own.
constexpr char16_t kNoDescription[] = u"No description is available for this port.";

// Each test loads the libraries of its own machine's install folder anew.
class PortNames : public ptxtest::MachineTest {
 protected:
  PortNames() { Reset(); }
  ~PortNames() override { Reset(); }

  static void Reset() {
    CPortNameResources::ResetForTesting();
    ResetLocalizedStringsForTesting();
    RtMuiImpl::ResetForTesting();
  }
  static void InstallAll() {
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_PORTNAME_LIBRARY), ptxtest::kInstallFolder, u"PortName.dll");
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_DOROZ_LIBRARY), ptxtest::kInstallFolder, u"Doroz.dll");
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), ptxtest::kInstallFolder, u"L10N.dll");
  }
};

TEST_F(PortNames, NamesAndDescriptionsComeByPortNumber) {
  InstallAll();
  const struct {
    UINT port;
    bool named;
    std::u16string name;
    std::u16string description;
  } cases[] = {
      {80, true, u"HTTP", u"Hypertext Transfer Protocol: web pages."},
      {4500, true, u"IPsec NAT Traversal", kNoDescription},  // "XXX" stands for none known
      {5353, true, u"Multicast DNS", kNoDescription},        // in any case
      {12345, false, u"", u""},
  };
  const CPortNameResources& resources = CPortNameResources::Instance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    std::u16string name = u"old";
    std::u16string description = u"old";
    // LoadStrings overwrites both outputs even when it fails, which is why they start as "old".
    EXPECT_EQ(resources.LoadStrings(c.port, name, description), c.named);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(description, c.description);
    EXPECT_EQ(resources.HasPortName(c.port), c.named);
  }
  EXPECT_EQ(&CPortNameResources::Instance(), &resources) << "one instance per process";
}

// With only one library installed, the description is found but the name is not. LoadStrings still
// fills the description but returns false, because success depends on the name.
TEST_F(PortNames, ADescriptionWithoutANameIsNoFind) {
  ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_DOROZ_LIBRARY), ptxtest::kInstallFolder, u"Doroz.dll");
  std::u16string name;
  std::u16string description;
  EXPECT_FALSE(CPortNameResources::Instance().LoadStrings(22, name, description));
  EXPECT_EQ(name, u"");
  EXPECT_EQ(description, u"Secure Shell: encrypted remote logins and file copies.");
  EXPECT_FALSE(CPortNameResources::Instance().HasPortName(22));
}

// With no libraries installed, every lookup returns false with empty outputs instead of failing in
// some other way.
TEST_F(PortNames, MissingLibrariesGiveNothing) {
  std::u16string name = u"old";
  std::u16string description = u"old";
  EXPECT_FALSE(CPortNameResources::Instance().LoadStrings(80, name, description));
  EXPECT_EQ(name, u"");
  EXPECT_EQ(description, u"");
  EXPECT_FALSE(CPortNameResources::Instance().HasPortName(80));
}

}  // namespace
