// Lines, polygons, ellipses, arcs and pies: one-pixel straight lines are stepped here,
// everything else is rasterised by cairo without antialiasing into a coverage mask of
// the shape's box, whose covered pixels then take the pen's or the brush's colour.
#include "gdi_objects.h"

#include <win32/kernel/lasterror.h>
#include <winerror.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

namespace plat::gdi {
namespace {

using PathBuilder = std::function<void(cairo_t*)>;

// The pixels of the section, within a box, that a path covers when cairo fills or
// strokes it; they are painted in one colour.
class CoverageMask {
 public:
  // The box (right and bottom exclusive) is clipped to the section.
  CoverageMask(const DibSection& section, LONG left, LONG top, LONG right, LONG bottom)
      : left_(std::max<LONG>(left, 0)),
        top_(std::max<LONG>(top, 0)),
        width_(std::min(right, section.Width()) - left_),
        height_(std::min(bottom, section.Height()) - top_) {
    if (width_ <= 0 || height_ <= 0) return;
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_A8, width_, height_);
    // Too large or out of memory: an error surface without pixels, and nothing is drawn.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) return;
    cairo_ = cairo_create(surface_);
    cairo_set_antialias(cairo_, CAIRO_ANTIALIAS_NONE);
    cairo_translate(cairo_, -static_cast<double>(left_), -static_cast<double>(top_));
  }
  ~CoverageMask() {
    if (cairo_ != nullptr) cairo_destroy(cairo_);
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
  }
  CoverageMask(const CoverageMask&) = delete;
  CoverageMask& operator=(const CoverageMask&) = delete;

  void Fill(const PathBuilder& path, bool alternate) {
    if (cairo_ == nullptr) return;
    cairo_new_path(cairo_);
    cairo_set_fill_rule(cairo_, alternate ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    path(cairo_);
    cairo_fill(cairo_);
  }
  void Stroke(const PathBuilder& path, int width) {
    if (cairo_ == nullptr) return;
    cairo_new_path(cairo_);
    cairo_set_line_width(cairo_, width);
    cairo_set_line_cap(cairo_, width > 1 ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cairo_, width > 1 ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
    path(cairo_);
    cairo_stroke(cairo_);
  }
  // Paints the covered pixels and starts an empty mask.
  void PaintInto(DibSection& section, DWORD rgb) {
    if (cairo_ == nullptr) return;
    cairo_surface_flush(surface_);
    unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    {
      std::lock_guard guard(section.Lock());
      for (LONG y = 0; y < height_; ++y) {
        for (LONG x = 0; x < width_; ++x) {
          unsigned char& covered = data[y * stride + x];
          if (covered != 0) section.SetPixel(left_ + x, top_ + y, rgb);
          covered = 0;
        }
      }
    }
    cairo_surface_mark_dirty(surface_);
  }

 private:
  LONG left_;
  LONG top_;
  LONG width_;
  LONG height_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cairo_ = nullptr;
};

// How far outside the section an end may lie before the line is clipped first: within
// it the differences and the error term fit 32 bits and the steps stay few.
constexpr double kFarOutside = 0x8000;

bool FarOutside(POINT point, const DibSection& section) {
  return point.x < -kFarOutside || point.y < -kFarOutside || point.x > section.Width() + kFarOutside ||
         point.y > section.Height() + kFarOutside;
}

// Cuts the segment to the box one pixel around the section (Liang-Barsky, in doubles);
// false when it misses the box.
bool ClipToSection(POINT& from, POINT& to, const DibSection& section) {
  const double x0 = from.x;
  const double y0 = from.y;
  const double ddx = static_cast<double>(to.x) - x0;
  const double ddy = static_cast<double>(to.y) - y0;
  const double p[4] = {-ddx, ddx, -ddy, ddy};
  const double q[4] = {x0 + 1, section.Width() - x0, y0 + 1, section.Height() - y0};
  double t0 = 0;
  double t1 = 1;
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double r = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, r);
    } else {
      t1 = std::min(t1, r);
    }
    if (t0 > t1) return false;
  }
  from = {static_cast<LONG>(std::lround(x0 + t0 * ddx)), static_cast<LONG>(std::lround(y0 + t0 * ddy))};
  to = {static_cast<LONG>(std::lround(x0 + t1 * ddx)), static_cast<LONG>(std::lround(y0 + t1 * ddy))};
  return true;
}

