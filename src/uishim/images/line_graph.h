// LineGraph: one small line chart drawn at twice its size on a surface of its own, then
// softened and halved: a dashed average line and, for two points or more, the series as
// a thick line with a grey shadow over a white area down to the bottom edge.
#pragma once

#include "shared/image/dib_surface.h"

#include <windows.h>

#include <memory>
#include <vector>

namespace uishim {

// One series: its points, colour, pen width and how it is drawn. A dashed series has no
// shadow and no fill.
struct LineSeries {
  std::vector<POINT> points;
  COLORREF colour = 0;
  int penWidth = 1;
  int shadowOffset = 0;  // pen width - 2
  bool dashed = false;
  bool shadowed = false;
  bool filled = false;
};

class LineGraph {
 public:
  static constexpr COLORREF kShadowColour = 0x969696;
  static constexpr COLORREF kFillColour = 0xFFFFFF;
  static constexpr LONG kHeight = 104;

  // Builds and draws a chart of `count` points: the average line from (1, average) to
  // (count, average), dashed, and the points (when given and at least 2) with pen width
  // 5, shadow and fill; the y range runs from int(-0.05 scale) to int(1.1 scale). The
  // surface is then softened (0.6) and halved to `halfWidth` x 52. Null when the
  // surface's memory cannot be had.
  static std::unique_ptr<LineGraph> Create(int count, int halfWidth, const POINT* points, int average, int scale,
                                           COLORREF colour);

  // Draws the series: the area filled white; a range whose minimum is not below its
  // maximum is taken from the points (a zero span counts as 1); a point (x, y) lands at
  // (int((x - xmin) * xscale), int((ymax - y) * yscale)). False for a negative span.
  bool Draw();

  CDibSurface& Surface() { return m_surface; }
  bool HasSurface() const { return m_hasSurface; }
  const std::vector<LineSeries>& Series() const { return m_series; }
  LONG MinX() const { return m_minX; }
  LONG MaxX() const { return m_maxX; }
  LONG MinY() const { return m_minY; }
  LONG MaxY() const { return m_maxY; }

 private:
  LineGraph(LONG width, LONG height);
  void AddSeries(std::vector<POINT> points, COLORREF colour, int penWidth, bool dashed, bool shadowed, bool filled);
  POINT ToPixel(const POINT& point) const;

  CDibSurface m_surface;
  bool m_hasSurface = false;
  std::vector<LineSeries> m_series;  // at most 2
  LONG m_width;
  LONG m_height;
  LONG m_minX = 0, m_maxX = 0, m_minY = 0, m_maxY = 0;
  double m_scaleX = 0, m_scaleY = 0;
};

}  // namespace uishim
