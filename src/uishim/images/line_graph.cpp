/*
 * Draws a small line chart on an off-screen surface. Create adds a dashed average series and, for
 * at least two points, a data series, fixes the axis ranges, calls Draw, then softens and halves
 * the surface. Draw clears to white, fills in ranges still unset from the points, and maps points
 * to pixels. It then fills under filled series and strokes each series with its shadow beneath it.
 */
#include "uishim/images/line_graph.h"

#include "uishim/images/gdi_objects.h"
#include "uishim/images/surface_ops.h"

#include <wingdi.h>

#include <algorithm>
#include <limits>

namespace uishim {

LineGraph::LineGraph(LONG width, LONG height) : m_width(width), m_height(height) {
  m_hasSurface = m_surface.Create(RECT{0, 0, width, height});
}

std::unique_ptr<LineGraph> LineGraph::Create(int count, int halfWidth, const POINT* points, int average, int scale,
                                             COLORREF colour) {
  // The surface is 2 x halfWidth by 104 pixels, twice the final size, so halving leaves halfWidth
  // by 52.
  std::unique_ptr<LineGraph> graph(new LineGraph(2 * halfWidth, kHeight));
  graph->AddSeries({POINT{1, average}, POINT{count, average}}, colour, 1, true, false, false);
  if (points != nullptr && count >= 2) graph->AddSeries({points, points + count}, colour, 5, false, true, true);
  graph->m_minX = 1;
  graph->m_maxX = count;
  // Fixed y range: a scale of 100 gives -5 to 110, leaving room below zero and above the maximum.
  // For a positive scale the minimum is below the maximum, so Draw keeps this range instead of
  // deriving one.
  graph->m_minY = static_cast<LONG>(-0.05 * scale);
  graph->m_maxY = static_cast<LONG>(1.1 * scale);
  graph->Draw();
  if (graph->m_hasSurface) {
    Soften(graph->m_surface, 0.6);
    HalveSize(graph->m_surface);
  }
  return graph;
}

void LineGraph::AddSeries(std::vector<POINT> points, COLORREF colour, int penWidth, bool dashed, bool shadowed,
                          bool filled) {
  LineSeries series;
  series.points = std::move(points);
  series.colour = colour;
  series.penWidth = penWidth;
  // Offset 3 for the data series' width of 5, so its shadow sits 3 pixels right of and below the
  // line.
  series.shadowOffset = penWidth - 2;
  series.dashed = dashed;
  series.shadowed = shadowed && !dashed;
  series.filled = filled && !dashed;
  m_series.push_back(std::move(series));
}

POINT LineGraph::ToPixel(const POINT& point) const {
  // Y is flipped so maxY lands on row 0. With a range of -5 to 110 and height 104 the scale is
  // 104/115, and y 50 lands at row int(60 x 0.904) = 54.
  return POINT{static_cast<LONG>((point.x - m_minX) * m_scaleX), static_cast<LONG>((m_maxY - point.y) * m_scaleY)};
}

bool LineGraph::Draw() {
  if (!m_hasSurface) return false;
  const HDC dc = m_surface.DC();
  const RECT area{0, 0, m_width, m_height};
  const GdiHandle white(CreateSolidBrush(0xFFFFFF));
  FillRect(dc, &area, white.As<HBRUSH>());

  // With no points the low bound stays at the largest LONG and the high bound at the smallest,
  // which the check below rejects.
  const auto rangeOfPoints = [&](LONG POINT::*axis, LONG& low, LONG& high) {
    if (low < high) return;
    low = std::numeric_limits<LONG>::max();
    high = std::numeric_limits<LONG>::min();
    for (const LineSeries& series : m_series)
      for (const POINT& point : series.points) {
        low = std::min(low, point.*axis);
        high = std::max(high, point.*axis);
      }
  };
  rangeOfPoints(&POINT::x, m_minX, m_maxX);
  rangeOfPoints(&POINT::y, m_minY, m_maxY);
  if (m_maxX < m_minX || m_maxY < m_minY) return false;
  // A single point (or a flat series) spans nothing: count it as one unit, so that the
  // scale stays finite.
  m_scaleX = static_cast<double>(m_width) / std::max<LONG>(m_maxX - m_minX, 1);
  m_scaleY = static_cast<double>(m_height) / std::max<LONG>(m_maxY - m_minY, 1);

  // The areas under filled series, down to the bottom edge.
  const GdiHandle fill(CreateSolidBrush(kFillColour));
  {
    const SelectedObject brush(dc, fill.Get());
    // The null pen leaves the fill polygons without an outline.
    const SelectedObject pen(dc, GetStockObject(NULL_PEN));
    for (const LineSeries& series : m_series) {
      if (!series.filled) continue;
      for (std::size_t i = 0; i + 1 < series.points.size(); ++i) {
        const POINT first = ToPixel(series.points[i]);
        const POINT second = ToPixel(series.points[i + 1]);
        const POINT area[4] = {{first.x, m_height}, first, second, {second.x, m_height}};
        Polygon(dc, area, 4);
      }
    }
  }

  for (const LineSeries& series : m_series) {
    std::vector<POINT> pixels;
    for (const POINT& point : series.points) pixels.push_back(ToPixel(point));
    if (series.shadowed && pixels.size() >= 2) {
      std::vector<POINT> shadow = pixels;
      for (POINT& point : shadow) {
        point.x += series.shadowOffset;
        point.y += series.shadowOffset;
      }
      // Locals are destroyed in reverse order, so the SelectedObject below restores the previous
      // pen before this handle deletes the shadow pen; it is never deleted while selected.
      const GdiHandle shadowPen(CreatePen(PS_SOLID, series.penWidth, kShadowColour));
      const SelectedObject selected(dc, shadowPen.Get());
      Polyline(dc, shadow.data(), static_cast<int>(shadow.size()));
    }
    const GdiHandle seriesPen(CreatePen(PS_SOLID, series.penWidth, series.colour));
    const SelectedObject selected(dc, seriesPen.Get());
    if (series.dashed && !pixels.empty()) {
      const LONG y = pixels.front().y;
      // Dashes are 10 pixels long every 14, along the first point's row. From x 0 to 200 the last
      // dash starts at 196 and ends at 206, past the last point.
      for (LONG x = pixels.front().x; x - 10 < pixels.back().x; x += 14) {
        MoveToEx(dc, x, y, nullptr);
        LineTo(dc, x + 10, y);
      }
    } else if (pixels.size() >= 2) {
      Polyline(dc, pixels.data(), static_cast<int>(pixels.size()));
    }
  }
  return true;
}

}  // namespace uishim
