// PieChart: a three-dimensional pie of up to ten slices on a 314 x 154 surface: the top
// ellipse seen at a tilt, its slices clockwise from the left, and the side face of the
// slices that reach the front, over a light grey background.
#pragma once

#include "shared/image/dib_surface.h"

#include <windows.h>

namespace uishim {

class PieChart {
 public:
  static constexpr int kRadius = 147;
  static constexpr double kTilt = 1.1304497565167273;  // 64.77 degrees
  static constexpr COLORREF kBackground = 0xF5F5F5;
  static constexpr int kLeft = 10;
  static constexpr int kRight = 304;
  static constexpr int kTop = 10;
  static constexpr int kWidth = 314;

  // The top and side colours of slice `index` (0 to 9).
  static COLORREF TopColour(int index);
  static COLORREF SideColour(int index);

  PieChart();

  // Draws the slices of the values; false (nothing drawn) unless 1 <= count <= 10. A set
  // of values that sums to 0 draws the empty pie: background and base outline.
  bool Draw(int count, const int* values);

  CDibSurface& Surface() { return m_surface; }
  bool HasSurface() const { return m_hasSurface; }
  int Depth() const { return m_depth; }
  int Bottom() const { return m_bottom; }
  int Height() const { return m_height; }
  // The point of the top ellipse's outline at angle a (0 the leftmost, pi/2 the top).
  POINT PointAt(double angle) const;

 private:
  void DrawSide(const POINT& end, const POINT& previous, double startAngle, int slice);

  CDibSurface m_surface;
  bool m_hasSurface = false;
  int m_depth;
  int m_bottom;
  int m_height;
};

}  // namespace uishim
