/*
 * Exercises the GDI layer through its public calls: making DIB sections and reading their
 * descriptions, selecting them into memory contexts, filling rectangles, reusing pixel memory
 * after deletion, and drawing icons and reading them back. Each test builds a section with the
 * Section helper and selects it into a fresh context. It then checks the raw bytes the section
 * exposes. Finally it restores the previous bitmap before deleting the context and then the
 * section.
 */
#include <wingdi.h>

#include <win32/modules/images.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A 24-bit DIB section of `width` x `height` (bottom-up unless `height` is negative).
HBITMAP Section(LONG width, LONG height, void** bits, WORD depth = 24) {
  // The bits pointer receives the section's own pixel memory, which the tests read directly.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = depth;
  info.bmiHeader.biCompression = BI_RGB;
  // A null result means the depth or size is refused, as the 8-bit case below checks.
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

TEST(Gdi, ADibSectionIsSelectedFilledAndDescribed) {
  void* bits = nullptr;
  const HBITMAP section = Section(3, 2, &bits);
  ASSERT_NE(section, nullptr);
  ASSERT_NE(bits, nullptr);
  BITMAP description{};
  ASSERT_EQ(GetObjectW(section, sizeof description, &description), static_cast<int>(sizeof description));
  EXPECT_EQ(description.bmWidth, 3);
  EXPECT_EQ(description.bmHeight, 2);
  EXPECT_EQ(description.bmBitsPixel, 24);
  // 3 pixels at 24 bits are 9 bytes, padded to 12.
  EXPECT_EQ(description.bmWidthBytes, 12) << "rows padded to 32 bits";
  EXPECT_EQ(description.bmBits, bits);

  const HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  // The previous bitmap comes back, here the context's stock bitmap.
  const HGDIOBJ stock = SelectObject(dc, section);
  ASSERT_NE(stock, nullptr);
  ASSERT_EQ(GetObjectW(stock, sizeof description, &description), static_cast<int>(sizeof description));
  EXPECT_EQ(description.bmBitsPixel, 1) << "a fresh context holds the 1x1 monochrome bitmap";
  // The rectangle reaches past the 3-pixel width, so only columns 1 and 2 of the top row are
  // filled.
  const RECT part{1, 0, 5, 1};
  EXPECT_EQ(FillRect(dc, &part, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 1);
  // The top row is the last in memory (bottom-up); two pixels of it are white.
  const auto* bytes = static_cast<const BYTE*>(bits);
  EXPECT_EQ(std::vector<BYTE>(bytes + 12, bytes + 24), (std::vector<BYTE>{0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0}));
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 12), std::vector<BYTE>(12, 0));
  EXPECT_EQ(FillRect(dc, &part, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))), 1);
  EXPECT_EQ(FillRect(dc, &part, reinterpret_cast<HBRUSH>(section)), 0) << "a bitmap is no brush";

  // Putting the stock bitmap back returns the section, and selecting null returns null.
  EXPECT_EQ(SelectObject(dc, stock), section);
  EXPECT_EQ(SelectObject(dc, nullptr), nullptr);
  EXPECT_TRUE(DeleteDC(dc));
  // The handle is gone after the first delete, so the second fails.
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_TRUE(DeleteObject(section));
  EXPECT_EQ(GetObjectW(section, sizeof description, &description), 0);
  // Deleting a stock object reports success, but the object stays.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  EXPECT_NE(plat::images::GdiObjectOf(GetStockObject(WHITE_BRUSH)), nullptr) << "stock objects stay";
  EXPECT_EQ(Section(2, 2, &bits, 8), nullptr) << "8 bits a pixel are not drawn here";
}

