#include <net/auto_proxy.h>

#include <win32/files/machine.h>
#include <win32/text/utf.h>

#include <fstream>
#include <map>
#include <mutex>

namespace plat {
namespace {

std::mutex g_lock;

std::filesystem::path TablePath() { return MachineRoot() / "platform" / "autoproxy.conf"; }

std::map<std::u16string, std::u16string> ReadTable() {
  std::map<std::u16string, std::u16string> table;
  std::ifstream in(TablePath());
  std::string line;
  while (std::getline(in, line)) {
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
  if (proxyList)
    table[std::u16string(source)] = std::u16string(*proxyList);
  else
    table.erase(std::u16string(source));
  std::filesystem::create_directories(TablePath().parent_path());
  const std::filesystem::path temporary = TablePath().string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const auto& [name, list] : table) out << Utf16ToUtf8(name) << '\t' << Utf16ToUtf8(list) << '\n';
  }
  std::filesystem::rename(temporary, TablePath());
}

std::optional<std::u16string> AutoProxyAnswer(std::u16string_view source) {
  std::lock_guard guard(g_lock);
  const auto table = ReadTable();
  const auto found = table.find(std::u16string(source));
  if (found == table.end()) return std::nullopt;
  return found->second;
}

}  // namespace plat
