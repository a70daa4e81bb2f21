/*
 * Checks that OS version facts (platform, major and minor version, service-pack text, product
 * type, and whether the extended record was read) map to a display name. Also checks that
 * Drel_GetOSVersionName reads those facts from machine settings and cuts the name to the caller's
 * buffer. A last test checks that the allocation granularity is a power of two of at least 4096.
 */
#include <ptxtest/machine_test.h>
#include <win32/files/machine.h>

#include <gtest/gtest.h>

#include "reputation/sdk/base/drel_system.h"
#include "reputation/sdk/api/os_version.h"

namespace {

using drel::OsVersionFacts;

// Defaults give a workstation with the extended record read, so most cases set only platform and
// version.
OsVersionFacts Facts(std::uint32_t platform, std::uint32_t major, std::uint32_t minor, std::string servicePack = {},
                     std::uint32_t productType = drel::kProductWorkstation, bool extended = true) {
  OsVersionFacts facts;
  facts.platform = platform;
  facts.major = major;
  facts.minor = minor;
  facts.servicePack = std::move(servicePack);
  facts.productType = productType;
  facts.extended = extended;
  return facts;
}

constexpr std::uint32_t k9x = drel::kPlatformWindows9x;
constexpr std::uint32_t kNt = drel::kPlatformNt;

}  // namespace

TEST(OsVersionName, NameTable) {
  struct Case {
    OsVersionFacts facts;
    const char* name;
  };
  // On 9x, 4.0 with " B" or " C" is OSR2 and 4.10 with " A" is SE. On NT the service pack follows
  // the name after a space, and product type 3 on 6.0 gives the server name. Any combination
  // outside the table, including 10.0 or an unknown platform, gives "Windows Unknown".
  const Case cases[] = {
      {Facts(drel::kPlatformWin32s, 3, 1), "Windows 3.x"},
      {Facts(k9x, 4, 0, " C"), "Windows 95 OSR2"},
      {Facts(k9x, 4, 0, " B"), "Windows 95 OSR2"},
      {Facts(k9x, 4, 0, " A"), "Windows 95"},
      {Facts(k9x, 4, 10, " A"), "Windows 98 SE"},
      {Facts(k9x, 4, 10, ""), "Windows 98"},
      {Facts(k9x, 4, 90), "Windows Millenium"},
      {Facts(k9x, 5, 0), "Windows Unknown"},
      {Facts(kNt, 3, 51), "Windows NT 3.51"},
      {Facts(kNt, 4, 0, "Service Pack 6"), "Windows NT 4.0 Service Pack 6"},
      {Facts(kNt, 5, 0), "Windows 2000"},
      {Facts(kNt, 5, 1, "Service Pack 3"), "Windows XP Service Pack 3"},
      {Facts(kNt, 5, 1), "Windows XP"},
      {Facts(kNt, 5, 2, "Service Pack 2"), "Windows Server 2003 Service Pack 2"},
      {Facts(kNt, 5, 3), "Windows Unknown"},
      {Facts(kNt, 6, 0, "Service Pack 1"), "Windows Vista Service Pack 1"},
      {Facts(kNt, 6, 0, "", 3), "Windows Server \"Longhorn\""},
      {Facts(kNt, 6, 0, "", 1, false), "Windows Unknown"},  // the extended record could not be read
      {Facts(kNt, 6, 1), "Windows 7"},
      {Facts(kNt, 6, 2), "Windows 8"},
      {Facts(kNt, 6, 3), "Windows Unknown"},
      {Facts(kNt, 10, 0), "Windows Unknown"},
      {Facts(7, 6, 1), "Windows Unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(drel::OsVersionName(c.facts), c.name) << c.facts.platform << " " << c.facts.major << "." << c.facts.minor;
  // Without any facts the name is "Windows Unknown".
  EXPECT_EQ(drel::OsVersionName(std::nullopt), "Windows Unknown");
}

class OsVersionFromMachine : public ptxtest::MachineTest {};

TEST_F(OsVersionFromMachine, ReadsTheMachineRecordAndCutsToTheBuffer) {
  char name[64];
  EXPECT_EQ(Drel_GetOSVersionName(name, sizeof name), 1);
  EXPECT_STREQ(name, "Windows Unknown") << "a default machine runs Windows 10";

  plat::SetMachineSetting("os.major", "5");
  plat::SetMachineSetting("os.minor", "2");
  plat::SetMachineSetting("os.service_pack", "2");
  EXPECT_EQ(Drel_GetOSVersionName(name, sizeof name), 1);
  EXPECT_STREQ(name, "Windows Server 2003 Service Pack 2");
  // A 20-byte buffer holds the 19 characters of "Windows Server 2003" plus its terminator, so the
  // service pack is cut off.
  EXPECT_EQ(Drel_GetOSVersionName(name, 20), 1);
  EXPECT_STREQ(name, "Windows Server 2003");

  plat::SetMachineSetting("os.major", "6");
  plat::SetMachineSetting("os.minor", "0");
  // Service pack "0" adds no suffix.
  plat::SetMachineSetting("os.service_pack", "0");
  plat::SetMachineSetting("os.product_type", "3");
  EXPECT_EQ(Drel_GetOSVersionName(name, sizeof name), 1);
  EXPECT_STREQ(name, "Windows Server \"Longhorn\"");
}

TEST(AllocationGranularity, IsAPowerOfTwoOfAtLeastAPage) {
  const uint32_t granularity = Drel_GetAllocationGranularity();
  EXPECT_GE(granularity, 4096u);
  // A power of two has a single bit set, so clearing its lowest set bit with granularity - 1
  // leaves 0.
  EXPECT_EQ(granularity & (granularity - 1), 0u);
}
