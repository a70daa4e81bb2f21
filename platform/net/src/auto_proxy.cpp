/*
 * Keeps the current machine root's proxy auto-discovery answers in a tab-separated text file, and
 * the last searched address in a second file. Each public call takes one mutex and reads or writes
 * the files afresh, so a change of machine root shows on the next call. Setting an answer reads
 * the table, changes one entry and rewrites the whole file.
 */
#include <net/auto_proxy.h>

#include <win32/files/machine.h>
#include <win32/text/utf.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace plat {
namespace {

std::mutex g_lock;

std::filesystem::path TablePath() { return MachineRoot() / "platform" / "autoproxy.conf"; }
std::filesystem::path SearchPath() { return MachineRoot() / "platform" / "autoproxy.asked"; }

// Replaces the file whole, so that a reader never sees a part; a failure leaves it as it was.
void WriteWhole(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  const std::filesystem::path temporary = path.string() + ".tmp";
  std::ofstream(temporary, std::ios::trunc) << text;
  // If the rename fails, the old file stays and the .tmp copy is left behind.
  std::filesystem::rename(temporary, path, error);
}

std::map<std::u16string, std::u16string> ReadTable() {
  std::map<std::u16string, std::u16string> table;
  std::ifstream in(TablePath());
  std::string line;
  while (std::getline(in, line)) {
    // Split at the first tab, so a source cannot contain a tab but a list can; lines without a tab
    // are skipped, and a later line for the same source overrides an earlier one.
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    table[Utf8ToUtf16(line.substr(0, tab))] = Utf8ToUtf16(line.substr(tab + 1));
  }
  return table;
}

}  // namespace

void SetAutoProxyAnswer(std::u16string_view source, std::optional<std::u16string_view> proxyList) {
  std::lock_guard guard(g_lock);
  auto table = ReadTable();
  // An absent list removes the source's entry; a present one sets it.
  if (proxyList)
    table[std::u16string(source)] = std::u16string(*proxyList);
  else
    table.erase(std::u16string(source));
  std::string text;
  // Written in the map's order, sorted by source.
  for (const auto& [name, list] : table) text += Utf16ToUtf8(name) + '\t' + Utf16ToUtf8(list) + '\n';
  WriteWhole(TablePath(), text);
}

std::optional<std::u16string> AutoProxyAnswer(std::u16string_view source) {
  std::lock_guard guard(g_lock);
  const auto table = ReadTable();
  const auto found = table.find(std::u16string(source));
  if (found == table.end()) return std::nullopt;
  return found->second;
}

void RecordAutoProxySearch(std::u16string_view url) {
  std::lock_guard guard(g_lock);
  // Overwrites the file, so only the latest search is kept.
  WriteWhole(SearchPath(), Utf16ToUtf8(url));
}

std::optional<std::u16string> LastAutoProxySearch() {
  std::lock_guard guard(g_lock);
  std::ifstream in(SearchPath(), std::ios::binary);
  // No file yet means no search has been recorded.
  if (!in) return std::nullopt;
  return Utf8ToUtf16(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

}  // namespace plat
