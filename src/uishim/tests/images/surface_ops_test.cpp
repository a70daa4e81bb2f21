/*
 * Tests the pixel operations on device-independent surfaces and the temporary image files they are
 * saved to. OpsSurface wraps a CDibSurface for the GDI tests: it paints single pixels with solid
 * brushes and reads them back top row first. RowsFixture builds raw 24-bit PixelRows buffers, so
 * SoftenInto and HalveInto can be checked byte by byte without a device context.
 * SoftenedByDefinition recomputes the softening filter from its definition, with mirrored borders,
 * as the reference. SurfaceFiles reads saved files back through plat::HostPathOf to check headers,
 * row padding, name reservation and CTempImage's handling of the files it holds.
 */
#include "uishim/images/surface_ops.h"

#include "shared/image/temp_image.h"
#include "uishim/images/temp_folder.h"

#include "chart_fixture.h"

#include <ptxtest/machine_test.h>
#include <win32/files/path.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using uishim::PixelRows;

// A surface of the size whose pixels (y from the top) are written and read as COLORREFs.
class OpsSurface {
 public:
  // Create's result is kept so that each test can assert on it before touching the surface; the
  // rectangle starts at the origin, so its corner gives the size.
  OpsSurface(LONG width, LONG height) { created_ = surface_.Create(RECT{0, 0, width, height}); }
  CDibSurface& Get() { return surface_; }
  bool Created() const { return created_; }
  // A one-pixel FillRect with a fresh brush, deleted right after use; each call is a separate GDI
  // round trip.
  void Put(LONG x, LONG y, COLORREF colour) {
    const RECT pixel{x, y, x + 1, y + 1};
    const HBRUSH brush = CreateSolidBrush(colour);
    FillRect(surface_.DC(), &pixel, brush);
    DeleteObject(brush);
  }
  // Goes pixel by pixel through Put, which is only reasonable for the few-pixel surfaces used
  // here.
  void Fill(COLORREF colour) {
    for (LONG y = 0; y < surface_.Height(); ++y)
      for (LONG x = 0; x < surface_.Width(); ++x) Put(x, y, colour);
  }
  // The bitmap's pixels as COLORREFs, rows from the top.
  std::vector<COLORREF> Pixels() const { return chart_test::SurfacePixels(surface_); }

 private:
  CDibSurface surface_;
  bool created_ = false;
};

// Rows of 24-bit pixels given channel by channel (blue, green, red), row after row.
struct RowsFixture {
  // rows.bits points into this vector, so the view is only valid for this object; an implicit copy
  // would still point at the original's buffer.
  std::vector<BYTE> bytes;
  PixelRows rows;
  RowsFixture(LONG width, LONG height, const std::vector<int>& channels) {
    // Each row is padded to a multiple of 4 bytes: width 3 gives (72 + 31) / 32 × 4 = 12 bytes,
    // and width 7 gives 24 bytes for 21 bytes of pixels.
    rows = PixelRows{width, height, (24 * width + 31) / 32 * 4, nullptr};
    // The whole buffer, padding included, starts as 0xEE; only the data bytes are overwritten
    // below, so the padding keeps that value.
    bytes.assign(static_cast<std::size_t>(rows.stride * height), 0xEE);
    for (LONG y = 0; y < height; ++y)
      for (LONG x = 0; x < width * 3; ++x)
        bytes[static_cast<std::size_t>(y * rows.stride + x)] = static_cast<BYTE>(channels[static_cast<std::size_t>(y * width * 3 + x)]);
    // The pointer is taken only after assign, which may have reallocated the vector.
    rows.bits = bytes.data();
  }
  // Reads back only the data bytes, in the same packed order the constructor takes, so padding
  // never takes part in a comparison.
  std::vector<int> Channels() const {
    std::vector<int> channels;
    for (LONG y = 0; y < rows.height; ++y)
      for (LONG x = 0; x < rows.width * 3; ++x) channels.push_back(bytes[static_cast<std::size_t>(y * rows.stride + x)]);
    return channels;
  }
};

