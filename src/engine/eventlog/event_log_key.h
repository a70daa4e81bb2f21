// The key of the event logs' page codec: 64 hexadecimal digits. It is a setting, the
// enciphered string "EventLogKey" under HKLM "SOFTWARE\Halvex\PTX", and the built-in text
// below when that value is missing. The built-in key is the same on every machine: the
// page encryption keeps the logs from casual reading, it keeps no secret.
#pragma once

#include <string>

inline constexpr char kDefaultEventLogKey[] = "5C1E9A7F02D8B4E6F3A0C9D7B1E85F2A6D4C0B9E8F7A3D12C5B6E9F0A4D7C83E";
inline constexpr char16_t kEventLogKeyValue[] = u"EventLogKey";

// Whether `key` is 64 hexadecimal digits.
bool IsEventLogKey(const std::string& key);
// The configured key; the built-in one when the value is missing, and (logged) when it is
// not 64 hexadecimal digits.
std::string ReadEventLogKey();
