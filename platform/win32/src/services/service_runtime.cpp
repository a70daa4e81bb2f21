// Runtime status of the services, one line per service in "platform/services.state":
//   name TAB type state controls win32-exit specific-exit checkpoint wait-hint process-id
//   process-start TAB process:handles:process-start ...
// Start times are clock ticks since boot; records written before they were kept lack
// them and still read. A line without a tab (the heading) is no record. The file is
// replaced whole (temporary file and rename) under "platform/services.lock".
#include "files/host_file_lock.h"
#include "services/service_database.h"

#include <win32/files/machine.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace plat::svc {
namespace {

constexpr std::size_t kStatusNumbers = 8;  // up to the process id

std::filesystem::path Folder() { return MachineRoot() / "platform"; }
std::filesystem::path StateFile() { return Folder() / "services.state"; }

// What is left of a record once ended processes are taken out of it.
void DropEndedProcesses(Runtime& runtime) {
  std::erase_if(runtime.openers, [](const auto& entry) {
    return entry.second.handles == 0 || !StillRuns({entry.first, entry.second.start});
  });
  if (runtime.process.id == 0 || StillRuns(runtime.process)) return;
  runtime.status.dwCurrentState = SERVICE_STOPPED;
  runtime.status.dwControlsAccepted = 0;
  runtime.status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
  runtime.status.dwServiceSpecificExitCode = 0;
  runtime.status.dwCheckPoint = 0;
  runtime.status.dwWaitHint = 0;
  runtime.process = {};
}

// The numbers of `text` between `separator`s; nothing when one is no number.
std::optional<std::vector<std::uint64_t>> Numbers(std::string_view text, char separator) {
  std::vector<std::uint64_t> numbers;
  while (!text.empty()) {
    const auto end = std::min(text.find(separator), text.size());
    const std::string_view token = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (token.empty()) continue;
    std::uint64_t value = 0;
    const auto [at, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || at != token.data() + token.size()) return std::nullopt;
    numbers.push_back(value);
  }
  return numbers;
}

bool FitsWords(const std::vector<std::uint64_t>& numbers, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (numbers[i] > std::numeric_limits<DWORD>::max()) return false;
  return true;
}

std::optional<std::pair<DWORD, Opener>> ParseOpener(std::string_view text) {
  const auto numbers = Numbers(text, ':');
  if (!numbers || numbers->size() < 2 || numbers->size() > 3 || !FitsWords(*numbers, 2)) return std::nullopt;
  const std::uint64_t start = numbers->size() == 3 ? (*numbers)[2] : 0;
  return std::pair{static_cast<DWORD>((*numbers)[0]), Opener{static_cast<DWORD>((*numbers)[1]), start}};
}

std::optional<std::pair<std::u16string, Runtime>> ParseLine(std::string_view line) {
  const auto tab = line.find('\t');
  if (tab == 0 || tab == std::string_view::npos || !IsValidUtf8(line.substr(0, tab))) return std::nullopt;
  const std::string_view rest = line.substr(tab + 1);
  const auto openers = rest.find('\t');
  const auto numbers = Numbers(rest.substr(0, openers), ' ');
  if (!numbers || numbers->size() < kStatusNumbers || numbers->size() > kStatusNumbers + 1 ||
      !FitsWords(*numbers, kStatusNumbers))
    return std::nullopt;
  Runtime runtime;
  const auto word = [&](std::size_t i) { return static_cast<DWORD>((*numbers)[i]); };
  runtime.status = {word(0), word(1), word(2), word(3), word(4), word(5), word(6)};
  runtime.process = {word(7), numbers->size() > kStatusNumbers ? (*numbers)[kStatusNumbers] : 0};
  if (openers != std::string_view::npos) {
    std::istringstream entries{std::string(rest.substr(openers + 1))};
    for (std::string entry; entries >> entry;)
      if (const auto opener = ParseOpener(entry)) runtime.openers.insert(*opener);
  }
  return std::pair{Utf8ToUtf16(line.substr(0, tab)), std::move(runtime)};
}

std::string LineOf(const std::u16string& name, const Runtime& runtime) {
  const SERVICE_STATUS& s = runtime.status;
  std::ostringstream line;
  line << Utf16ToUtf8(name) << '\t' << s.dwServiceType << ' ' << s.dwCurrentState << ' ' << s.dwControlsAccepted << ' '
       << s.dwWin32ExitCode << ' ' << s.dwServiceSpecificExitCode << ' ' << s.dwCheckPoint << ' ' << s.dwWaitHint << ' '
       << runtime.process.id << ' ' << runtime.process.start << '\t';
  for (const auto& [process, opener] : runtime.openers)
    line << process << ':' << opener.handles << ':' << opener.start << ' ';
  return line.str();
}

// Whether a line reads back as the record of `name`: a name that holds a line break or
// a tab, or that is no well-formed text, would forge or lose records.
bool ReadsBack(const std::string& line, const std::u16string& name) {
  if (line.find_first_of("\r\n") != std::string::npos) return false;
  const auto parsed = ParseLine(line);
  return parsed && parsed->first == name;
}

// A record worth keeping: a service that ran, or one whose handles are open.
bool Worth(const Runtime& runtime) { return runtime.status.dwCurrentState != 0 || !runtime.openers.empty(); }

}  // namespace

