/*
 * Builds the texts of report-log records: placeholder substitution with the inserted values' angle
 * brackets escaped, the CDATA wrapper, and the address-role sentences appended to a details text.
 */
#include "engine/reportlog/record_text.h"

#include "shared/os/localized_string.h"
#include "shared/util/text_utils.h"

void ReplacePlaceholder(std::u16string& text, const std::u16string& placeholder, const std::u16string& value) {
  // An empty placeholder would be found at every position, so the loop would insert the value
  // without end.
  if (placeholder.empty()) return;
  const std::u16string escaped = EscapeXmlAngleBrackets(value);
  for (std::size_t at = text.find(placeholder); at != std::u16string::npos;
       at = text.find(placeholder, at + escaped.size())) {
    text.replace(at, placeholder.size(), escaped);
  }
}

std::u16string WrapCData(const std::u16string& text) { return u"<![CDATA[" + text + u"]]>"; }

bool AppendAddressRoleDetails(DWORD roles, std::u16string& text) {
  static constexpr std::pair<DWORD, UINT> kRoles[] = {
      {0x10, 21331}, {0x04, 21329}, {0x08, 21330}, {0x01, 21324}, {0x02, 21325}};
  text += u"<br /><br />";
  for (const auto& [role, textId] : kRoles) {
    if ((roles & role) != 0) text += u" " + LoadLocalizedString(textId);
  }
  return (roles & (0x01 | 0x04 | 0x08 | 0x10)) == 0;
}
