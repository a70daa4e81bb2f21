// What the settings code logs under.
#pragma once

#include <windows.h>

#include <cstddef>

inline constexpr WCHAR kSettingsLogFile[] = u"..\\Shared\\PTXSettings";
// How much of a rejected settings text a log line shows.
inline constexpr std::size_t kLoggedSettingsText = 256;
