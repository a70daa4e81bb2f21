/*
 * Writes plain-text name tables into the machine root's platform folder, each replacing its
 * earlier file: a hosts table exactly as given, and a DNS cache table with one line per entry.
 */
#include <ptxtest/name_tables.h>

#include <gtest/gtest.h>
#include <win32/files/machine.h>

#include <filesystem>
#include <fstream>

namespace ptxtest {

namespace {

void WriteTable(const char* name, std::string_view text) {
  const std::filesystem::path folder = plat::MachineRoot() / "platform";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file) ADD_FAILURE() << "cannot write " << (folder / name);
}

}  // namespace

void WriteHostsTable(std::string_view text) { WriteTable("hosts", text); }

void WriteDnsCacheTable(const std::vector<std::pair<std::string, std::uint16_t>>& entries) {
  std::string text;
  // Each entry becomes "name type" plus a newline: {"a.test", 1} gives "a.test 1".
  for (const auto& [name, type] : entries) text += name + " " + std::to_string(type) + "\n";
  WriteTable("dnscache", text);
}

}  // namespace ptxtest