TEST(SurfacePixels, SofteningMirrorsNeighboursAcrossTheBorder) {
  // Pixel (x, y): blue 40x + 70y, green 200 - 30x - 50y, red 60xy + 10 (mod 256).
  std::vector<int> channels;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      channels.push_back((x * 40 + y * 70) % 256);
      // In C++, % keeps the sign of a negative operand, so adding 256 and taking % again keeps the
      // value within 0 .. 255.
      channels.push_back(((200 - x * 30 - y * 50) % 256 + 256) % 256);
      channels.push_back((x * y * 60 + 10) % 256);
    }
  const RowsFixture source(4, 3, channels);
  // 4 × 3 pixels × 3 channels = 36 zeros; SoftenInto writes into this separate buffer and leaves
  // the source alone.
  RowsFixture target(4, 3, std::vector<int>(36, 0));
  uishim::SoftenInto(source.rows, target.rows, 0.5);
  // Worked out by hand from the filter: corners take their one diagonal four times and
  // each edge neighbour twice; border pixels their inner neighbours twice.
  const std::vector<int> expected = {38,  171, 22,  64,  152, 31, 104, 122, 52,  130, 102, 61,
                                     84,  139, 31,  110, 119, 70, 136, 90,  116, 157, 70,  150,
                                     129, 107, 40,  155, 87,  108, 176, 57, 188, 93,  38,  148};
  // Pixel (0, 0) blue at strength 0.5: the centre is 0, its mirrored edge neighbours give 40 + 40
  // + 70 + 70 = 220 and its four diagonals 4 × 110 = 440, so 220 × 0.073 + 440 × 0.052 = 38.94,
  // truncated to 38.
  EXPECT_EQ(target.Channels(), expected);

  OpsSurface surface(4, 3);
  ASSERT_TRUE(surface.Created());
  surface.Put(1, 1, RGB(200, 10, 10));
  const auto before = surface.Pixels();
  // These two strengths lie outside 0 .. 1; Soften refuses them and leaves every pixel as it was.
  for (const double strength : {1.5, -0.1}) {
    EXPECT_FALSE(uishim::Soften(surface.Get(), strength)) << strength;
    EXPECT_EQ(surface.Pixels(), before) << strength;
  }
  ASSERT_TRUE(uishim::Soften(surface.Get(), 1.0));
  EXPECT_EQ(surface.Pixels()[1 * 4 + 1], RGB(0, 0, 0)) << "full strength: the centre counts nothing";
  // Pixel (1, 0) sees (1, 1) as its lower neighbour and again as its mirrored upper one: 2 × 0.146
  // × 200 = 58.4 gives red 58, and 2 × 0.146 × 10 = 2.92 gives 2 for green and blue.
  EXPECT_EQ(surface.Pixels()[0 * 4 + 1], RGB(58, 2, 2)) << "the pixel below counts twice: 2 x 0.146 x 200";
}

// The filter one channel at a time, straight from its definition (mirrored neighbours).
std::vector<int> SoftenedByDefinition(LONG width, LONG height, const std::vector<int>& channels, double s) {
  // Only one step past the border is mirrored: -1 maps to 1 and size maps to size - 2. For a size
  // of 1 both map to 0, the pixel itself; for a size of 2, -1 maps to 1 and 2 maps to 0.
  const auto at = [&](LONG x, LONG y, LONG c) {
    const auto mirror = [](LONG v, LONG size) { return v < 0 ? std::min<LONG>(1, size - 1) : v >= size ? std::max<LONG>(size - 2, 0) : v; };
    return channels[static_cast<std::size_t>((mirror(y, height) * width + mirror(x, width)) * 3 + c)];
  };
  std::vector<int> out;
  for (LONG y = 0; y < height; ++y)
    for (LONG x = 0; x < width; ++x)
      for (LONG c = 0; c < 3; ++c) {
        const int edges = at(x - 1, y, c) + at(x + 1, y, c) + at(x, y - 1, c) + at(x, y + 1, c);
        const int diagonals = at(x - 1, y - 1, c) + at(x + 1, y - 1, c) + at(x - 1, y + 1, c) + at(x + 1, y + 1, c);
        // The edge and diagonal weights sum to 4 × 0.146 + 4 × 0.104 = 1, so with the centre's 1 -
        // s the total weight is 1 at any strength. The result is truncated, not rounded, just as
        // the code under test must do.
        out.push_back(static_cast<int>(at(x, y, c) * (1 - s) + edges * (0.146 * s) + diagonals * (0.104 * s)));
      }
  return out;
}

