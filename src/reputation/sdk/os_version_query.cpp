/*
 * Builds the operating-system version facts from numeric machine settings, one setting per field,
 * with the value passed second used for a setting that is not set. This code always returns a
 * filled value.
 */
#include <win32/machine.h>

#include <string>

#include "reputation/sdk/os_version.h"

namespace drel {

// The operating-system facts come from the machine's configuration record.
std::optional<OsVersionFacts> QueryOsVersion() {
  OsVersionFacts facts;
  facts.major = static_cast<std::uint32_t>(plat::MachineSettingNumber("os.major", 10));
  facts.minor = static_cast<std::uint32_t>(plat::MachineSettingNumber("os.minor", 0));
  const long long servicePack = plat::MachineSettingNumber("os.service_pack", 0);
  // Only a positive number sets the text; for example, 2 gives "Service Pack 2".
  if (servicePack > 0) facts.servicePack = "Service Pack " + std::to_string(servicePack);
  facts.productType = static_cast<std::uint32_t>(plat::MachineSettingNumber("os.product_type", kProductWorkstation));
  return facts;
}

}  // namespace drel
