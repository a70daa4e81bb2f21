// Bitmaps of the localisation library: the backgrounds of the traffic graphs.
#pragma once

#include <windows.h>

namespace uishim {

// Background of the graphs of the machine's recent traffic (series 6 and 1), and of the
// others.
inline constexpr UINT kRecentTrafficBackground = 231;
inline constexpr UINT kHourlyTrafficBackground = 232;

// The bitmap resource `id` of L10N.DLL, loaded through the runtime resource library by
// a loader of this library's own made on first use, as a bitmap a drawing surface can
// select (the caller's to delete); null when the library or the bitmap is missing.
HBITMAP LoadL10NBitmap(UINT id);

// Tests only: drops the loader (freeing the library), so that the next request loads it
// anew.
void ResetL10NBitmapsForTesting();

}  // namespace uishim