TEST(SurfacePixels, SofteningPlainAreasAndThinSurfacesFollowsTheFilter) {
  // Plain white with a grey band and one dark dot, and surfaces one pixel wide or high.
  struct Case {
    LONG width, height;
  };
  // Widths and heights of 1 and 2 exercise every branch of the mirror; only the 9 × 6 case is
  // large enough to hold the dot at (3, 2) and the band at row 4.
  for (const Case size : {Case{9, 6}, Case{1, 4}, Case{5, 1}, Case{1, 1}, Case{2, 2}}) {
    std::vector<int> channels;
    for (LONG y = 0; y < size.height; ++y)
      for (LONG x = 0; x < size.width; ++x)
        for (int c = 0; c < 3; ++c) channels.push_back(x == 3 && y == 2 ? 20 + c : y == 4 ? 128 : 255);
    const RowsFixture source(size.width, size.height, channels);
    for (const double strength : {0.6, 0.25, 1.0}) {
      RowsFixture target(size.width, size.height, std::vector<int>(channels.size(), 0));
      uishim::SoftenInto(source.rows, target.rows, strength);
      // The match must be exact, truncation included, for every size and strength.
      EXPECT_EQ(target.Channels(), SoftenedByDefinition(size.width, size.height, channels, strength))
          << size.width << "x" << size.height << " at " << strength;
    }
  }
}

// The target is 7 / 2 by 5 / 2 = 3 × 2; any remainder column or row has no partner and is dropped.
TEST(SurfacePixels, HalvingAveragesTwoByTwoBlocksAndDropsTheOddRowAndColumn) {
  std::vector<int> channels;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      channels.push_back((x * 37 + y * 11) % 256);
      channels.push_back((x * 5 + y * 50) % 256);
      channels.push_back((255 - x * 20 - y * 9) % 256);
    }
  const RowsFixture source(7, 5, channels);
  RowsFixture target(3, 2, std::vector<int>(18, 0));
  uishim::HalveInto(source.rows, target.rows);
  // Blocks pair buffer rows 0-1 and 2-3, and buffer row 4 is dropped. The first block's blue is (0
  // + 37 + 11 + 48) / 4 = 24, its green 110 / 4 truncates to 27 and its red 962 / 4 to 240.
  EXPECT_EQ(target.Channels(),
            (std::vector<int>{24, 27, 240, 98, 37, 200, 172, 47, 160, 46, 127, 222, 120, 137, 182, 194, 147, 142}));

  OpsSurface surface(7, 5);
  surface.Fill(RGB(0, 0, 0));
  surface.Put(0, 4, RGB(255, 255, 255));  // bottom left, one of a block of four
  surface.Put(6, 4, RGB(255, 0, 0));      // the odd column
  surface.Put(0, 0, RGB(0, 255, 0));      // the odd (top) row
  ASSERT_TRUE(uishim::HalveSize(surface.Get()));
  EXPECT_EQ(surface.Get().Width(), 3);
  EXPECT_EQ(surface.Get().Height(), 2);
  // The white pixel is averaged with three black ones, and 255 / 4 truncates to 63; the red pixel
  // in column 6 and the green pixel in the top row are both dropped. So the dropped row on a
  // surface is its top row, the last one in the buffer order above.
  EXPECT_EQ(surface.Pixels(), (std::vector<COLORREF>{0, 0, 0, RGB(63, 63, 63), 0, 0}));
}

TEST(SurfacePixels, ColumnsAreFilledBetweenBlackEdges) {
  constexpr COLORREF kBack = RGB(245, 245, 245);
  constexpr COLORREF kSide = RGB(1, 2, 3);
  constexpr COLORREF kBlack = 0;
  constexpr COLORREF kOther = RGB(9, 9, 9);
  struct Case {
    const char* name;
    std::vector<COLORREF> column;  // rows 0 .. 5 from the top
    // The walk runs from row `from` toward row `to`, in either direction, and both ends are
    // included.
    int from, to;
    bool result;
    std::vector<COLORREF> after;
  };
  const std::vector<COLORREF> noBlack = {kBack, kBack, kOther, kBack, kBack, kBack};
  // The walk skips pixels until its first black one; after that it recolours back-colour pixels to
  // the side colour, keeps any other colour and stops at the next black. Out-of-range rows make it
  // return false with nothing changed.
  const Case cases[] = {
      {"no black: nothing changes", noBlack, 5, 0, true, noBlack},
      {"black at the start: everything of the match colour up to the end",
       {kBack, kOther, kBack, kBack, kBack, kBlack}, 5, 0, true, {kSide, kOther, kSide, kSide, kSide, kBlack}},
      {"skipped until the first black, stopped at the black after a change",
       {kBack, kBlack, kBack, kBlack, kBack, kBack}, 5, 0, true, {kBack, kBlack, kSide, kBlack, kBack, kBack}},
      {"walking down as well", {kBlack, kBack, kBack, kBlack, kBack, kBack}, 0, 5, true,
       {kBlack, kSide, kSide, kBlack, kBack, kBack}},
      {"the end row ends the walk", {kBack, kBack, kBack, kBack, kBack, kBlack}, 5, 3, true,
       {kBack, kBack, kBack, kSide, kSide, kBlack}},
      {"rows out of range", noBlack, 6, 0, false, noBlack},
      {"negative row", noBlack, 5, -1, false, noBlack},
  };
  for (const Case& c : cases) {
    OpsSurface surface(1, 6);
    for (int y = 0; y < 6; ++y) surface.Put(0, y, c.column[static_cast<std::size_t>(y)]);
    EXPECT_EQ(uishim::FillColumnBetweenEdges(surface.Get(), 0, c.from, c.to, kBack, kSide), c.result) << c.name;
    EXPECT_EQ(surface.Pixels(), c.after) << c.name;
  }
  OpsSurface surface(1, 6);
  // The surface is one pixel wide, so column 1 is out of range.
  EXPECT_FALSE(uishim::FillColumnBetweenEdges(surface.Get(), 1, 0, 5, kBack, kSide)) << "column out of range";
}

