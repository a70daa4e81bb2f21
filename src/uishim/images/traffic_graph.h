// The two-series traffic graph (485 x 126): the upper chart of the first counters
// (green), the lower chart of the second ones (blue), each with a small legend line,
// over the localised background, saved as a bitmap file.
#pragma once

#include "idl/ptx_api.h"

#include <windows.h>

namespace uishim {

inline constexpr COLORREF kUpperSeriesColour = 0x088F54;
inline constexpr COLORREF kLowerSeriesColour = 0x0059EA;
inline constexpr COLORREF kLegendColour = 0xC8C8C8;
inline constexpr LONG kTrafficGraphWidth = 485;
inline constexpr LONG kTrafficGraphHeight = 126;

// Draws the buckets of property `propertyId` of the traffic object (bucket i is the
// point i + 1 of each series) and saves the graph at `path`, mirrored for `rtl`.
// E_INVALIDARG without an object; a failing read of the buckets draws nothing and
// returns the reader's HRESULT with its result code in `result`; else S_OK when the
// file was written, E_FAIL when not.
HRESULT DrawTrafficGraph(IHvConfig* traffic, LONG propertyId, LPCWSTR path, LONG* result, bool rtl);
// The graph of 60 zero buckets in both series, over the recent-traffic background.
HRESULT DrawEmptyTrafficGraph(LPCWSTR path, bool rtl);

}  // namespace uishim
