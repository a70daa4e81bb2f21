// The two caches made from the settings: the port ranges not to log and the blocked
// programs.
#include "engine/core/ptx_core.h"


#include <optional>
#include <string_view>

namespace {

// A side of a range: empty is `emptyValue`; otherwise a decimal number up to 65535 with
// blanks around it, else nothing.
std::optional<DWORD> PortSide(std::u16string_view text, DWORD emptyValue) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  if (text.empty()) return emptyValue;
  DWORD value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + static_cast<DWORD>(c - u'0');
    if (value > 0xFFFF) return std::nullopt;
  }
  return value;
}

}  // namespace

void CPTXCore::RebuildSettingsCaches() {
  m_noLogPortRanges.clear();
  m_blockedApps.clear();
  if (m_pSettings == nullptr) return;
  const CPTXSettings& settings = *m_pSettings;
  if (settings.logIgnoredPorts != 0 && !settings.userIgnoredPorts.empty()) {
    std::u16string_view rest = settings.userIgnoredPorts;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(u',');
      const std::u16string_view token = rest.substr(0, comma);
      rest = comma == std::u16string_view::npos ? std::u16string_view() : rest.substr(comma + 1);
      if (token.empty()) continue;
      const std::size_t dash = token.find(u'-');
      const std::optional<DWORD> start = PortSide(token.substr(0, dash), 0);
      const std::optional<DWORD> end = dash == std::u16string_view::npos ? start : PortSide(token.substr(dash + 1), 0xFFFF);
      if (!start || !end) {
        // A side that is no port would be cut to 16 bits and silence some other range.
        CFireCore::Log(4, u"[PTXCore] Port range \"%s\" of userigoredports is not valid and was dropped",
                       std::u16string(token));
        continue;
      }
      m_noLogPortRanges.push_back(*start << 16 | *end);
    }
  }
  for (const auto& rule : settings.appRules) {
    if (rule->permission == PERMISSION_BLOCK_OR_ASK) m_blockedApps[rule->md5Hash] = rule.get();
  }
}
