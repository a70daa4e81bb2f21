/*
 * Tests GDI drawing by rendering lines, polygons, wide pens, ellipses, pies, arcs, copies and
 * compatible bitmaps, then comparing pixels. ShapeCanvas gives each test a white 24-bit DIB
 * section selected into a memory DC, and reads pixels back with At, or as text rows with Rows.
 * Selected puts a pen or brush on that DC for one scope. A Selected declared after its canvas is
 * destroyed first, so it restores and deletes its object while the DC still exists.
 */
#include <wingdi.h>

#include <win32/modules/images.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of what its allocator handed out (not in every
// compiler's headers).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <string>
#include <vector>

namespace {

// A white 24-bit section selected into a fresh context, read back pixel by pixel.
class ShapeCanvas {
 public:
  ShapeCanvas(LONG width, LONG height) : width_(width), height_(height) {
    BITMAPINFO info{};
    // A positive height makes the section bottom-up, so the top row is stored last. At undoes
    // this.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    section_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    dc_ = CreateCompatibleDC(nullptr);
    // The DC's first bitmap is kept so the destructor can put it back. This way the section is no
    // longer selected when DeleteObject frees it.
    previous_ = SelectObject(dc_, section_);
    const RECT all{0, 0, width, height};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~ShapeCanvas() {
    SelectObject(dc_, previous_);
    DeleteDC(dc_);
    DeleteObject(section_);
  }
  HDC DC() const { return dc_; }
  // 0x00RRGGBB of the pixel (y from the top).
  DWORD At(LONG x, LONG y) const {
    // Rows are padded to a multiple of 4 bytes. For width 6: (144 + 31) / 32 * 4 = 20 bytes, of
    // which 18 hold pixels.
    const LONG stride = (24 * width_ + 31) / 32 * 4;
    // Bottom-up storage puts row y at height_ - 1 - y. Each pixel is stored as blue, green, red,
    // so p[2] is the red byte.
    const BYTE* p = bits_ + (height_ - 1 - y) * stride + x * 3;
    return static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[1]) << 8 | p[0];
  }
  // Rows as text, one character a pixel: '.' white, '#' the colour, '?' anything else.
  std::vector<std::string> Rows(DWORD rgb) const {
    std::vector<std::string> rows;
    for (LONG y = 0; y < height_; ++y) {
      std::string row;
      // White is tested first, so Rows(0xFFFFFF) never yields '#'. Black is asked for as Rows(0).
      for (LONG x = 0; x < width_; ++x) row += At(x, y) == 0xFFFFFF ? '.' : At(x, y) == rgb ? '#' : '?';
      rows.push_back(row);
    }
    return rows;
  }

 private:
  LONG width_;
  LONG height_;
  BYTE* bits_ = nullptr;
  HBITMAP section_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

// Selects an object for the scope of a test and deletes it afterwards.
class Selected {
 public:
  Selected(HDC dc, HGDIOBJ object) : dc_(dc), object_(object), previous_(SelectObject(dc, object)) {}
  // The previous object goes back first, so object_ is not selected into the DC when it is
  // deleted.
  ~Selected() {
    SelectObject(dc_, previous_);
    DeleteObject(object_);
  }

