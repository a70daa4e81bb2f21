/*
 * Copies a built program to the host location of a Windows path and makes it executable by its
 * owner. It also reads back the recorded starts from the machine root's platform/recorded_starts,
 * one per line: a process id followed by tab-separated arguments.
 */
#include <ptxtest/recording_program.h>
#include <win32/files/machine.h>
#include <win32/files/path.h>

#include <fstream>
#include <sstream>

bool ptxtest::InstallRecordingProgram(const std::filesystem::path& builtProgram, std::u16string_view windowsPath) {
  const auto host = plat::HostPathOf(std::u16string(windowsPath));
  if (!host) return false;
  std::error_code error;
  std::filesystem::create_directories(host->parent_path(), error);
  std::filesystem::copy_file(builtProgram, *host, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  // Adds rwx for the owner to whatever mode copy_file produced.
  std::filesystem::permissions(*host, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
  return !error;
}

std::vector<ptxtest::RecordedStart> ptxtest::RecordedStarts() {
  std::vector<RecordedStart> starts;
  std::ifstream in(plat::MachineRoot() / "platform" / "recorded_starts");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string field;
    RecordedStart start;
    // An empty line fails this read and is skipped; a non-numeric first field makes std::stol
    // throw.
    if (!std::getline(fields, field, '\t')) continue;
    start.process = static_cast<pid_t>(std::stol(field));
    while (std::getline(fields, field, '\t')) start.arguments.push_back(field);
    starts.push_back(std::move(start));
  }
  return starts;
}
