// The recording program (programs/recording_program.cpp): a test puts it under the
// machine root where the product would start a program, and reads back each start.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ptxtest {

struct RecordedStart {
  pid_t process = 0;
  std::vector<std::string> arguments;
};

// Copies the built program to `windowsPath` under the machine root, runnable; false when
// it cannot.
bool InstallRecordingProgram(const std::filesystem::path& builtProgram, std::u16string_view windowsPath);

// The starts noted so far, in order.
std::vector<RecordedStart> RecordedStarts();

}  // namespace ptxtest
