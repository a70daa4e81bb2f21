// The dates of IP rules as the API shows them: automation dates (DATE) converted from and
// to the rules' file times through the calendar, without a time-zone shift; the
// reputation's last access (seconds since 1970 UTC) shown once in local time.
#pragma once

#include <windows.h>

#include <optional>

// -1.0 for a rule that never expires (a file time of all ones); 0.0 for a file time the
// calendar cannot hold.
DATE ExpirationToDate(ULONGLONG fileTime);
// All ones for -1.0; nothing for a date no file time holds.
std::optional<ULONGLONG> DateToExpiration(DATE date);
// The local time of a moment given as seconds since 1970-01-01 UTC.
DATE UnixSecondsToLocalDate(LONGLONG seconds);
// The local time now.
DATE LocalNow();