// Each section has 16-byte rows (5 * 3 = 15, padded) and 4 rows, 64 bytes in all, so a freed block
// fits the next one exactly.
TEST(Gdi, ANewBitmapIsBlackWhateverTheMemoryOfAGoneOneHeld) {
  // Bitmaps of one size one after another, each filled white and deleted: the next one
  // (which may take the gone one's memory) starts black.
  for (int round = 0; round < 3; ++round) {
    void* bits = nullptr;
    const HBITMAP section = Section(5, 4, &bits);
    ASSERT_NE(section, nullptr);
    const auto* bytes = static_cast<const BYTE*>(bits);
    EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 4 * 16), std::vector<BYTE>(4 * 16, 0)) << "round " << round;
    const HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ stock = SelectObject(dc, section);
    const RECT all{0, 0, 5, 4};
    EXPECT_EQ(FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 1);
    // In the last memory row, byte 14 is the red byte of pixel 4 (4 * 3 + 2).
    EXPECT_EQ(bytes[3 * 16 + 14], 255) << "the last pixel of a row filled";
    SelectObject(dc, stock);
    DeleteDC(dc);
    DeleteObject(section);
  }
}

TEST(Gdi, IconsAreBlendedByTheirAlphaAndReadBackInEitherRowOrder) {
  // Opaque red, half-transparent blue, transparent; a row of a 3x2 icon, then green.
  plat::images::Image image{3, 2, {0xFFFF0000, 0x800000FF, 0x00123456, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00}};
  const HICON icon = plat::images::NewIcon(image);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP color{};
  ASSERT_NE(GetObjectW(info.hbmColor, sizeof color, &color), 0);
  EXPECT_EQ(color.bmWidth, 3);
  EXPECT_EQ(color.bmHeight, 2);
  // Index 2 is the fully transparent pixel.
  EXPECT_EQ(plat::images::ImageOf(info.hbmMask)->pixels[2], 0xFFFFFFFFu) << "transparent: white in the mask";
  EXPECT_EQ(plat::images::ImageOf(info.hbmMask)->pixels[0], 0xFF000000u);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);

  void* bits = nullptr;
  const HBITMAP section = Section(3, 2, &bits);
  const HDC dc = CreateCompatibleDC(nullptr);
  const HGDIOBJ previous = SelectObject(dc, section);
  const RECT all{0, 0, 3, 2};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // Zero sizes draw the icon at its own 3x2 size over the white fill.
  ASSERT_TRUE(DrawIconEx(dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  // Only DI_NORMAL is drawn, so DI_IMAGE is refused.
  EXPECT_FALSE(DrawIconEx(dc, 0, 0, icon, 0, 0, 0, nullptr, DI_IMAGE));

  BITMAPINFO request{};
  request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // With no bits, the call only fills in the header: 24 bits and 2 rows of 12 bytes.
  ASSERT_NE(GetDIBits(dc, section, 0, 2, nullptr, &request, DIB_RGB_COLORS), 0);
  EXPECT_EQ(request.bmiHeader.biBitCount, 24);
  EXPECT_EQ(request.bmiHeader.biSizeImage, 24u);
  std::vector<BYTE> bottomUp(24);
  // The result is the number of lines copied.
  ASSERT_EQ(GetDIBits(dc, section, 0, 2, bottomUp.data(), &request, DIB_RGB_COLORS), 2);
  // Blue-green-red per pixel; the green row first (the bottom one), then the drawn row:
  // red, blue half over white (127/128 rounding), white.
  const std::vector<BYTE> expected = {0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0,
                                      0, 0, 255, 255, 127, 127, 255, 255, 255, 0, 0, 0};
  EXPECT_EQ(bottomUp, expected);
  EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(bits), static_cast<BYTE*>(bits) + 24), expected);
  // A negative height asks for top-down rows, so the first 12 bytes are the drawn top row.
  request.bmiHeader.biHeight = -2;
  std::vector<BYTE> topDown(24);
  ASSERT_EQ(GetDIBits(dc, section, 0, 2, topDown.data(), &request, DIB_RGB_COLORS), 2);
  EXPECT_EQ(std::vector<BYTE>(topDown.begin(), topDown.begin() + 12),
            std::vector<BYTE>(expected.begin() + 12, expected.end()));
  request.bmiHeader.biWidth = 4;
  // A width that differs from the section's is refused, with 0 lines.
  EXPECT_EQ(GetDIBits(dc, section, 0, 2, topDown.data(), &request, DIB_RGB_COLORS), 0) << "another width";

  SelectObject(dc, previous);
  DeleteDC(dc);
  DeleteObject(section);
  DestroyIcon(icon);
}

}  // namespace