 private:
  HDC dc_;
  HGDIOBJ object_;
  HGDIOBJ previous_;
};

constexpr COLORREF kRed = RGB(255, 0, 0);
// This is red as At reports it (red in the high byte). COLORREF kRed keeps red in the low byte.
constexpr DWORD kRedPixel = 0xFF0000;

TEST(GdiShapes, OnePixelLinesLeaveOutTheirEndPoint) {
  ShapeCanvas canvas(6, 4);
  Selected pen(canvas.DC(), CreatePen(PS_SOLID, 1, kRed));
  POINT previous{-1, -1};
  ASSERT_TRUE(MoveToEx(canvas.DC(), 0, 0, &previous));
  EXPECT_EQ(previous.x, 0);
  ASSERT_TRUE(LineTo(canvas.DC(), 3, 0));
  ASSERT_TRUE(LineTo(canvas.DC(), 3, 3)) << "continues from the current position";
  const POINT diagonal[] = {{5, 3}, {4, 2}, {4, 0}};
  ASSERT_TRUE(Polyline(canvas.DC(), diagonal, 3));
  // Each 1-pixel segment leaves out its end point. 0,0→3,0 draws x 0..2, and 3,0→3,3 draws y 0..2
  // at x 3. Polyline starts at its own first point: (5,3)→(4,2) draws only (5,3), and (4,2)→(4,0)
  // draws (4,2) and (4,1).
  EXPECT_EQ(canvas.Rows(kRedPixel), (std::vector<std::string>{"####..", "...##.", "...##.", ".....#"}));
  // A single point makes no line and is refused.
  EXPECT_FALSE(Polyline(canvas.DC(), diagonal, 1));
}

TEST(GdiShapes, LinesFromFarOutsideAreClippedToTheBitmap) {
  // Ends at the limits of the coordinates: no overflow, no billions of steps.
  constexpr LONG kMin = -2147483647;
  constexpr LONG kMax = 2147483647;
  struct Case {
    POINT from, to;
    std::vector<std::string> rows;
  };
  // The fourth line runs at y -5, above the bitmap, and draws nothing. The fifth starts inside at
  // x 1 and is cut off at the right edge.
  const Case cases[] = {
      {{kMin, 1}, {kMax, 1}, {"....", "####", "....", "...."}},
      {{2, kMax}, {2, kMin}, {"..#.", "..#.", "..#.", "..#."}},
      {{kMin, kMin}, {kMax, kMax}, {"#...", ".#..", "..#.", "...#"}},
      {{kMin, -5}, {kMax, -5}, {"....", "....", "....", "...."}},
      {{1, 2}, {kMax, 2}, {"....", "....", ".###", "...."}},
  };
  for (const Case& line : cases) {
    ShapeCanvas canvas(4, 4);
    Selected pen(canvas.DC(), CreatePen(PS_SOLID, 1, kRed));
    ASSERT_TRUE(MoveToEx(canvas.DC(), line.from.x, line.from.y, nullptr));
    ASSERT_TRUE(LineTo(canvas.DC(), line.to.x, line.to.y));
    EXPECT_EQ(canvas.Rows(kRedPixel), line.rows) << line.from.x << "," << line.from.y;
  }
}

TEST(GdiShapes, FilledAreasExcludeTheirRightAndBottomEdges) {
  ShapeCanvas canvas(7, 5);
  Selected brush(canvas.DC(), CreateSolidBrush(kRed));
  SelectObject(canvas.DC(), GetStockObject(NULL_PEN));
  const POINT box[] = {{1, 1}, {4, 1}, {4, 3}, {1, 3}};
  // Corners 1..4 by 1..3 fill x 1..3 and y 1..2. The null pen adds no outline.
  ASSERT_TRUE(Polygon(canvas.DC(), box, 4));
  EXPECT_EQ(canvas.Rows(kRedPixel), (std::vector<std::string>{".......", ".###...", ".###...", ".......", "......."}));

  // With the black pen the outline runs through the corner pixels themselves.
  SelectObject(canvas.DC(), GetStockObject(BLACK_PEN));
  ASSERT_TRUE(Polygon(canvas.DC(), box, 4));
  // The red brush fills the inside again, and Rows(0) shows that red as '?'.
  EXPECT_EQ(canvas.Rows(0), (std::vector<std::string>{".......", ".####..", ".#??#..", ".####..", "......."}));
}

TEST(GdiShapes, WidePensHaveRoundEnds) {
  ShapeCanvas canvas(20, 11);
  Selected pen(canvas.DC(), CreatePen(PS_SOLID, 5, kRed));
  MoveToEx(canvas.DC(), 5, 5, nullptr);
  ASSERT_TRUE(LineTo(canvas.DC(), 14, 5));
  // Width 5 gives 2.5 on each side, so y 3..7 is red and y 2 is not. The cap reaches x 3 but not x
  // 2 past the start at x 5. The corner (3,3) lies about 2.83 from (5,5), outside the cap.
  EXPECT_EQ(canvas.At(14, 5), kRedPixel) << "the end point is drawn";
  EXPECT_EQ(canvas.At(9, 3), kRedPixel);
  EXPECT_EQ(canvas.At(9, 7), kRedPixel);
  EXPECT_EQ(canvas.At(9, 2), 0xFFFFFFu) << "half the width on each side";
  EXPECT_EQ(canvas.At(3, 5), kRedPixel) << "a round cap reaches half the width past the end";
  EXPECT_EQ(canvas.At(2, 5), 0xFFFFFFu);
  EXPECT_EQ(canvas.At(3, 3), 0xFFFFFFu) << "the cap is round, not square";
}

TEST(GdiShapes, EllipsesFillTheirBoxAndOutlineItsEdgePixels) {
  ShapeCanvas canvas(12, 8);
  Selected brush(canvas.DC(), CreateSolidBrush(kRed));
  SelectObject(canvas.DC(), GetStockObject(NULL_PEN));
  // The box covers x 0..9 and y 0..5. Its corner (0,0) lies outside the curve.
  ASSERT_TRUE(Ellipse(canvas.DC(), 0, 0, 10, 6));
  EXPECT_EQ(canvas.At(5, 3), kRedPixel);
  EXPECT_EQ(canvas.At(0, 3), kRedPixel);
  EXPECT_EQ(canvas.At(9, 2), kRedPixel);
  EXPECT_EQ(canvas.At(10, 3), 0xFFFFFFu) << "right edge exclusive";
  EXPECT_EQ(canvas.At(5, 6), 0xFFFFFFu) << "bottom edge exclusive";
  EXPECT_EQ(canvas.At(0, 0), 0xFFFFFFu);

  SelectObject(canvas.DC(), GetStockObject(BLACK_PEN));
  SelectObject(canvas.DC(), GetStockObject(NULL_BRUSH));
  // The outline runs on the last pixels inside the box, x 0 and 9 and y 0 and 5.
  ASSERT_TRUE(Ellipse(canvas.DC(), 0, 0, 10, 6));
  EXPECT_EQ(canvas.At(0, 2), 0u);
  EXPECT_EQ(canvas.At(9, 3), 0u);
  EXPECT_EQ(canvas.At(5, 0), 0u);
  EXPECT_EQ(canvas.At(5, 5), 0u);
  EXPECT_EQ(canvas.At(5, 3), kRedPixel) << "the null brush leaves the inside";
}

// Pies run counter-clockwise (on screen) from the first ray to the second.
TEST(GdiShapes, PiesAndArcsRunCounterClockwiseBetweenTheirRays) {
  struct Case {
    const char* name;
    POINT start, end;
    bool upperLeft, lowerLeft, upperRight, lowerRight;
  };
  const Case cases[] = {
      {"left to top: three quarters", {0, 10}, {10, 0}, false, true, true, true},
      {"top to left: one quarter", {10, 0}, {0, 10}, true, false, false, false},
      {"bottom to top: the right half", {10, 19}, {10, 0}, false, false, true, true},
      {"equal rays: the whole ellipse", {0, 10}, {3, 10}, true, true, true, true},
  };
  for (const Case& c : cases) {
    ShapeCanvas canvas(20, 20);
    Selected brush(canvas.DC(), CreateSolidBrush(kRed));
    SelectObject(canvas.DC(), GetStockObject(NULL_PEN));
    // The rays run from the box centre (10,10) toward each point. From the left ray, going
    // counter-clockwise passes bottom, right and top, so "left to top" leaves only the upper-left
    // quarter empty. Two rays pointing the same way give the whole ellipse.
    ASSERT_TRUE(Pie(canvas.DC(), 0, 0, 20, 20, c.start.x, c.start.y, c.end.x, c.end.y));
    EXPECT_EQ(canvas.At(5, 5) == kRedPixel, c.upperLeft) << c.name;
    EXPECT_EQ(canvas.At(5, 14) == kRedPixel, c.lowerLeft) << c.name;
    EXPECT_EQ(canvas.At(14, 5) == kRedPixel, c.upperRight) << c.name;
    EXPECT_EQ(canvas.At(14, 14) == kRedPixel, c.lowerRight) << c.name;
  }

  ShapeCanvas canvas(20, 20);
  Selected pen(canvas.DC(), CreatePen(PS_SOLID, 1, kRed));
  // These are the same rays as the "bottom to top" pie. Only the outline of the right half is
  // drawn.
  ASSERT_TRUE(Arc(canvas.DC(), 0, 0, 20, 20, 10, 19, 10, 0));
  EXPECT_EQ(canvas.At(19, 10), kRedPixel) << "the right half of the outline";
  EXPECT_EQ(canvas.At(0, 10), 0xFFFFFFu);
  EXPECT_EQ(canvas.At(14, 10), 0xFFFFFFu) << "an arc fills nothing";
}

TEST(GdiShapes, CopiesClipMirrorAndSkipTheTransparentColour) {
  ShapeCanvas source(3, 2);
  const COLORREF colours[] = {RGB(1, 0, 0), RGB(2, 0, 0), RGB(255, 255, 255)};
  for (int x = 0; x < 3; ++x) {
    const RECT pixel{x, 0, x + 1, 1};
    const HBRUSH brush = CreateSolidBrush(colours[x]);
    FillRect(source.DC(), &pixel, brush);
    DeleteObject(brush);
  }
  ShapeCanvas target(4, 2);
  // The negative width makes destination x 2, 1, 0 take source x 0, 1, 2. The white third pixel
  // lands at x 0.
  ASSERT_TRUE(StretchBlt(target.DC(), 3, 0, -3, 1, source.DC(), 0, 0, 3, 1, SRCCOPY));
  EXPECT_EQ(target.At(0, 0), 0xFFFFFFu);
  EXPECT_EQ(target.At(1, 0), 0x020000u);
  EXPECT_EQ(target.At(2, 0), 0x010000u) << "mirrored left to right";

  ShapeCanvas copied(4, 2);
  // Source row 0 goes to row 1. The third column would land at x 4, past the 4-pixel width.
  ASSERT_TRUE(BitBlt(copied.DC(), 2, 1, 3, 1, source.DC(), 0, 0, SRCCOPY));
  EXPECT_EQ(copied.At(2, 1), 0x010000u);
  EXPECT_EQ(copied.At(3, 1), 0x020000u) << "the third column falls outside and is clipped";
  // This raster-operation code is expected to be refused with false.
  EXPECT_FALSE(BitBlt(copied.DC(), 0, 0, 1, 1, source.DC(), 0, 0, 0x00EE0086));

  ShapeCanvas stretched(6, 1);
  const RECT black{0, 0, 6, 1};
  FillRect(stretched.DC(), &black, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  // Stretching 3 to 6 doubles each source pixel. The white third pixel would cover x 4..5 but is
  // skipped, so the black fill stays there.
  ASSERT_TRUE(TransparentBlt(stretched.DC(), 0, 0, 6, 1, source.DC(), 0, 0, 3, 1, RGB(255, 255, 255)));
  const std::vector<DWORD> row = {stretched.At(0, 0), stretched.At(1, 0), stretched.At(2, 0),
                                  stretched.At(3, 0), stretched.At(4, 0), stretched.At(5, 0)};
  EXPECT_EQ(row, (std::vector<DWORD>{0x010000, 0x010000, 0x020000, 0x020000, 0, 0})) << "white left out";
}

// The bytes the process's heap has handed out and not taken back.
std::size_t ShapesHeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // In glibc, uordblks counts bytes in allocated chunks and hblkhd counts bytes in mmapped blocks.
  // Large blocks are served by mmap, so both are added.
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

TEST(GdiShapes, ACopyWithinOneBitmapReadsBeforeItWritesAndKeepsNoLargeScratch) {
  constexpr LONG kSide = 1500;  // its scratch: over 17 MiB
  ShapeCanvas canvas(kSide, kSide);
  const RECT corner{0, 0, 1, 1};
  const HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(canvas.DC(), &corner, red);
  DeleteObject(red);
  // The canvas is made before this reading, so only growth across the BitBlt is measured. The
  // limit is 4 << 20 = 4,194,304 bytes.
  const std::size_t before = ShapesHeapBytesInUse();
  // Source and destination overlap, shifted one pixel right and down. A copy that wrote before
  // reading would carry the red from (0,0) down the diagonal to (2,2) and beyond.
  ASSERT_TRUE(BitBlt(canvas.DC(), 1, 1, kSide - 1, kSide - 1, canvas.DC(), 0, 0, SRCCOPY));
  const std::size_t after = ShapesHeapBytesInUse();
  EXPECT_EQ(canvas.At(1, 1), kRedPixel);
  EXPECT_EQ(canvas.At(2, 2), 0xFFFFFFu) << "the source is read before the copy overwrites it";
  EXPECT_EQ(canvas.At(0, 0), kRedPixel);
  EXPECT_LT(after, before + (std::size_t{4} << 20)) << "the copy's scratch is given back";
}

TEST(GdiShapes, CompatibleBitmapsTakeWrittenRows) {
  ShapeCanvas canvas(2, 2);
  const HBITMAP bitmap = CreateCompatibleBitmap(canvas.DC(), 2, 2);
  ASSERT_NE(bitmap, nullptr);
  BITMAP description{};
  ASSERT_NE(GetObjectW(bitmap, sizeof description, &description), 0);
  EXPECT_EQ(description.bmBitsPixel, 24);
  BITMAPINFO info{};
  // A negative height makes the rows top-down. Two pixels take 6 bytes, padded to 8: (48 + 31) /
  // 32 * 4.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // Top-down: the first row is the top one; rows padded to 8 bytes.
  const std::vector<BYTE> rows = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  ASSERT_EQ(SetDIBits(canvas.DC(), bitmap, 0, 2, rows.data(), &info, DIB_RGB_COLORS), 2);
  // The buffer is prefilled with 0xEE, so any byte GetDIBits leaves unwritten would not match,
  // padding included.
  std::vector<BYTE> back(16, 0xEE);
  ASSERT_EQ(GetDIBits(canvas.DC(), bitmap, 0, 2, back.data(), &info, DIB_RGB_COLORS), 2);
  EXPECT_EQ(back, rows);
  // A header three pixels wide would need 12-byte rows (9 bytes padded), 24 bytes in all, over the
  // same 16-byte buffer. No rows are expected to be written.
  info.bmiHeader.biWidth = 3;
  EXPECT_EQ(SetDIBits(canvas.DC(), bitmap, 0, 2, rows.data(), &info, DIB_RGB_COLORS), 0);
  // A zero width gives no bitmap.
  EXPECT_EQ(CreateCompatibleBitmap(canvas.DC(), 0, 2), nullptr);
  EXPECT_TRUE(GdiFlush());
  // The bitmap was never selected into a DC, so it is deleted directly.
  DeleteObject(bitmap);
}

}  // namespace
