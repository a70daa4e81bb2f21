/*
 * Answers screen-size, shutdown and clean-boot queries from the machine settings, defaulting to
 * 1920 by 1080 and zero; every other index reads as 0.
 */
#include <win32/files/machine.h>
#include <win32/system/system_metrics.h>

int GetSystemMetrics(int index) {
  if (index == SM_CXSCREEN) return static_cast<int>(plat::MachineSettingNumber("screen.width", 1920));
  if (index == SM_CYSCREEN) return static_cast<int>(plat::MachineSettingNumber("screen.height", 1080));
  if (index == SM_SHUTTINGDOWN) return plat::MachineSettingNumber("shutting_down", 0) != 0 ? 1 : 0;
  if (index == SM_CLEANBOOT) return static_cast<int>(plat::MachineSettingNumber("clean_boot", 0));
  return 0;
}
