#include <win32/files/machine.h>
#include <win32/system/system_log.h>

#include <win32/base/unique_fd.h>

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <system_error>

namespace plat {

std::filesystem::path SystemLogPath() { return MachineRoot() / "platform" / "system.log"; }

void LogSystemEvent(std::string_view source, std::string_view text) {
  const auto path = SystemLogPath();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The host's time: the note is for whoever looks after the machine.
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (::gmtime_r(&now, &parts) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
  std::string line = std::string(stamp) + " [" + std::to_string(::getpid()) + "] " + std::string(source) + ": ";
  for (const char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  // One write of the whole line, at the end of the file, so that the notes of several
  // processes never mix within a line.
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.valid()) static_cast<void>(::write(fd.get(), line.data(), line.size()));
}

}  // namespace plat