// One-pixel line from `from` to `to` without the end point, stepped (Bresenham). A line
// with an end far outside the section is clipped to it first.
void StepLine(DibSection& section, POINT from, POINT to, DWORD rgb) {
  if ((FarOutside(from, section) || FarOutside(to, section)) && !ClipToSection(from, to, section)) return;
  const LONG dx = std::abs(to.x - from.x);
  const LONG dy = -std::abs(to.y - from.y);
  const LONG sx = from.x < to.x ? 1 : -1;
  const LONG sy = from.y < to.y ? 1 : -1;
  LONG error = dx + dy;
  LONG x = from.x;
  LONG y = from.y;
  std::lock_guard guard(section.Lock());
  while (x != to.x || y != to.y) {
    if (x >= 0 && y >= 0 && x < section.Width() && y < section.Height()) section.SetPixel(x, y, rgb);
    const LONG twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x += sx;
    }
    if (twice <= dx) {
      error += dx;
      y += sy;
    }
  }
}

// The box around points, widened by a pen's reach.
struct Box {
  LONG left, top, right, bottom;
};
Box BoxAround(const POINT* points, int count, int reach) {
  Box box{points[0].x, points[0].y, points[0].x, points[0].y};
  for (int i = 1; i < count; ++i) {
    box.left = std::min(box.left, points[i].x);
    box.top = std::min(box.top, points[i].y);
    box.right = std::max(box.right, points[i].x);
    box.bottom = std::max(box.bottom, points[i].y);
  }
  // Widened in 64 bits and kept within the coordinates' range (the mask clips to the section).
  const auto widen = [](LONG value, long long by) {
    return static_cast<LONG>(std::clamp<long long>(value + by, std::numeric_limits<LONG>::min(),
                                                   std::numeric_limits<LONG>::max()));
  };
  return {widen(box.left, -reach), widen(box.top, -reach), widen(box.right, reach + 1LL), widen(box.bottom, reach + 1LL)};
}

// The polyline through pixel centres (closed for a polygon outline).
PathBuilder CentreLine(const POINT* points, int count, bool closed) {
  std::vector<POINT> copy(points, points + count);
  return [copy, closed](cairo_t* cairo) {
    cairo_move_to(cairo, copy[0].x + 0.5, copy[0].y + 0.5);
    for (std::size_t i = 1; i < copy.size(); ++i) cairo_line_to(cairo, copy[i].x + 0.5, copy[i].y + 0.5);
    if (closed) cairo_close_path(cairo);
  };
}

// Draws the line through the points with the pen: stepped for one pixel (each segment
// without its end point), stroked with round ends otherwise.
void PenLine(DibSection& section, const SolidPen& pen, const POINT* points, int count, bool closed) {
  const DWORD rgb = PixelOf(pen.Color());
  if (pen.Width() <= 1) {
    for (int i = 0; i + 1 < count; ++i) StepLine(section, points[i], points[i + 1], rgb);
    if (closed && count > 1) StepLine(section, points[count - 1], points[0], rgb);
    return;
  }
  const Box box = BoxAround(points, count, pen.Width());
  CoverageMask mask(section, box.left, box.top, box.right, box.bottom);
  if (count == 1) {
    const POINT at = points[0];
    mask.Fill([at, &pen](cairo_t* cairo) { cairo_arc(cairo, at.x + 0.5, at.y + 0.5, pen.Width() / 2.0, 0, 2 * M_PI); },
              false);
  } else {
    mask.Stroke(CentreLine(points, count, closed), pen.Width());
  }
  mask.PaintInto(section, rgb);
}

// An ellipse box and the angles of the arc between the rays through two points.
struct EllipseGeometry {
  double cx, cy, rx, ry;  // of the filled area (box corners)
  double start = 0, end = 0;
  bool whole = false;
};

EllipseGeometry GeometryOf(int left, int top, int right, int bottom) {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  return {(left + right) / 2.0, (top + bottom) / 2.0, (right - left) / 2.0, (bottom - top) / 2.0};
}

// The ellipse's parameter angle of the ray from its centre (the box's middle) through a
// point.
double RayAngle(const EllipseGeometry& ellipse, int x, int y) {
  return std::atan2((y - ellipse.cy) / ellipse.ry, (x - ellipse.cx) / ellipse.rx);
}

// The ellipse (or its arc, counter-clockwise on screen) of radii shrunk by `inset`;
// from the centre and back for a pie.
PathBuilder EllipsePath(const EllipseGeometry& ellipse, double inset, bool arc, bool pie) {
  return [ellipse, inset, arc, pie](cairo_t* cairo) {
    const double rx = std::max(ellipse.rx - inset, 0.0);
    const double ry = std::max(ellipse.ry - inset, 0.0);
    if (rx <= 0 || ry <= 0) {
      // A flat box: the line across it.
      cairo_move_to(cairo, ellipse.cx - rx, ellipse.cy - ry);
      cairo_line_to(cairo, ellipse.cx + rx, ellipse.cy + ry);
      return;
    }
    cairo_save(cairo);
    cairo_translate(cairo, ellipse.cx, ellipse.cy);
    cairo_scale(cairo, rx, ry);
    if (!arc || ellipse.whole) {
      cairo_new_sub_path(cairo);
      cairo_arc(cairo, 0, 0, 1, 0, 2 * M_PI);
      cairo_close_path(cairo);
    } else {
      if (pie) cairo_move_to(cairo, 0, 0);
      cairo_arc_negative(cairo, 0, 0, 1, ellipse.start, ellipse.end);
      if (pie) cairo_close_path(cairo);
    }
    cairo_restore(cairo);
  };
}