RuntimeTable ReadRuntime() {
  RuntimeTable table;
  std::ifstream in(StateFile());
  std::string line;
  while (std::getline(in, line)) {
    if (auto entry = ParseLine(line)) {
      DropEndedProcesses(entry->second);
      table.insert_or_assign(std::move(entry->first), std::move(entry->second));
    }
  }
  return table;
}

SERVICE_STATUS_PROCESS StatusOf(const RuntimeTable& table, const ServiceConfig& config) {
  SERVICE_STATUS_PROCESS status{};
  status.dwServiceType = config.type;
  status.dwCurrentState = SERVICE_STOPPED;
  status.dwWin32ExitCode = ERROR_SERVICE_NEVER_STARTED;
  const auto it = table.find(config.name);
  if (it == table.end() || it->second.status.dwCurrentState == 0) return status;
  const SERVICE_STATUS& s = it->second.status;
  if (s.dwServiceType != 0) status.dwServiceType = s.dwServiceType;
  status.dwCurrentState = s.dwCurrentState;
  status.dwControlsAccepted = s.dwControlsAccepted;
  status.dwWin32ExitCode = s.dwWin32ExitCode;
  status.dwServiceSpecificExitCode = s.dwServiceSpecificExitCode;
  status.dwCheckPoint = s.dwCheckPoint;
  status.dwWaitHint = s.dwWaitHint;
  status.dwProcessId = it->second.process.id;
  return status;
}

Transaction::Transaction() : lock_(Folder() / "services.lock") {
  if (Locked()) table_ = ReadRuntime();
}

bool Transaction::Commit() {
  if (!Locked()) return false;
  std::string text = "# Runtime status of the services of this machine.\n";
  for (const auto& [name, runtime] : table_) {
    if (!Worth(runtime)) continue;
    const std::string line = LineOf(name, runtime);
    if (!ReadsBack(line, name)) return false;
    text += line;
    text += '\n';
  }
  const auto file = StateFile();
  const auto temp = file.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  if (::rename(temp.c_str(), file.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

void RemoveIfDoomed(std::u16string_view name) {
  Transaction transaction;
  if (!transaction.Locked()) return;
  const auto config = ReadConfig(name);
  if (!config || !config->markedForDelete) return;
  auto& table = transaction.Table();
  const auto it = table.find(config->name);
  if (it != table.end() && (!it->second.openers.empty() || StatusOf(table, *config).dwCurrentState != SERVICE_STOPPED))
    return;
  if (DeleteConfig(config->name) != ERROR_SUCCESS) return;
  if (it != table.end()) {
    table.erase(it);
    transaction.Commit();
  }
}

}  // namespace plat::svc
