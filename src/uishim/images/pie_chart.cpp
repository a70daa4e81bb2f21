/*
 * Draws a tilted 3D pie chart into the object's own DIB surface, sized in the constructor from the
 * tilt. Draw fills the background and outlines the base. It then splits the full turn among the
 * values and fills each slice of the top ellipse with Pie. For every slice that ends in the front
 * half, DrawSide paints its vertical front edge and its side face. These side pixels are repainted
 * through FillColumnBetweenEdges after GDI has drawn the outlines, so the black outline pixels
 * must already be in place.
 */
#include "uishim/images/pie_chart.h"

#include "uishim/images/gdi_objects.h"
#include "uishim/images/surface_ops.h"

#include <wingdi.h>

#include <cmath>
#include <numbers>

namespace uishim {
namespace {

// Per slice index, the fill of its part of the top ellipse and the fill of its front side face.
struct SliceColours {
  COLORREF top;
  COLORREF side;
};
constexpr SliceColours kSliceColours[10] = {
    {0xD5CC88, 0xBDB579}, {0xCFA9A5, 0xB79491}, {0x8CDFEE, 0x78BFCC}, {0x5990EA, 0x4E7ECC}, {0x0AB374, 0x099964},
    {0xFFCC33, 0xD59F00}, {0xCC33FF, 0x9E00D2}, {0xCC3366, 0x9B264D}, {0x3366CC, 0x254994}, {0xCCCCCC, 0x666666},
};

constexpr double kTwoPi = 2 * std::numbers::pi;

double FlatFactor() { return std::fabs(std::cos(PieChart::kTilt)); }

}  // namespace

// No range check: index must be 0 to 9, the size of kSliceColours.
COLORREF PieChart::TopColour(int index) { return kSliceColours[index].top; }
COLORREF PieChart::SideColour(int index) { return kSliceColours[index].side; }

// With kTilt, sin is about 0.905 and cos about 0.426, so depth is 9, bottom is 125 + 10 = 135 and
// height is 125 + 9 + 20 = 154; 294 is kRight - kLeft, the ellipse's width.
PieChart::PieChart()
    : m_depth(static_cast<int>(10 * std::sin(kTilt))),
      m_bottom(static_cast<int>(FlatFactor() * 294) + 10),
      m_height(static_cast<int>(FlatFactor() * 294) + m_depth + 20) {
  // On failure m_hasSurface stays false and every Draw returns false.
  m_hasSurface = m_surface.Create(RECT{0, 0, kWidth, m_height});
}

POINT PieChart::PointAt(double angle) const {
  // Angle 0 gives (10, 72), pi/2 gives (157, 10) and pi gives (304, 72). Past pi, sin is negative,
  // so the point lies on the front half below mid.
  return POINT{kLeft - static_cast<LONG>(kRadius * (std::cos(angle) - 1)),
               kTop - static_cast<LONG>(FlatFactor() * kRadius * (std::sin(angle) - 1))};
}

bool PieChart::Draw(int count, const int* values) {
  // Ten is the number of entries in kSliceColours, so each slice index has a colour.
  if (count < 1 || count > 10 || values == nullptr || !m_hasSurface) return false;
  const HDC dc = m_surface.DC();
  const RECT all{0, 0, kWidth, m_height};
  const GdiHandle background(CreateSolidBrush(kBackground));
  FillRect(dc, &all, background.As<HBRUSH>());
  const SelectedObject pen(dc, GetStockObject(BLACK_PEN));

  // The base's outline: the lower half of the ellipse moved down by the depth, and the
  // two vertical edges.
  const int mid = (kTop + m_bottom) / 2;
  {
    const SelectedObject hollow(dc, GetStockObject(NULL_BRUSH));
    // A zero-height ellipse cannot be drawn as an arc, so a straight line stands for the base.
    if (kTop == m_bottom) {
      MoveToEx(dc, kLeft, kTop + m_depth, nullptr);
      LineTo(dc, kRight, kTop + m_depth);
    } else {
      Arc(dc, kLeft, kTop + m_depth, kRight, m_bottom + m_depth, kLeft, mid + m_depth, kRight, mid + m_depth);
    }
    MoveToEx(dc, kLeft, mid, nullptr);
    // LineTo stops one pixel short of its end point, hence the + 1.
    LineTo(dc, kLeft, mid + m_depth + 1);
    // GDI bounding rectangles exclude their right edge, so the ellipse's rightmost column is
    // kRight - 1.
    MoveToEx(dc, kRight - 1, mid, nullptr);
    LineTo(dc, kRight - 1, mid + m_depth + 1);
  }

  // A 64-bit sum of at most ten ints cannot overflow.
  long long sum = 0;
  for (int i = 0; i < count; ++i) sum += values[i];
  if (sum == 0) return true;  // nothing to share out: no slices

  double angle = 0;
  POINT previous{kLeft, mid};
  for (int i = 0; i < count; ++i) {
    // Values {1, 3} give sliceAngle pi/2 and then 3pi/2; each slice's share of 2pi is proportional
    // to its value.
    const double sliceAngle = values[i] * kTwoPi / static_cast<double>(sum);
    const double startAngle = angle;
    angle += sliceAngle;
    const POINT end = PointAt(angle);
    // When start and end round to the same pixel, Pie would draw the whole ellipse, so a slice
    // that small is skipped. A slice over pi keeps its full ellipse.
    const bool empty = end.x == previous.x && end.y == previous.y && sliceAngle <= std::numbers::pi;
    const GdiHandle brush(CreateSolidBrush(kSliceColours[i].top));
    {
      const SelectedObject selected(dc, brush.Get());
      if (!empty) {
        if (kTop == m_bottom) {
          MoveToEx(dc, kLeft, kTop, nullptr);
          LineTo(dc, kRight, kTop);
        } else {
          // Pie sweeps counterclockwise from the first radial point to the second, and angles here
          // grow clockwise on screen, so it goes from end back to previous.
          Pie(dc, kLeft, kTop, kRight, m_bottom, end.x, end.y, previous.x, previous.y);
        }
      }
    }
    // Only a slice whose end lies past pi, in the front half, has a visible side.
    if (angle > std::numbers::pi) DrawSide(end, previous, startAngle, i);
    previous = end;
  }
  return true;
}

// The front edge of a slice that reaches the front half, and its side face painted
// column by column between the top ellipse's outline and the base's.
void PieChart::DrawSide(const POINT& end, const POINT& previous, double startAngle, int slice) {
  // The edge is painted black at the slice's end column, from below the base up past the top
  // outline. Column kLeft already has its edge from the base outline.
  if (end.x != kLeft) FillColumnBetweenEdges(m_surface, end.x, end.y + m_depth + 5, end.y - 5, kBackground, 0);
  // A slice that started in the back half covers the front from its end all the way to the right
  // edge; otherwise it stops at the previous slice's end. Front-half x falls as the angle grows.
  const int last = startAngle < std::numbers::pi ? kLeft + 2 * kRadius : previous.x;
  for (int column = end.x + 1; column < last; ++column) {
    // That column holds the base's right vertical edge, which must stay black.
    if (column == kRight - 1) continue;
    // This inverts the x of PointAt: cos(a) = 1 - (x - kLeft) / kRadius. Taking 2pi - across gives
    // the front-half angle; column 157 gives across pi/2, angle 3pi/2 and edge 135, which equals
    // m_bottom.
    const double across = std::acos(1.0 - static_cast<double>(column - kLeft) / kRadius);
    const int edge = kTop - static_cast<int>(FlatFactor() * kRadius * (std::sin(kTwoPi - across) - 1));
    // The walk runs upward from below the base outline, starts at its black pixel, and turns
    // background pixels into the side colour until the top outline's black pixel.
    FillColumnBetweenEdges(m_surface, column, edge + m_depth + 5, edge - 5, kBackground, kSliceColours[slice].side);
  }
}

}  // namespace uishim
