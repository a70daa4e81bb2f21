/*
 * Checks how icons and bitmaps in module resources are decoded into 32-bit pixel images, read back
 * through plat::images::ImageOf, and how long each handle lives. Each test loads through
 * LoadImageW, LoadIconW or LoadBitmapW and compares every pixel with a formula or a table. It then
 * destroys the handle and checks that ImageOf no longer finds it, unless the icon is shared. The
 * Images fixture loads the probe library once per test. DataFile writes a resource file from given
 * entries, so damaged or unusual resources can be built in place.
 */
#include "modules/module_fixture.h"

#include <win32/base/bytes.h>
#include <win32/modules/images.h>
#include <win32/modules/resources.h>
#include <windows.h>

#include "data/probe_resources.h"

#include <algorithm>
#include <vector>

namespace {

using ptxtest::UniqueLibrary;
using Pixels = std::vector<std::uint32_t>;

class Images : public moduletest::ModuleTest {
 protected:
  // The member initialiser runs after the machine base class is built, so the machine exists
  // before the probe is installed; a failed load leaves a null handle, which each test asserts
  // against.
  Images() : probe_(LoadLibraryW(InstallProbe().c_str())) {}
  HMODULE probe() const { return probe_.get(); }

  // A data file whose resources are `resources`, loaded for them.
  UniqueLibrary DataFile(std::vector<plat::resources::Resource> resources) {
    Put(u"C:\\Work\\Images.bin", "images");
    EXPECT_TRUE(plat::resources::UpdateResources(Host(u"C:\\Work\\Images.bin"), std::move(resources)));
    // LOAD_LIBRARY_AS_DATAFILE maps the file only for its resources, so a file with no code in it
    // can be loaded.
    return UniqueLibrary(LoadLibraryExW(u"C:\\Work\\Images.bin", nullptr, LOAD_LIBRARY_AS_DATAFILE));
  }

 private:
  UniqueLibrary probe_;
};

// Pixels are stored row by row, top row first, and y is widened to size_t before the multiply.
// Example: in a 32-wide image, (5, 3) is element 3 * 32 + 5 = 101.
std::uint32_t At(const plat::images::Image& image, LONG x, LONG y) {
  return image.pixels[static_cast<std::size_t>(y) * image.width + x];
}

// The probe icon's images: 16x16 at 32 bits with alpha of its own, 32x32 at 4 bits whose
// four left columns the mask makes transparent.
std::uint32_t SmallIconPixel(LONG x, LONG y) {
  // The left half is opaque and the right half has alpha 0x40; red is fixed at 0x80, green rises
  // 16 per row and blue 16 per column. Example (3, 2): 0xFF000000 | 0x800000 | 0x2000 | 0x30 =
  // 0xFF802030.
  return (x < 8 ? 0xFF000000u : 0x40000000u) | 0x800000u | static_cast<std::uint32_t>(y * 16) << 8 |
         static_cast<std::uint32_t>(x * 16);
}
std::uint32_t LargeIconPixel(LONG x, LONG y) {
  // The index runs along diagonals modulo 16, with red falling and blue rising as it grows; the
  // four left columns get alpha 0. Example (5, 3): index 8, giving 0xFF000000 | 0x7F0000 | 0x80 =
  // 0xFF7F0080.
  const std::uint32_t index = static_cast<std::uint32_t>(x + y) % 16;
  return (x < 4 ? 0u : 0xFF000000u) | (255 - index * 16) << 16 | index * 16;
}

TEST_F(Images, IconIsTheNearestImageDecodedWithItsTransparency) {
  ASSERT_NE(probe(), nullptr);
  const struct {
    int width, height;
    UINT flags;
    LONG expectedSide;
    std::uint32_t (*source)(LONG, LONG);
    LONG sourceSide;
  } cases[] = {
      {16, 16, 0, 16, SmallIconPixel, 16},
      {0, 0, 0, 32, LargeIconPixel, 32},  // chosen for the default size, kept at its own
      {0, 0, LR_DEFAULTSIZE, 32, LargeIconPixel, 32},
      {24, 24, 0, 24, SmallIconPixel, 16},  // as near as 32 and deeper: scaled up
      {30, 30, 0, 30, LargeIconPixel, 32},  // scaled down
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " flags " << c.flags);
    auto icon = static_cast<HICON>(LoadImageW(probe(), u"ProbeIcon", IMAGE_ICON, c.width, c.height, c.flags));
    ASSERT_NE(icon, nullptr) << GetLastError();
    const auto image = plat::images::ImageOf(icon);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, c.expectedSide);
    ASSERT_EQ(image->height, c.expectedSide);
    // Each output pixel must equal the source pixel at its coordinates scaled by sourceSide /
    // expectedSide, with integer division. For 24 from 16, x 23 maps to 23 * 16 / 24 = 15; for 30
    // from 32, x 29 maps to 928 / 30 = 30. For the 24 request the 16 and 32 images are equally
    // near, 8 each, and the 32-bit 16 image is the deeper one, so it is the one scaled up.
    for (LONG y = 0; y < image->height; ++y)
      for (LONG x = 0; x < image->width; ++x)
        ASSERT_EQ(At(*image, x, y), c.source(x * c.sourceSide / c.expectedSide, y * c.sourceSide / c.expectedSide))
            << x << "," << y;
    // The first destroy succeeds; a second must fail with ERROR_INVALID_CURSOR_HANDLE, and the
    // decoded image goes with the handle.
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(DestroyIcon(icon));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_CURSOR_HANDLE));
    EXPECT_EQ(plat::images::ImageOf(icon), nullptr);
  }
}

