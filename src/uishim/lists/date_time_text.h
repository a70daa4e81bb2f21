// Times as the settings lists show them: the user's short date and the 24-hour time of
// day, on the machine's local zone.
#pragma once

#include <windows.h>

#include <string>

namespace uishim {

// "%s %s" of the local date and time of `time` (seconds since 1970 UTC); empty when the
// time has no local form.
std::u16string FormatDateTime(__time64_t time);

}  // namespace uishim
