// The machine's own log, where the platform notes what it found wrong and what it did
// about it (a damaged registry hive, a file it refused): the text file
// "platform/system.log" below the machine root, one line a note, "time [pid] source: text".
#pragma once

#include <filesystem>
#include <string_view>

namespace plat {

// Appends one note. Nothing is reported when it cannot be written.
void LogSystemEvent(std::string_view source, std::string_view text);

std::filesystem::path SystemLogPath();

}  // namespace plat
