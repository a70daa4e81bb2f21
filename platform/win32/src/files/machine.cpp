/*
 * Keeps one process-wide machine record: a root folder (PTX_ROOT, else "var", made absolute) and
 * key=value settings read lazily from platform/machine.conf below it. Every public call takes the
 * record's mutex. Reads load the file once; writes load it, change the map and rewrite the whole
 * file. Changing the root drops the loaded settings so the next read uses the new root's file,
 * then runs the registered hooks outside the lock.
 */
#include <win32/files/machine.h>
#include <win32/system/system_log.h>
#include <win32/text/utf.h>

#include "files/host_file_replace.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

namespace plat {
namespace {

struct MachineState {
  std::mutex lock;
  std::filesystem::path root;
  // False at start and after each root change; the next read then loads the file once.
  bool loaded = false;
  std::map<std::string, std::string, std::less<>> settings;
  std::set<std::string, std::less<>> refusedNames;  // noted in the system log since the record was read
  // Run after each SetMachineRoot, from a copy made under the lock.
  std::vector<std::function<void()>> hooks;
};

// A function-local static, so the record is built on first use, whichever static calls in first.
MachineState& MachineRecord() {
  static MachineState state;
  return state;
}

std::filesystem::path DefaultRoot() {
  const char* env = std::getenv("PTX_ROOT");
  // An unset or empty PTX_ROOT gives the relative "var"; when absolute() fails the path is kept
  // unnormalised.
  std::filesystem::path root = (env != nullptr && *env != '\0') ? env : "var";
  std::error_code ec;
  auto absolute = std::filesystem::absolute(root, ec);
  return ec ? root : absolute.lexically_normal();
}

std::filesystem::path ConfigPath(const std::filesystem::path& root) { return root / "platform" / "machine.conf"; }

// Strips spaces, tabs and CR only: "  a = b \r" reads as "a = b".
std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// Caller holds the lock.
std::filesystem::path& RootLocked(MachineState& s) {
  if (s.root.empty()) s.root = DefaultRoot();
  return s.root;
}

// The flag is set before the file is read, so a missing or unreadable file leaves the settings
// empty and is not retried until the root changes.
void LoadLocked(MachineState& s) {
  if (s.loaded) return;
  s.loaded = true;
  s.settings.clear();
  s.refusedNames.clear();
  std::ifstream in(ConfigPath(RootLocked(s)));
  std::string line;
  while (std::getline(in, line)) {
    const auto text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    const auto eq = text.find('=');
    // Blank lines, "#" comments and lines without "=" are skipped; a later duplicate key
    // overwrites an earlier one.
    if (eq == std::string::npos) continue;
    // Split at the first "=": "a = b=c" gives key "a" and value "b=c".
    s.settings[Trim(std::string_view(text).substr(0, eq))] = Trim(std::string_view(text).substr(eq + 1));
  }
}

// Writes the map in key order under a heading comment; comments and skipped lines of the old file
// are not kept.
void SaveLocked(MachineState& s) {
  const auto path = ConfigPath(RootLocked(s));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::string text = "# Facts of this machine, read by the platform layer.\n";
  for (const auto& [key, value] : s.settings) text += key + '=' + value + '\n';
  detail::SweepStaleTemporaries(path);
  detail::ReplaceHostFile(path, text);
}

}  // namespace

std::filesystem::path MachineRoot() {
  auto& s = MachineRecord();
  std::lock_guard guard(s.lock);
  return RootLocked(s);
}

void SetMachineRoot(const std::filesystem::path& root) {
  auto& s = MachineRecord();
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard guard(s.lock);
    std::error_code ec;
    auto absolute = std::filesystem::absolute(root, ec);
    s.root = ec ? root : absolute.lexically_normal();
    s.loaded = false;
    s.settings.clear();
    // Hooks run after the unlock: one that calls back into this record would otherwise relock the
    // non-recursive mutex.
    hooks = s.hooks;
  }
  for (auto& hook : hooks) hook();
}

void OnMachineRootChanged(std::function<void()> hook) {
  auto& s = MachineRecord();
  std::lock_guard guard(s.lock);
  s.hooks.push_back(std::move(hook));
}

std::optional<std::string> MachineSetting(std::string_view key) {
  auto& s = MachineRecord();
  std::lock_guard guard(s.lock);
  LoadLocked(s);
  const auto it = s.settings.find(key);
  if (it == s.settings.end()) return std::nullopt;
  return it->second;
}

std::string MachineSetting(std::string_view key, std::string_view fallback) {
  auto value = MachineSetting(key);
  return value ? *value : std::string(fallback);
}

long long MachineSettingNumber(std::string_view key, long long fallback) {
  const auto value = MachineSetting(key);
  if (!value || value->empty()) return fallback;
  char* end = nullptr;
  // Base 0 reads "0x10" as 16 and "010" as 8; out-of-range text comes back clamped to LLONG_MAX or
  // LLONG_MIN.
  const long long number = std::strtoll(value->c_str(), &end, 0);
  // Trailing text fails the whole value: "12abc" gives the fallback.
  return (end != nullptr && *end == '\0') ? number : fallback;
}

bool IsSinglePathComponent(std::string_view text) {
  const std::u16string name = Utf8ToUtf16(text);
  // Counted in UTF-16 units: at most 255, no "." or "..", no trailing dot or space.
  if (name.empty() || name.size() > 255 || name == u"." || name == u".." || name.back() == u'.' || name.back() == u' ')
    return false;
  for (const char16_t c : name)
    if (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) return false;
  return true;
}

std::string MachineSettingName(std::string_view key, std::string_view fallback) {
  auto value = MachineSetting(key);
  if (!value) return std::string(fallback);
  if (IsSinglePathComponent(*value)) return std::move(*value);
  auto& s = MachineRecord();
  bool first = false;
  {
    std::lock_guard guard(s.lock);
    // emplace reports true only the first time a key is refused, so each key is logged once until
    // the record is reloaded.
    first = s.refusedNames.emplace(key).second;
  }
  if (first)
    LogSystemEvent("machine record", std::string(key) + " is not a single name; \"" + std::string(fallback) +
                                         "\" is used in its place");
  return std::string(fallback);
}

void SetMachineSetting(std::string_view key, std::optional<std::string_view> value) {
  auto& s = MachineRecord();
  std::lock_guard guard(s.lock);
  LoadLocked(s);
  // A value sets the key; nullopt erases it. The file is rewritten either way.
  if (value)
    s.settings[std::string(key)] = std::string(*value);
  else if (auto it = s.settings.find(key); it != s.settings.end())
    s.settings.erase(it);
  SaveLocked(s);
}

}  // namespace plat