TEST(SurfacePixels, MirroringSwapsColumns) {
  OpsSurface surface(3, 2);
  surface.Fill(RGB(255, 255, 255));
  surface.Put(0, 0, RGB(1, 0, 0));
  surface.Put(1, 1, RGB(2, 0, 0));
  ASSERT_TRUE(uishim::MirrorHorizontally(surface.Get()));
  const COLORREF w = RGB(255, 255, 255);
  // Column 0 and column 2 swap, and the middle column stays where it is.
  EXPECT_EQ(surface.Pixels(), (std::vector<COLORREF>{w, w, RGB(1, 0, 0), w, RGB(2, 0, 0), w}));
}

class SurfaceFiles : public ptxtest::MachineTest {
 protected:
  // The whole file as a string, read in binary mode; a file that can't be opened gives an empty
  // string.
  static std::string Bytes(const std::u16string& path) {
    std::ifstream in(plat::HostPathOf(path).value(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(SurfaceFiles, ASmallSurfaceIsSavedWithPaddedRowsAndAFailedSaveLeavesNoFile) {
  OpsSurface surface(3, 2);
  surface.Fill(RGB(255, 255, 255));
  surface.Put(0, 1, RGB(0x11, 0x22, 0x33));  // bottom left: the first pixel in the file
  const std::u16string path = uishim::MakeTempImagePath(u"surface", u"small");
  ASSERT_TRUE(surface.Get().Save(path.c_str()));
  const std::string bytes = Bytes(path);
  // Byte 2 is the low byte of the little-endian file size, 78.
  ASSERT_EQ(bytes.size(), 54u + 2 * 12) << "14 + 40 bytes of header, two rows of 9 bytes padded to 12";
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  EXPECT_EQ(static_cast<BYTE>(bytes[2]), 78);
  EXPECT_EQ(static_cast<BYTE>(bytes[10]), 54) << "the pixels' offset";
  // Pixels are stored blue, green, red, and the file's first row is the surface's bottom row, so
  // RGB(0x11, 0x22, 0x33) starts the data as 0x33 0x22 0x11.
  EXPECT_EQ(bytes.substr(54, 12), std::string("\x33\x22\x11\xFF\xFF\xFF\xFF\xFF\xFF\0\0\0", 12));
  EXPECT_EQ(bytes.substr(66, 12), std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\0\0\0", 12));

  const std::u16string missing = uishim::GetTempImageFolder() + u"\\no such folder\\x.bmp";
  EXPECT_FALSE(surface.Get().Save(missing.c_str()));
  // A failed save leaves no file behind at the target path.
  EXPECT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(SurfaceFiles, TemporaryPathsAndUrls) {
  const std::u16string folder = u"C:\\ProgramData\\Halvex\\PTX\\Temp";
  EXPECT_EQ(uishim::MakeTempImagePath(u"trappico", u"Ab-1_z"), folder + u"\\trappico_Ab-1_z.bmp");
  // A name built from a key is the same on every call; it isn't numbered like names built without
  // a key.
  EXPECT_EQ(uishim::MakeTempImagePath(u"trappico", u"Ab-1_z"), folder + u"\\trappico_Ab-1_z.bmp") << "the same name";
  // Keys that could climb out of the folder, contain separators or dots, or are empty make the
  // path fall back to the numbered form with no key.
  for (const char16_t* key : {u"..\\..\\x", u"a/b", u"a.b", u""}) {
    const std::u16string path = uishim::MakeTempImagePath(u"k", key);
    EXPECT_EQ(path.rfind(folder + u"\\k_", 0), 0u) << "a bad key counts as none";
    EXPECT_EQ(path.find(u".."), std::u16string::npos);
  }
  const std::u16string first = uishim::MakeTempImagePath(nullptr, nullptr);
  EXPECT_EQ(first.rfind(folder + u"\\_", 0), 0u) << "a null prefix counts as empty";
  std::ofstream(plat::HostPathOf(first).value()) << "taken";
  // Numbers whose file already exists are passed over.
  EXPECT_NE(uishim::MakeTempImagePath(nullptr, nullptr), first) << "a taken number is skipped";

  // Backslashes become slashes and spaces are left as they are; an empty path gives an empty URL.
  EXPECT_EQ(uishim::PathToFileUrl(u"C:\\ProgramData\\x y.bmp"), u"file:///C:/ProgramData/x y.bmp");
  EXPECT_EQ(uishim::PathToFileUrl(u""), u"");
}

TEST_F(SurfaceFiles, NumberedNamesAreReservedSoNoTwoCallersShareOne) {
  const std::u16string first = uishim::MakeTempImagePath(u"two", nullptr);
  EXPECT_NE(uishim::MakeTempImagePath(u"two", nullptr), first) << "two calls in a row, nothing written between";
  // Reserving a name creates its file, which is why two calls in a row differ.
  EXPECT_NE(GetFileAttributesW(first.c_str()), INVALID_FILE_ATTRIBUTES) << "the name's file is made";
  uishim::ReleaseTempImagePath(first);
  EXPECT_EQ(GetFileAttributesW(first.c_str()), INVALID_FILE_ATTRIBUTES) << "given back";

  // Threads asking at once (all starting from the same number) get different names.
  constexpr int kThreads = 6;
  constexpr int kEach = 20;
  // One vector per thread, so each thread writes only to its own list and the threads share no
  // container.
  std::vector<std::u16string> names[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&names, t] {
      for (int i = 0; i < kEach; ++i) names[t].push_back(uishim::MakeTempImagePath(u"race", nullptr));
    });
  for (auto& thread : threads) thread.join();
  std::set<std::u16string> distinct;
  for (const auto& list : names) distinct.insert(list.begin(), list.end());
  // 6 × 20 = 120 calls must yield 120 distinct, non-empty names.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(distinct.count(u""), 0u);
}

TEST_F(SurfaceFiles, ATempImageTakesOnlyAPathWhereAFileIs) {
  const std::u16string first = uishim::MakeTempImagePath(u"t", u"one");
  const std::u16string second = uishim::MakeTempImagePath(u"t", u"two");
  std::ofstream(plat::HostPathOf(first).value()) << "1";
  std::ofstream(plat::HostPathOf(second).value()) << "2";
  CTempImage image(u"t", TRUE);
  EXPECT_EQ(image.SetPath(nullptr), E_FAIL);
  ASSERT_EQ(image.SetPath(first.c_str()), S_OK);
  EXPECT_EQ(image.GetPath(), first);
  std::u16string upper = first;
  // Only ASCII letters are raised, which is enough for these paths.
  for (auto& c : upper) c = static_cast<char16_t>(c >= u'a' && c <= u'z' ? c - 32 : c);
  ASSERT_EQ(image.SetPath(upper.c_str()), S_OK);
  // Paths are compared without regard to case, so taking the same file under another spelling
  // keeps it.
  EXPECT_NE(GetFileAttributesW(first.c_str()), INVALID_FILE_ATTRIBUTES) << "the same file, another case: kept";
  ASSERT_EQ(image.SetPath(second.c_str()), S_OK);
  EXPECT_EQ(GetFileAttributesW(first.c_str()), INVALID_FILE_ATTRIBUTES) << "the file replaced is deleted";
  // A path with no file still returns S_OK, but the image then holds nothing and the file it held
  // before is deleted.
  ASSERT_EQ(image.SetPath((second + u".gone").c_str()), S_OK);
  EXPECT_EQ(image.GetPath(), u"") << "no file there: nothing held";
  EXPECT_EQ(GetFileAttributesW(second.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
