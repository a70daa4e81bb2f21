/*
 * Builds the two-series traffic picture from a config object's buckets and saves it as a bitmap
 * file. DrawTrafficGraph reads each bucket's counters 0 and 1 through CounterOf into two
 * TrafficSeries, whose peak and average set each chart's scale. DrawSeries renders both series and
 * a legend line with LineGraph. It composites them over a white fill or the localised background
 * with white as transparent, optionally mirrors the result, and saves it. DrawEmptyTrafficGraph
 * feeds DrawSeries sixty zero points instead.
 */
#include "uishim/images/traffic_graph.h"

#include "shared/image/dib_surface.h"
#include "uishim/config/api_helper.h"
#include "uishim/images/gdi_objects.h"
#include "uishim/images/l10n_bitmap.h"
#include "uishim/images/line_graph.h"
#include "uishim/images/surface_ops.h"

#include <atlbase.h>
#include <oleauto.h>
#include <wingdi.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace uishim {
namespace {

// One series of a traffic graph: its points, sum and peak.
struct TrafficSeries {
  std::vector<POINT> points;
  unsigned long long sum = 0;
  LONG peak = 0;

  void Add(LONG x, LONG value) {
    points.push_back(POINT{x, value});
    sum += static_cast<unsigned long long>(value);
    peak = std::max(peak, value);
  }
  // Integer division truncates: a sum of 250 over 3 points averages 83.
  LONG Average() const { return points.empty() ? 0 : static_cast<LONG>(sum / points.size()); }
  // 4 x the peak; with a peak of 0 the average when it is at least 100, else 100.
  int Scale() const {
    // A peak of 30 gives a scale of 120. The cap at INT_MAX / 2 keeps the 4x product within an
    // int.
    if (peak > 0) return static_cast<int>(std::min<long long>(4LL * peak, INT_MAX / 2));
    // CounterOf never yields a negative value, so a peak of 0 means every value is 0 and the scale
    // is 100.
    return Average() >= 100 ? static_cast<int>(std::min<LONG>(Average(), INT_MAX / 2)) : 100;
  }
};

// A bucket counter as a number of the chart: its low 32 bits (kept within the chart's
// range), 0 when it cannot be read or converted.
LONG CounterOf(IHvConfig* bucket, LONG counter) {
  ATL::CComVariant value;
  LONG result = 0;
  // Any failure that HvApiCallFailed reports from either the HRESULT or the result code counts as
  // 0.
  if (HvApiCallFailed(bucket->GetValue(counter, &value, &result), result)) return 0;
  if (value.vt != VT_UI8 && FAILED(value.ChangeType(VT_UI8))) return 0;
  // Only the low 32 bits of the 64-bit counter are kept.
  const auto low = static_cast<unsigned long long>(static_cast<DWORD>(value.ullVal));
  // The cap at INT_MAX / 2 matches the cap in Scale, so the value fits a LONG.
  return static_cast<LONG>(std::min<unsigned long long>(low, INT_MAX / 2));
}

HRESULT DrawSeries(const TrafficSeries& upper, const TrafficSeries& lower, UINT background, LPCWSTR path, bool rtl) {
  const auto count = static_cast<int>(upper.points.size());
  const auto upperChart =
      LineGraph::Create(count, 393, upper.points.data(), upper.Average(), upper.Scale(), kUpperSeriesColour);
  const auto lowerChart =
      LineGraph::Create(count, 393, lower.points.data(), lower.Average(), lower.Scale(), kLowerSeriesColour);
  // The legend is a flat line from x 0 to x 16 at value 0 on a scale of 100.
  const POINT legendPoints[2] = {{0, 0}, {16, 0}};
  const auto legend = LineGraph::Create(2, 16, legendPoints, 0, 100, kLegendColour);

  CDibSurface canvas;
  const RECT area{0, 0, kTrafficGraphWidth, kTrafficGraphHeight};
  // Only the upper chart is required. Without a lower chart, the lower chart and both legends are
  // left out.
  if (!canvas.Create(area) || !upperChart->HasSurface()) return E_FAIL;
  FillRect(canvas.DC(), &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // When the localised bitmap loads and replaces the canvas bitmap, it becomes the background. If
  // the replace fails, the bitmap is deleted here; if the load fails, the white fill stays.
  if (const HBITMAP bitmap = LoadL10NBitmap(background); bitmap != nullptr && !canvas.ReplaceBitmap(bitmap))
    DeleteObject(bitmap);

  // White chart pixels are not copied, so only the drawn lines land on the background.
  constexpr UINT kTransparent = 0xFFFFFF;
  const HDC dc = canvas.DC();
  TransparentBlt(dc, 81, 1, 389, 52, upperChart->Surface().DC(), 0, 0, 389, 52, kTransparent);
  if (lowerChart->HasSurface()) {
    TransparentBlt(dc, 81, 72, 389, 52, lowerChart->Surface().DC(), 0, 0, 389, 52, kTransparent);
    if (legend->HasSurface()) {
      TransparentBlt(dc, 468, 1, 16, 52, legend->Surface().DC(), 0, 0, 16, 52, kTransparent);
      TransparentBlt(dc, 468, 72, 16, 52, legend->Surface().DC(), 0, 0, 16, 52, kTransparent);
    }
  }
  // Mirroring comes after compositing, so background, charts and legends flip together.
  if (rtl) MirrorHorizontally(canvas);
  return canvas.Save(path) ? S_OK : E_FAIL;
}

}  // namespace

HRESULT DrawTrafficGraph(IHvConfig* traffic, LONG propertyId, LPCWSTR path, LONG* result, bool rtl) {
  if (traffic == nullptr) return E_INVALIDARG;
  LONG readResult = 0;
  ConfigList buckets;
  const HRESULT hr =
      CAPIHelper::GetConfigCollection(static_cast<ULONG>(propertyId), buckets, nullptr, &readResult, traffic);
  // The reader's result code is passed back even when the read failed.
  if (result != nullptr) *result = readResult;
  if (HvApiCallFailed(hr, readResult)) return hr;

  TrafficSeries upper;
  TrafficSeries lower;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    // Numbered from 1, the chart's first x, so that the first sample is drawn.
    const auto x = static_cast<LONG>(i + 1);
    upper.Add(x, CounterOf(buckets[i], 0));
    lower.Add(x, CounterOf(buckets[i], 1));
  }
  // With no buckets, each series still gets one zero point at x 1.
  if (buckets.empty()) {
    upper.Add(1, 0);
    lower.Add(1, 0);
  }
  // Properties 6 and 1 take the recent-traffic background; every other id takes the hourly one.
  const bool recent = propertyId == 6 || propertyId == 1;
  return DrawSeries(upper, lower, recent ? kRecentTrafficBackground : kHourlyTrafficBackground, path, rtl);
}

HRESULT DrawEmptyTrafficGraph(LPCWSTR path, bool rtl) {
  TrafficSeries upper;
  TrafficSeries lower;
  // Points x 1 to 60 are all zero, so each Scale is 100.
  for (LONG x = 1; x <= 60; ++x) {
    upper.Add(x, 0);
    lower.Add(x, 0);
  }
  return DrawSeries(upper, lower, kRecentTrafficBackground, path, rtl);
}

}  // namespace uishim
