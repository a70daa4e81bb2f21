// Texts of report-log records: the localised texts by id, the placeholders replaced in a
// details text (every inserted value with its angle brackets escaped, so that no value
// can end the CDATA section the details are wrapped in or add markup), the wrapping
// itself, and the address-role sentences.
#pragma once

#include <windows.h>

#include <string>

// Replaces every occurrence of `placeholder` by `value` with its angle brackets escaped,
// searching on after the inserted value.
void ReplacePlaceholder(std::u16string& text, const std::u16string& placeholder, const std::u16string& value);

// "<![CDATA[" + text + "]]>".
std::u16string WrapCData(const std::u16string& text);

// Appends "<br /><br />" and, for each role set (gateway, DNS server, DHCP server, host,
// LAN, in this order), a blank and its sentence. True when none of the roles host, DNS
// server, DHCP server and gateway is set.
bool AppendAddressRoleDetails(DWORD roles, std::u16string& text);