TEST_F(Images, SharedIconsAreOneHandleThatStays) {
  ASSERT_NE(probe(), nullptr);
  HICON shared = LoadIconW(probe(), u"PROBEICON");
  ASSERT_NE(shared, nullptr);
  // Resource names compare without regard to case, and a shared icon is one handle for every
  // request, sized to PTX_DEFAULT_ICON_SIZE.
  EXPECT_EQ(LoadIconW(probe(), u"probeicon"), shared);
  EXPECT_EQ(plat::images::ImageOf(shared)->width, PTX_DEFAULT_ICON_SIZE);
  // DestroyIcon reports success on a shared icon yet leaves it in place, so later LoadIconW calls
  // still get a live handle.
  EXPECT_TRUE(DestroyIcon(shared));
  EXPECT_NE(plat::images::ImageOf(shared), nullptr) << "a shared icon stays";
  // LoadImageW without LR_SHARED makes an icon of its own, a distinct handle.
  auto own = static_cast<HICON>(LoadImageW(probe(), u"PROBEICON", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  EXPECT_NE(own, shared);
  EXPECT_TRUE(DestroyIcon(own));
}

TEST_F(Images, TheSystemsApplicationIconIsAWindowDrawnAtTheSizeAskedFor) {
  // With a null module the application icon is a drawn picture; the probed pixels sample the
  // margin, the title bar, the body and the frame.
  HICON shared = LoadIconW(nullptr, IDI_APPLICATION);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(LoadIconW(nullptr, IDI_APPLICATION), shared);
  const auto image = plat::images::ImageOf(shared);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->width, PTX_DEFAULT_ICON_SIZE);
  ASSERT_EQ(image->height, PTX_DEFAULT_ICON_SIZE);
  const auto at = [&](LONG x, LONG y) { return image->pixels[static_cast<std::size_t>(y) * image->width + x]; };
  EXPECT_EQ(at(0, 0) >> 24, 0u) << "transparent around the window";
  EXPECT_EQ(at(16, 6), 0xFF1E5AA8u) << "title bar";
  EXPECT_EQ(at(16, 20), 0xFFFFFFFFu) << "body";
  EXPECT_EQ(at(2, 20), 0xFF404040u) << "frame";
  EXPECT_TRUE(DestroyIcon(shared));
  EXPECT_NE(plat::images::ImageOf(shared), nullptr) << "a shared icon stays";

  // Asking for a size through LoadImageW gives a separate icon drawn at 16, which DestroyIcon does
  // remove.
  HICON small = static_cast<HICON>(LoadImageW(nullptr, IDI_APPLICATION, IMAGE_ICON, 16, 16, 0));
  ASSERT_NE(small, nullptr);
  EXPECT_NE(small, shared);
  EXPECT_EQ(plat::images::ImageOf(small)->width, 16);
  EXPECT_TRUE(DestroyIcon(small));
  EXPECT_EQ(plat::images::ImageOf(small), nullptr) << "an icon of its own goes";
}

TEST_F(Images, BitmapIsReadTopDownAndDescribedAsThirtyTwoBits) {
  ASSERT_NE(probe(), nullptr);
  HBITMAP bitmap = LoadBitmapW(probe(), MAKEINTRESOURCEW(IDB_PROBE));
  ASSERT_NE(bitmap, nullptr) << GetLastError();
  const Pixels expected = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF302010};
  EXPECT_EQ(plat::images::ImageOf(bitmap)->pixels, expected);

  BITMAP description{};
  // A null buffer asks only for the description's size; a 4-byte buffer is too small and yields 0.
  EXPECT_EQ(GetObjectW(bitmap, 0, nullptr), static_cast<int>(sizeof description));
  EXPECT_EQ(GetObjectW(bitmap, 4, &description), 0) << "too small a buffer";
  ASSERT_EQ(GetObjectW(bitmap, sizeof description, &description), static_cast<int>(sizeof description));
  EXPECT_EQ(description.bmWidth, 3);
  EXPECT_EQ(description.bmHeight, 2);
  // Described at 32 bits per pixel, a 3-pixel row is 3 * 4 = 12 bytes.
  EXPECT_EQ(description.bmWidthBytes, 12);
  EXPECT_EQ(description.bmBitsPixel, 32);
  EXPECT_EQ(description.bmPlanes, 1);

  // Stretching 3 columns to 6 at the same height repeats each column twice.
  auto stretched = static_cast<HBITMAP>(LoadImageW(probe(), MAKEINTRESOURCEW(IDB_PROBE), IMAGE_BITMAP, 6, 2, 0));
  ASSERT_NE(stretched, nullptr);
  const Pixels wide = {0xFFFF0000, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00, 0xFF0000FF, 0xFF0000FF,
                       0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFF302010, 0xFF302010};
  EXPECT_EQ(plat::images::ImageOf(stretched)->pixels, wide);

  HICON icon = LoadIconW(probe(), u"PROBEICON");
  // An icon handle is refused by DeleteObject and GetObjectW; a bitmap deletes once, and after
  // that GetObjectW finds nothing.
  EXPECT_FALSE(DeleteObject(icon)) << "an icon is no drawing object";
  EXPECT_EQ(GetObjectW(icon, sizeof description, &description), 0);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteObject(stretched));
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_EQ(GetObjectW(bitmap, sizeof description, &description), 0);
}

