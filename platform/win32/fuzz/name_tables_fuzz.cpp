// The machine's name tables are files anyone may write: the hosts table and the DNS cache
// table read from arbitrary bytes give names and addresses taken from the text only.
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "sockets/hosts_table.h"
#include "system/dns_cache_table.h"

using ptxfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view name = text.substr(0, std::min<std::size_t>(text.size(), 8));
  const auto answer = plat::net::FindInHostsText(text, name);
  Check(answer.addresses.empty() == answer.officialName.empty() || !answer.addresses.empty());
  for (const auto& address : answer.addresses) Check(!address.empty() && text.find(address) != std::string_view::npos);
  for (const auto& alias : answer.aliases) Check(!alias.empty() && text.find(alias) != std::string_view::npos);
  for (const auto& line : plat::detail::ParseDnsCacheText(text)) {
    Check(!line.name.empty() && text.find(line.name) != std::string_view::npos);
  }
  return 0;
}