// Fills (with the brush, when `filled`) and outlines (with the pen) an ellipse shape.
BOOL DrawEllipseShape(HDC dc, int left, int top, int right, int bottom, const int* rays, bool filled, bool pie) {
  DrawingState state;
  if (!StateOf(dc, state)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (state.section == nullptr) return TRUE;
  EllipseGeometry ellipse = GeometryOf(left, top, right, bottom);
  const bool arc = rays != nullptr;
  if (arc && ellipse.rx > 0 && ellipse.ry > 0) {
    ellipse.start = RayAngle(ellipse, rays[0], rays[1]);
    ellipse.end = RayAngle(ellipse, rays[2], rays[3]);
    ellipse.whole = std::fabs(ellipse.start - ellipse.end) < 1e-12;
  }
  const int reach = state.pen != nullptr ? state.pen->Width() : 0;
  CoverageMask mask(*state.section, std::min(left, right) - reach, std::min(top, bottom) - reach,
                    std::max(left, right) + reach + 1, std::max(top, bottom) + reach + 1);
  if (filled && state.brush != nullptr && ellipse.rx > 0 && ellipse.ry > 0) {
    mask.Fill(EllipsePath(ellipse, 0, arc, pie), false);
    mask.PaintInto(*state.section, PixelOf(state.brush->Color()));
  }
  if (state.pen != nullptr) {
    // The outline runs along the centres of the box's edge pixels.
    mask.Stroke(EllipsePath(ellipse, 0.5, arc, pie), state.pen->Width());
    mask.PaintInto(*state.section, PixelOf(state.pen->Color()));
  }
  return TRUE;
}

}  // namespace
}  // namespace plat::gdi

using plat::gdi::DrawingState;

BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous) {
  const bool known = plat::gdi::WithContext(dc, [&](plat::gdi::DeviceContext& context) {
    if (previous != nullptr) *previous = context.position;
    context.position = POINT{x, y};
  });
  if (!known) SetLastError(ERROR_INVALID_HANDLE);
  return known ? TRUE : FALSE;
}

BOOL LineTo(HDC dc, int x, int y) {
  DrawingState state;
  if (!plat::gdi::StateOf(dc, state)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const POINT line[2] = {state.position, POINT{x, y}};
  if (state.section != nullptr && state.pen != nullptr) plat::gdi::PenLine(*state.section, *state.pen, line, 2, false);
  plat::gdi::WithContext(dc, [&](plat::gdi::DeviceContext& context) { context.position = line[1]; });
  return TRUE;
}

BOOL Polyline(HDC dc, const POINT* points, int count) {
  DrawingState state;
  if (points == nullptr || count < 2 || !plat::gdi::StateOf(dc, state)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (state.section != nullptr && state.pen != nullptr) plat::gdi::PenLine(*state.section, *state.pen, points, count, false);
  return TRUE;
}

BOOL Polygon(HDC dc, const POINT* points, int count) {
  DrawingState state;
  if (points == nullptr || count < 2 || !plat::gdi::StateOf(dc, state)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (state.section == nullptr) return TRUE;
  if (state.brush != nullptr) {
    const plat::gdi::Box box = plat::gdi::BoxAround(points, count, 0);
    plat::gdi::CoverageMask mask(*state.section, box.left, box.top, box.right, box.bottom);
    std::vector<POINT> copy(points, points + count);
    mask.Fill(
        [&copy](cairo_t* cairo) {
          cairo_move_to(cairo, copy[0].x, copy[0].y);
          for (std::size_t i = 1; i < copy.size(); ++i) cairo_line_to(cairo, copy[i].x, copy[i].y);
          cairo_close_path(cairo);
        },
        true);
    mask.PaintInto(*state.section, plat::gdi::PixelOf(state.brush->Color()));
  }
  if (state.pen != nullptr) plat::gdi::PenLine(*state.section, *state.pen, points, count, true);
  return TRUE;
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
  return plat::gdi::DrawEllipseShape(dc, left, top, right, bottom, nullptr, true, false);
}

BOOL Arc(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
  const int rays[4] = {xStart, yStart, xEnd, yEnd};
  return plat::gdi::DrawEllipseShape(dc, left, top, right, bottom, rays, false, false);
}

BOOL Pie(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
  const int rays[4] = {xStart, yStart, xEnd, yEnd};
  return plat::gdi::DrawEllipseShape(dc, left, top, right, bottom, rays, true, true);
}
