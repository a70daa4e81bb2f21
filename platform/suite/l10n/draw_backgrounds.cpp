// Draws the backgrounds of the traffic graphs (BITMAP resources 231 and 232 of the
// localisation library) at build time: 485 x 126 pixels, white, each of the two chart
// areas (389 x 52 at (81, 1) and (81, 72)) framed by its axes with a light grey grid,
// 15 columns for the recent traffic (231) and 24 for the hourly traffic (232).
//   draw_backgrounds <recent.bmp> <hourly.bmp>
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr int kWidth = 485;
constexpr int kHeight = 126;
constexpr int kChartLeft = 81;
constexpr int kChartWidth = 389;
constexpr int kChartHeight = 52;
constexpr int kChartTops[2] = {1, 72};

void DrawChartFrame(cairo_t* cairo, int top, int columns) {
  cairo_set_line_width(cairo, 1);
  cairo_set_source_rgb(cairo, 0.86, 0.86, 0.86);
  for (int row = 1; row < 4; ++row) {
    const double y = top + row * kChartHeight / 4 + 0.5;
    cairo_move_to(cairo, kChartLeft, y);
    cairo_line_to(cairo, kChartLeft + kChartWidth, y);
  }
  for (int column = 1; column < columns; ++column) {
    const double x = kChartLeft + column * kChartWidth / columns + 0.5;
    cairo_move_to(cairo, x, top);
    cairo_line_to(cairo, x, top + kChartHeight);
  }
  cairo_stroke(cairo);
  // The axes: left and bottom of the chart, with a tick per grid line.
  cairo_set_source_rgb(cairo, 0.35, 0.35, 0.35);
  cairo_move_to(cairo, kChartLeft - 0.5, top);
  cairo_line_to(cairo, kChartLeft - 0.5, top + kChartHeight + 0.5);
  cairo_line_to(cairo, kChartLeft + kChartWidth, top + kChartHeight + 0.5);
  for (int column = 0; column <= columns; ++column) {
    const double x = kChartLeft + column * kChartWidth / columns + 0.5;
    cairo_move_to(cairo, x, top + kChartHeight);
    cairo_line_to(cairo, x, top + kChartHeight + 4);
  }
  cairo_stroke(cairo);
}

// A 24-bit bottom-up .bmp of the surface, field by field.
bool WriteBitmap(cairo_surface_t* surface, const char* path) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const std::uint32_t rowBytes = (24 * kWidth + 31) / 32 * 4;
  const std::uint32_t imageSize = rowBytes * kHeight;
  std::vector<unsigned char> bytes;
  const auto u16 = [&](std::uint32_t v) {
    bytes.push_back(static_cast<unsigned char>(v));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  u16(0x4D42);
  u32(54 + imageSize);
  u32(0);
  u32(54);
  u32(40);
  u32(kWidth);
  u32(kHeight);
  u16(1);
  u16(24);
  u32(0);
  u32(imageSize);
  u32(0);
  u32(0);
  u32(0);
  u32(0);
  for (int y = kHeight - 1; y >= 0; --y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint32_t pixel = 0;
      const unsigned char* at = data + y * stride + x * 4;
      pixel = static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
              static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
      bytes.push_back(static_cast<unsigned char>(pixel));        // blue
      bytes.push_back(static_cast<unsigned char>(pixel >> 8));   // green
      bytes.push_back(static_cast<unsigned char>(pixel >> 16));  // red
    }
    for (std::uint32_t pad = kWidth * 3; pad < rowBytes; ++pad) bytes.push_back(0);
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool Draw(const char* path, int columns) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cairo = cairo_create(surface);
  cairo_set_antialias(cairo, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cairo, 1, 1, 1);
  cairo_paint(cairo);
  for (const int top : kChartTops) DrawChartFrame(cairo, top, columns);
  cairo_destroy(cairo);
  const bool written = WriteBitmap(surface, path);
  cairo_surface_destroy(surface);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: draw_backgrounds <recent.bmp> <hourly.bmp>\n");
    return 2;
  }
  return Draw(argv[1], 15) && Draw(argv[2], 24) ? 0 : 1;
}
