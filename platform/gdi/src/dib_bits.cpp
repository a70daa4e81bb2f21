// The pixels of a DIB section, or of a bitmap loaded from resources, read back in the
// format a caller asks for.
#include "gdi_objects.h"

#include <win32/kernel/lasterror.h>
#include <winerror.h>

#include <algorithm>
#include <cstring>

namespace {

// A loaded bitmap's pixels as a 32-bit top-down section of its own.
std::shared_ptr<plat::gdi::DibSection> SectionOfImage(HBITMAP bitmap) {
  // Each call builds a fresh copy, so writes to the result never reach the loaded image. The alpha
  // byte is dropped, and the pixels are read row by row at y * width + x.
  const auto image = plat::images::ImageOf(bitmap);
  if (image == nullptr || image->width <= 0 || image->height <= 0) return nullptr;
  auto section = std::make_shared<plat::gdi::DibSection>(image->width, -image->height, 32);
  for (LONG y = 0; y < image->height; ++y)
    for (LONG x = 0; x < image->width; ++x)
      section->SetPixel(x, y, image->pixels[static_cast<std::size_t>(y * image->width + x)] & 0xFFFFFF);
  return section;
}

}  // namespace

// A DIB section is tried first, then a loaded image. With null `bits` only the header is filled
// and 1 is returned, whatever `start` and `lines` are.
int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage) {
  auto dib = std::dynamic_pointer_cast<plat::gdi::DibSection>(plat::images::GdiObjectOf(bitmap));
  if (dib == nullptr) dib = SectionOfImage(bitmap);
  if (dib == nullptr || info == nullptr || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& header = info->bmiHeader;
  if (bits == nullptr) {
    header.biWidth = dib->Width();
    // A top-down section, such as every copy of a loaded image, is reported with a negative
    // height.
    header.biHeight = dib->BottomUp() ? dib->Height() : -dib->Height();
    header.biPlanes = 1;
    header.biBitCount = dib->BitCount();
    header.biCompression = BI_RGB;
    // Uses the section's own stride, so a width of 10 at 24 bits gives 32 bytes a row once each
    // row is padded to 32 bits.
    header.biSizeImage = static_cast<DWORD>(dib->Stride()) * static_cast<DWORD>(dib->Height());
    return 1;
  }
  plat::gdi::RowsRequest rows;
  if (!plat::gdi::RowsOf(*dib, header, start, lines, rows)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto stride = static_cast<std::size_t>(rows.stride);
  // Counts the whole height in the caller's stride, not just the rows copied.
  header.biSizeImage = static_cast<DWORD>(stride) * static_cast<DWORD>(dib->Height());
  std::lock_guard guard(dib->Lock());
  // When the layouts match, the rows lie in one block and are copied in a single call.
  if (rows.sameLayout) {
    std::memcpy(bits, dib->Bits() + rows.firstMemoryRow * stride, stride * rows.count);
    return static_cast<int>(rows.count);
  }
  for (UINT line = 0; line < rows.count; ++line) {
    const LONG fromTop = rows.FromTop(*dib, line);
    auto* out = static_cast<BYTE*>(bits) + rows.CallerRow(line) * stride;
    // Zeroes the row padding and, at 32 bits, the fourth byte of each pixel, which the loop below
    // never writes.
    std::memset(out, 0, stride);
    for (LONG x = 0; x < dib->Width(); ++x) {
      const DWORD rgb = dib->Pixel(x, fromTop);
      BYTE* pixel = out + static_cast<std::size_t>(x) * (rows.depth / 8);
      // The low byte of the 0x00RRGGBB value is blue, written first to match RGBQUAD's blue,
      // green, red order.
      pixel[0] = static_cast<BYTE>(rgb);
      pixel[1] = static_cast<BYTE>(rgb >> 8);
      pixel[2] = static_cast<BYTE>(rgb >> 16);
    }
  }
  return static_cast<int>(rows.count);
}
