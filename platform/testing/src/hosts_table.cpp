/*
 * Writes the text as the hosts table in the machine root's platform folder, replacing any earlier
 * table. The stream is checked after close, so a failed open, write or close is reported as a test
 * failure.
 */
#include <ptxtest/hosts_table.h>

#include <gtest/gtest.h>
#include <win32/files/machine.h>

#include <filesystem>
#include <fstream>

namespace ptxtest {

void WriteHostsTable(std::string_view text) {
  const std::filesystem::path folder = plat::MachineRoot() / "platform";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::ofstream file(folder / "hosts", std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file) ADD_FAILURE() << "cannot write the hosts table below " << folder;
}

}  // namespace ptxtest