// A bitmap resource: header, colour table and rows as given.
std::vector<BYTE> Dib(LONG width, LONG height, WORD bits, std::vector<std::uint32_t> palette, std::vector<BYTE> rows) {
  // Writes a 40-byte BITMAPINFOHEADER with one plane and compression, image size and resolutions
  // zeroed, then the colour table, then the rows unchanged; a negative height marks top-down rows.
  plat::ByteWriter out;
  out.U32(40);
  out.U32(static_cast<std::uint32_t>(width));
  out.U32(static_cast<std::uint32_t>(height));
  out.U16(1);
  out.U16(bits);
  for (int i = 0; i < 4; ++i) out.U32(0);  // compression, size, resolution
  out.U32(static_cast<std::uint32_t>(palette.size()));
  out.U32(0);
  for (const auto colour : palette) out.U32(colour);
  out.Bytes(rows);
  return out.Take();
}

TEST_F(Images, BitmapDepthsAndDamage) {
  const std::vector<std::uint32_t> twoColours = {0x000000FF, 0x00FF0000};
  // Rows are padded to 4 bytes and stored bottom-up, so in the 1-bit case the second stored row,
  // bits 010, becomes the top row: 0xFF0000FF, 0xFFFF0000, 0xFF0000FF. Index 5 is past a 2-entry
  // table and gives opaque black. Four 24-bit rows of 4 pixels need 4 * 12 = 48 bytes, so 3 bytes
  // are refused.
  const struct {
    const char* what;
    std::vector<BYTE> dib;
    Pixels expected;  // empty: refused as damaged
  } cases[] = {
      {"1 bit, bottom-up",
       Dib(3, 2, 1, twoColours, {0b10100000, 0, 0, 0, 0b01000000, 0, 0, 0}),
       {0xFF0000FF, 0xFFFF0000, 0xFF0000FF, 0xFFFF0000, 0xFF0000FF, 0xFFFF0000}},
      {"8 bits, index past the table", Dib(2, 1, 8, twoColours, {1, 5, 0, 0}), {0xFFFF0000, 0xFF000000}},
      {"32 bits keep their fourth byte, top-down",
       Dib(1, -2, 32, {}, {1, 2, 3, 4, 5, 6, 7, 8}),
       {0x04030201, 0x08070605}},
      {"rows missing", Dib(4, 4, 24, {}, {1, 2, 3}), {}},
      {"compressed",
       [&] {
         auto dib = Dib(1, 1, 8, twoColours, {0, 0, 0, 0});
         // Byte 16 is the low byte of the compression field, at 4 + 4 + 4 + 2 + 2 bytes in.
         dib[16] = 1;  // BI_RLE8
         return dib;
       }(),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Type 2 is RT_BITMAP. `data` lives for one iteration, so its library is freed before the next
    // case rewrites the file.
    const auto data = DataFile({{2, 1, 0x0409, c.dib}});
    ASSERT_TRUE(data);
    HBITMAP bitmap = LoadBitmapW(data.get(), MAKEINTRESOURCEW(1));
    if (c.expected.empty()) {
      EXPECT_EQ(bitmap, nullptr);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
      continue;
    }
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(plat::images::ImageOf(bitmap)->pixels, c.expected);
    DeleteObject(bitmap);
  }
}

// An icon whose header says 16384 x 4096 (1 bit, 16 MiB of rows) is decoded at the size
// asked for, each pixel the nearest of the icon's; at its own size it would be 64 million
// pixels, and it is refused.
TEST_F(Images, AHugeIconIsDecodedAtTheSizeAskedForAndRefusedAtItsOwn) {
  constexpr LONG kWidth = 16384;
  constexpr LONG kRows = 4096;
  // At one bit per pixel a row is 16384 / 8 = 2048 bytes, already a multiple of 4, so rows need no
  // padding.
  constexpr std::size_t kStride = kWidth / 8;
  const std::vector<std::uint32_t> palette = {0x00FF0000, 0x000000FF};  // red left, blue right
  std::vector<BYTE> rows(kStride * kRows);
  for (LONG r = 0; r < kRows; ++r)
    std::fill_n(rows.begin() + static_cast<std::ptrdiff_t>(r * kStride + kStride / 2), kStride / 2, 0xFF);
  // The mask, stored bottom-up: the upper half of the icon is transparent.
  std::vector<BYTE> mask(kStride * kRows, 0);
  // Rows stored from 2048 onward are the upper half of the image, and a set mask bit makes a pixel
  // transparent.
  std::fill(mask.begin() + static_cast<std::ptrdiff_t>(kStride * kRows / 2), mask.end(), 0xFF);
  // The header height is doubled because the image holds its colour rows followed by the mask,
  // which is appended next.
  std::vector<BYTE> image = Dib(kWidth, 2 * kRows, 1, palette, rows);
  image.insert(image.end(), mask.begin(), mask.end());
  plat::ByteWriter group;
  // Directory: reserved 0, type 1, one entry. The entry has width and height bytes of 0, 2
  // colours, reserved 0, one plane, 1 bit, the image's byte size and its icon id 7.
  for (const std::uint16_t field : {0, 1, 1}) group.U16(field);
  for (const std::uint8_t field : {0, 0, 2, 0}) group.U8(field);
  group.U16(1);
  group.U16(1);
  group.U32(static_cast<std::uint32_t>(image.size()));
  group.U16(7);
  // Type 14 is RT_GROUP_ICON and type 3 is RT_ICON.
  const auto data = DataFile({{14, u"HUGE", 0x0409, group.Take()}, {3, 7, 0x0409, image}});
  ASSERT_TRUE(data);

  auto icon = static_cast<HICON>(LoadImageW(data.get(), u"HUGE", IMAGE_ICON, 32, 32, 0));
  ASSERT_NE(icon, nullptr) << GetLastError();
  const auto decoded = plat::images::ImageOf(icon);
  ASSERT_EQ(decoded->width, 32);
  ASSERT_EQ(decoded->height, 32);
  // At 32 from 16384, x 15 maps to 15 * 16384 / 32 = 7680, below the midpoint 8192, so it is red;
  // rows below 16 fall in the masked half and have alpha 0.
  for (LONG y = 0; y < 32; ++y)
    for (LONG x = 0; x < 32; ++x)
      ASSERT_EQ(At(*decoded, x, y), (y < 16 ? 0u : 0xFF000000u) | (x < 16 ? 0xFF0000u : 0x0000FFu)) << x << "," << y;
  DestroyIcon(icon);

  SetLastError(0);
  // At its own size the icon would be 16384 * 4096 = 67,108,864 pixels, and the load is refused
  // with ERROR_NOT_ENOUGH_MEMORY.
  EXPECT_EQ(LoadImageW(data.get(), u"HUGE", IMAGE_ICON, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST_F(Images, RequestsThatAreRefused) {
  ASSERT_NE(probe(), nullptr);
  const struct {
    const char* what;
    HMODULE module;
    LPCWSTR name;
    UINT type;
    UINT flags;
    DWORD error;
  } cases[] = {
      {"from a file", probe(), u"C:\\x.ico", IMAGE_ICON, LR_LOADFROMFILE, ERROR_NOT_SUPPORTED},
      {"a cursor", probe(), u"PROBEICON", IMAGE_CURSOR, 0, ERROR_NOT_SUPPORTED},
      {"an unknown type", probe(), u"PROBEICON", 7, 0, ERROR_INVALID_PARAMETER},
      {"a missing icon", probe(), u"NOICON", IMAGE_ICON, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"another predefined icon", nullptr, MAKEINTRESOURCEW(32513), IMAGE_ICON, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"a predefined bitmap", nullptr, MAKEINTRESOURCEW(32512), IMAGE_BITMAP, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"a named system icon", nullptr, u"APPLICATION", IMAGE_ICON, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the error first means the code checked comes from this call. Loading from a file
    // and loading cursors are unsupported, and 7 is no image type.
    SetLastError(0);
    EXPECT_EQ(LoadImageW(c.module, c.name, c.type, 0, 0, c.flags), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }

  // An icon image stored as PNG is not read.
  plat::ByteWriter group;
  // One entry: 16x16, 32 bits, 8 bytes, icon id 5, whose bytes are the PNG signature.
  for (const std::uint16_t field : {0, 1, 1}) group.U16(field);
  for (const std::uint8_t field : {16, 16, 0, 0}) group.U8(field);
  group.U16(1);
  group.U16(32);
  group.U32(8);
  group.U16(5);
  const auto data =
      DataFile({{14, u"PNGICON", 0x0409, group.Take()}, {3, 5, 0x0409, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}}});
  ASSERT_TRUE(data);
  EXPECT_EQ(LoadIconW(data.get(), u"PNGICON"), nullptr);
  // The PNG image is not decoded, so the load fails with ERROR_INVALID_DATA.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

}  // namespace
