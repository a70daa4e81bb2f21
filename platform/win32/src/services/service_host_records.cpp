// One file per hosting process, named by its id and start time, its keys in UTF-8 one a
// line; written whole (temporary file and rename). At most kMaxRecord bytes are read.
#include "services/service_host_records.h"

#include "files/host_file_replace.h"
#include "files/private_folder.h"

#include <win32/files/machine.h>
#include <win32/text/utf.h>

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace plat::svc {
namespace {

// The most bytes read from one record; a larger record is not read beyond this.
constexpr std::size_t kMaxHostRecord = 64 * 1024;

std::filesystem::path HostRecordFolder() { return MachineRoot() / "platform" / "service-hosts"; }

// Example: id 412 with start 9001 gives "412-9001".
std::string RecordNameOf(const ProcessMark& process) {
  return std::to_string(process.id) + "-" + std::to_string(process.start);
}

// Both parts must be plain decimal and fill their span exactly. "412-9001" gives {412, 9001},
// while "412-9001.tmp" fails because the start parse stops before the end, and a name with no dash
// fails at once.
std::optional<ProcessMark> HostRecordMark(const std::string& name) {
  const auto dash = name.find('-');
  if (dash == std::string::npos) return std::nullopt;
  ProcessMark mark;
  const char* end = name.data() + name.size();
  const auto id = std::from_chars(name.data(), name.data() + dash, mark.id);
  const auto start = std::from_chars(name.data() + dash + 1, end, mark.start);
  if (id.ec != std::errc() || id.ptr != name.data() + dash || start.ec != std::errc() || start.ptr != end)
    return std::nullopt;
  return mark;
}

}  // namespace

void RecordHostKeys(const std::vector<std::u16string>& keys) {
  const auto file = HostRecordFolder() / RecordNameOf(ThisProcess());
  std::error_code ignored;
  // An empty key list removes the record rather than writing an empty file; a missing file is not
  // an error.
  if (keys.empty()) {
    std::filesystem::remove(file, ignored);
    return;
  }
  // The folder is made on demand before the first write.
  detail::MakeFolder(HostRecordFolder(), 0755);
  std::string text;
  for (const auto& key : keys) text += Utf16ToUtf8(key) + "\n";
  // The write's result is ignored.
  static_cast<void>(detail::ReplaceHostFile(file, text));
}

std::vector<HostRecord> OtherHosts() {
  std::vector<HostRecord> hosts;
  const DWORD self = ThisProcess().id;
  std::error_code error;
  // The error_code form yields no entries for a missing folder instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(HostRecordFolder(), error)) {
    const auto mark = HostRecordMark(entry.path().filename().string());
    // Skips files not named "<id>-<start>", and this process's own record, matched by id alone.
    if (!mark || mark->id == self) continue;
    // Records of processes that have ended are deleted as they are found.
    if (!StillRuns(*mark)) {
      std::error_code ignored;
      std::filesystem::remove(entry.path(), ignored);
      continue;
    }
    std::string text;
    if (detail::ReadHostFile(entry.path(), kMaxHostRecord, text) != 0) continue;
    HostRecord record{*mark, {}};
    for (std::size_t at = 0; at < text.size();) {
      // When no newline is left, find returns npos and min clamps it to the size, so a last line
      // without a newline is still read.
      const auto end = std::min(text.find('\n', at), text.size());
      const std::string_view line(text.data() + at, end - at);
      // Empty lines and lines that are not valid UTF-8 are dropped; a record left with no keys is
      // still returned.
      if (!line.empty() && IsValidUtf8(line)) record.keys.push_back(Utf8ToUtf16(line));
      at = end + 1;
    }
    hosts.push_back(std::move(record));
  }
  return hosts;
}

}  // namespace plat::svc
