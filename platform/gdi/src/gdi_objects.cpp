#include "gdi_objects.h"

#include <algorithm>
#include <cstring>

namespace plat::gdi {
namespace {

int DescribeBitmap(const BITMAP& description, int size, LPVOID buffer) {
  constexpr int kSize = static_cast<int>(sizeof(BITMAP));
  if (buffer == nullptr) return kSize;
  if (size < kSize) return 0;
  *static_cast<BITMAP*>(buffer) = description;
  return kSize;
}

}  // namespace

DibSection::DibSection(LONG width, LONG height, WORD bitCount)
    : width_(width),
      height_(height),
      bitCount_(bitCount),
      stride_((bitCount * width + 31) / 32 * 4),
      bits_(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(Height())) {}

int DibSection::Describe(int size, LPVOID buffer) const {
  const BITMAP description{0, width_, Height(), stride_, 1, bitCount_, const_cast<BYTE*>(bits_.data())};
  return DescribeBitmap(description, size, buffer);
}

std::size_t DibSection::Offset(LONG x, LONG y) const {
  const LONG row = BottomUp() ? Height() - 1 - y : y;
  return static_cast<std::size_t>(row) * static_cast<std::size_t>(stride_) +
         static_cast<std::size_t>(x) * (bitCount_ / 8);
}

DWORD DibSection::Pixel(LONG x, LONG y) const {
  const BYTE* p = bits_.data() + Offset(x, y);
  return static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[1]) << 8 | p[0];
}

void DibSection::SetPixel(LONG x, LONG y, DWORD rgb) {
  BYTE* p = bits_.data() + Offset(x, y);
  p[0] = static_cast<BYTE>(rgb);
  p[1] = static_cast<BYTE>(rgb >> 8);
  p[2] = static_cast<BYTE>(rgb >> 16);
  if (bitCount_ == 32) p[3] = 0;
}

int SolidBrush::Describe(int size, LPVOID buffer) const {
  // LOGBRUSH: the style (0 solid, 1 hollow), the colour and the hatch.
  constexpr int kSize = 12;
  if (buffer == nullptr) return kSize;
  if (size < kSize) return 0;
  const UINT style = hollow_ ? 1 : 0;
  const ULONG_PTR hatch = 0;
  auto* bytes = static_cast<BYTE*>(buffer);
  std::memcpy(bytes, &style, 4);
  std::memcpy(bytes + 4, &color_, 4);
  std::memcpy(bytes + 8, &hatch, 4);
  return kSize;
}

int SolidPen::Describe(int size, LPVOID buffer) const {
  // LOGPEN: the style (0 solid, 5 null), the width as a point (x, 0) and the colour.
  constexpr int kSize = 16;
  if (buffer == nullptr) return kSize;
  if (size < kSize) return 0;
  const UINT style = hollow_ ? 5 : 0;
  const LONG width = width_;
  const LONG zero = 0;
  auto* bytes = static_cast<BYTE*>(buffer);
  std::memcpy(bytes, &style, 4);
  std::memcpy(bytes + 4, &width, 4);
  std::memcpy(bytes + 8, &zero, 4);
  std::memcpy(bytes + 12, &color_, 4);
  return kSize;
}

bool RowsOf(const DibSection& section, const BITMAPINFOHEADER& header, UINT start, UINT lines, RowsRequest& request) {
  const WORD depth = header.biBitCount;
  if (header.biWidth != section.Width() || header.biHeight == 0 || header.biCompression != BI_RGB ||
      (depth != 24 && depth != 32) || start >= static_cast<UINT>(section.Height())) {
    return false;
  }
  request.start = start;
  request.count = std::min<UINT>(lines, static_cast<UINT>(section.Height()) - start);
  request.stride = (depth * section.Width() + 31) / 32 * 4;
  request.depth = depth;
  request.bottomUp = header.biHeight > 0;
  request.sameLayout =
      depth == section.BitCount() && request.bottomUp == section.BottomUp() && request.stride == section.Stride();
  request.firstMemoryRow =
      request.bottomUp ? start : static_cast<std::size_t>(section.Height()) - start - request.count;
  return true;
}

int StockBitmap::Describe(int size, LPVOID buffer) const {
  return DescribeBitmap(BITMAP{0, 1, 1, 2, 1, 1, nullptr}, size, buffer);
}

HGDIOBJ StockBitmapHandle() {
  static const HGDIOBJ handle = images::NewGdiObject(std::make_shared<StockBitmap>(), true);
  return handle;
}

}  // namespace plat::gdi
