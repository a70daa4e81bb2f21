#include "uishim/images/line_graph.h"
#include "uishim/images/pie_chart.h"
#include "uishim/images/surface_ops.h"
#include "uishim/images/temp_folder.h"
#include "uishim/images/traffic_graph.h"

#include "chart_fixture.h"

#include <cmath>
#include <filesystem>
#include <numbers>

namespace {

using chart_test::BitmapFile;
using chart_test::ReadBitmapFile;

// A surface's pixel (y from the top) as a COLORREF.
COLORREF SurfacePixel(CDibSurface& surface, LONG x, LONG y) {
  LONG width = 0;
  const auto pixels = chart_test::SurfacePixels(surface, &width);
  return pixels[static_cast<std::size_t>(y * width + x)];
}

TEST(PieChartDrawing, OneValueIsAWholeEllipseWithItsFrontSide) {
  uishim::PieChart pie;
  ASSERT_TRUE(pie.HasSurface());
  EXPECT_EQ(pie.Depth(), 9);
  EXPECT_EQ(pie.Bottom(), 135);
  EXPECT_EQ(pie.Height(), 154);
  const int value = 100;
  ASSERT_TRUE(pie.Draw(1, &value));
  CDibSurface& surface = pie.Surface();
  EXPECT_EQ(surface.Width(), 314);
  EXPECT_EQ(SurfacePixel(surface, 157, 72), 0xD5CC88u) << "the top";
  EXPECT_EQ(SurfacePixel(surface, 157, 139), 0xBDB579u) << "below the front rim";
  EXPECT_EQ(SurfacePixel(surface, 40, 115), 0xBDB579u) << "the side runs round to the left";
  for (const POINT corner : {POINT{0, 0}, POINT{313, 0}, POINT{0, 153}, POINT{313, 153}})
    EXPECT_EQ(SurfacePixel(surface, corner.x, corner.y), 0xF5F5F5u) << corner.x << "," << corner.y;

  ASSERT_TRUE(uishim::Soften(surface, 0.6));
  ASSERT_TRUE(uishim::HalveSize(surface));
  EXPECT_EQ(surface.Width(), 157);
  EXPECT_EQ(surface.Height(), 77);
  EXPECT_EQ(SurfacePixel(surface, 78, 36), 0xD5CC88u) << "a flat area keeps its colour";
}

TEST(PieChartDrawing, SlicesRunClockwiseFromTheLeftInTheirColours) {
  uishim::PieChart pie;
  const int values[5] = {30, 25, 20, 15, 10};
  ASSERT_TRUE(pie.Draw(5, values));
  const double centreX = 157;
  const double centreY = (10 + 135) / 2.0;
  double start = 0;
  for (int i = 0; i < 5; ++i) {
    const double angle = values[i] * 2 * std::numbers::pi / 100;
    const POINT rim = pie.PointAt(start + angle / 2);
    const LONG x = static_cast<LONG>(centreX + (rim.x - centreX) * 0.6);
    const LONG y = static_cast<LONG>(centreY + (rim.y - centreY) * 0.6);
    EXPECT_EQ(SurfacePixel(pie.Surface(), x, y), uishim::PieChart::TopColour(i)) << "slice " << i;
    start += angle;
  }
  // Below the rim: at x 60 (angle 311 degrees) slice 3's side, at x 250 (231) slice 2's.
  EXPECT_EQ(SurfacePixel(pie.Surface(), 60, 123), uishim::PieChart::SideColour(3));
  EXPECT_EQ(SurfacePixel(pie.Surface(), 250, 125), uishim::PieChart::SideColour(2));
}

TEST(PieChartDrawing, TooManyValuesOrNothingToShareDrawNoSlices) {
  uishim::PieChart pie;
  const int eleven[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_FALSE(pie.Draw(11, eleven));
  EXPECT_FALSE(pie.Draw(0, eleven));
  EXPECT_EQ(SurfacePixel(pie.Surface(), 0, 0), 0u) << "not even the background";
  const int zeros[3] = {0, 0, 0};
  ASSERT_TRUE(pie.Draw(3, zeros));
  EXPECT_EQ(SurfacePixel(pie.Surface(), 157, 72), 0xF5F5F5u) << "no slice for values summing to 0";
}

TEST(LineGraphDrawing, AConstantSeriesLiesWhereItIsComputed) {
  // 10 points of 50, scale 200: the y range is -10 .. 220, so the line's row at twice the
  // size is int(170 x 104 / 230) = 76, row 38 once halved.
  std::vector<POINT> points;
  for (LONG x = 1; x <= 10; ++x) points.push_back(POINT{x, 50});
  const auto graph = uishim::LineGraph::Create(10, 100, points.data(), 50, 200, uishim::kUpperSeriesColour);
  ASSERT_TRUE(graph->HasSurface());
  EXPECT_EQ(graph->MinY(), -10);
  EXPECT_EQ(graph->MaxY(), 220);
  EXPECT_EQ(graph->Surface().Width(), 100);
  EXPECT_EQ(graph->Surface().Height(), 52);
  bool found = false;
  for (LONG row = 37; row <= 39; ++row) found |= SurfacePixel(graph->Surface(), 50, row) == uishim::kUpperSeriesColour;
  EXPECT_TRUE(found);
  EXPECT_EQ(SurfacePixel(graph->Surface(), 50, 10), 0xFFFFFFu);

  // One point: both ranges span nothing and count as one unit; drawing still works.
  const POINT single{1, 0};
  const auto one = uishim::LineGraph::Create(1, 100, &single, 0, 100, uishim::kUpperSeriesColour);
  ASSERT_TRUE(one->HasSurface());
  EXPECT_EQ(one->Series().size(), 1u) << "the average line only";
  EXPECT_TRUE(one->Draw());
}

class TrafficGraphs : public chart_test::ChartTest {};

// Whether the colour lies in the column within one row of `row`.
bool ColourNear(const BitmapFile& file, LONG x, LONG row, COLORREF colour) {
  for (LONG y = row - 1; y <= row + 1; ++y)
    if (file.At(x, y) == colour) return true;
  return false;
}

TEST_F(TrafficGraphs, SeriesScalesLegendsAndPlaces) {
  chart_test::Buckets fifty(60, {50, 0});
  const auto traffic = chart_test::TrafficOf({{6, fifty}, {7, {}}});
  const std::u16string path = uishim::MakeTempImagePath(u"tr", nullptr);
  LONG result = 0;
  ASSERT_EQ(uishim::DrawTrafficGraph(traffic, 6, path.c_str(), &result, false), S_OK);
  const BitmapFile file = ReadBitmapFile(path);
  ASSERT_EQ(file.width, 485);
  ASSERT_EQ(file.height, 126);
  // Upper: a peak of 50 gives scale 200, the line at row 38 of the chart (1 + 38 on the
  // canvas). Lower: all zeros give scale 100: y range -5 .. 110, row int(110 x 104 / 115)
  // = 99, 49 once halved (72 + 49).
  EXPECT_TRUE(ColourNear(file, 280, 1 + 38, uishim::kUpperSeriesColour));
  EXPECT_TRUE(ColourNear(file, 280, 72 + 49, uishim::kLowerSeriesColour));
  // The legend charts: a grey line at the zero row (softening truncates 200 to 199).
  EXPECT_TRUE(ColourNear(file, 475, 1 + 49, uishim::kLegendColour - 0x010101));
  EXPECT_TRUE(ColourNear(file, 475, 72 + 49, uishim::kLegendColour - 0x010101));
  EXPECT_EQ(file.At(40, 60), 0xFFFFFFu) << "without a background the canvas is white";

  // No buckets: one point at zero, drawn without a division by zero.
  const std::u16string empty = uishim::MakeTempImagePath(u"tr", nullptr);
  ASSERT_EQ(uishim::DrawTrafficGraph(traffic, 7, empty.c_str(), &result, false), S_OK);
  EXPECT_EQ(ReadBitmapFile(empty).width, 485);

  // Right to left: the mirror image.
  const std::u16string mirrored = uishim::MakeTempImagePath(u"tr", nullptr);
  ASSERT_EQ(uishim::DrawTrafficGraph(traffic, 6, mirrored.c_str(), &result, true), S_OK);
  EXPECT_EQ(ReadBitmapFile(mirrored).pixels, file.Mirrored().pixels);
}

TEST_F(TrafficGraphs, FailuresDrawNothing) {
  const auto traffic = chart_test::TrafficOf({{6, {{1, 2}}}});
  LONG result = 0;
  const std::u16string path = uishim::MakeTempImagePath(u"tr", nullptr);
  EXPECT_EQ(uishim::DrawTrafficGraph(nullptr, 6, path.c_str(), &result, false), E_INVALIDARG);
  EXPECT_NE(uishim::DrawTrafficGraph(traffic, 9, path.c_str(), &result, false), S_OK) << "no such series";
  EXPECT_EQ(result, HVERROR_UNKNOWN_PROPERTY);
  EXPECT_EQ(std::filesystem::file_size(plat::HostPathOf(path).value()), 0u) << "the reserved name's file stays empty";
  const std::u16string nowhere = uishim::GetTempImageFolder() + u"\\missing\\x.bmp";
  EXPECT_EQ(uishim::DrawTrafficGraph(traffic, 6, nowhere.c_str(), &result, false), E_FAIL);
  EXPECT_EQ(uishim::DrawEmptyTrafficGraph(nowhere.c_str(), false), E_FAIL);

  ASSERT_EQ(uishim::DrawEmptyTrafficGraph(path.c_str(), false), S_OK);
  const BitmapFile empty = ReadBitmapFile(path);
  EXPECT_TRUE(ColourNear(empty, 280, 1 + 49, uishim::kUpperSeriesColour)) << "60 zeros on scale 100";
}

}  // namespace
