// The objects of the GDI layer: DIB sections, solid pens and brushes, the stock bitmap of
// a fresh device context, and memory device contexts.
#pragma once

#include <wingdi.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace plat::gdi {

// The zeroed pixel memory of one section. Charts are drawn one bitmap after another, and
// fresh memory for each costs its pages every time: the memory of a section that goes is
// kept (a few blocks) and handed to the next one that fits.
class PixelMemory {
 public:
  explicit PixelMemory(std::size_t size);
  ~PixelMemory();
  PixelMemory(const PixelMemory&) = delete;
  PixelMemory& operator=(const PixelMemory&) = delete;

  BYTE* data() { return bytes_.data(); }
  const BYTE* data() const { return bytes_.data(); }

 private:
  std::vector<BYTE> bytes_;
};

// A device-independent bitmap with pixels of its own, in the layout handed out.
class DibSection final : public images::GdiObject {
 public:
  DibSection(LONG width, LONG height, WORD bitCount);

  int Describe(int size, LPVOID buffer) const override;

  LONG Width() const { return width_; }
  LONG Height() const { return height_ < 0 ? -height_ : height_; }
  bool BottomUp() const { return height_ > 0; }
  WORD BitCount() const { return bitCount_; }
  LONG Stride() const { return stride_; }
  BYTE* Bits() { return bits_.data(); }

  // A pixel (y counted from the top) as 0x00RRGGBB; only inside the bitmap.
  DWORD Pixel(LONG x, LONG y) const {
    const BYTE* p = bits_.data() + Offset(x, y);
    return static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[1]) << 8 | p[0];
  }
  void SetPixel(LONG x, LONG y, DWORD rgb) {
    BYTE* p = bits_.data() + Offset(x, y);
    p[0] = static_cast<BYTE>(rgb);
    p[1] = static_cast<BYTE>(rgb >> 8);
    p[2] = static_cast<BYTE>(rgb >> 16);
    if (bitCount_ == 32) p[3] = 0;
  }
  BYTE* PixelAddress(LONG x, LONG y) { return bits_.data() + Offset(x, y); }

  // Pixels are read and written under it (drawing and reading back may be on two threads).
  std::mutex& Lock() const { return lock_; }

 private:
  std::size_t Offset(LONG x, LONG y) const {
    const LONG row = BottomUp() ? Height() - 1 - y : y;
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(stride_) +
           static_cast<std::size_t>(x) * (bitCount_ / 8);
  }

  LONG width_;
  LONG height_;
  WORD bitCount_;
  LONG stride_;
  PixelMemory bits_;
  mutable std::mutex lock_;
};

// A brush of one colour (COLORREF 0x00BBGGRR); the null brush paints nothing.
class SolidBrush final : public images::GdiObject {
 public:
  SolidBrush(COLORREF color, bool hollow) : color_(color), hollow_(hollow) {}
  int Describe(int size, LPVOID buffer) const override;
  COLORREF Color() const { return color_; }
  bool Hollow() const { return hollow_; }

 private:
  COLORREF color_;
  bool hollow_;
};

// A solid pen: its width in pixels (at least 1) and colour; the null pen draws nothing.
class SolidPen final : public images::GdiObject {
 public:
  SolidPen(int width, COLORREF color, bool hollow) : width_(width < 1 ? 1 : width), color_(color), hollow_(hollow) {}
  int Describe(int size, LPVOID buffer) const override;
  int Width() const { return width_; }
  COLORREF Color() const { return color_; }
  bool Hollow() const { return hollow_; }

 private:
  int width_;
  COLORREF color_;
  bool hollow_;
};

// A COLORREF (0x00BBGGRR) as a pixel value 0x00RRGGBB.
inline DWORD PixelOf(COLORREF color) { return (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF); }

// The 1x1 monochrome bitmap of a fresh device context.
class StockBitmap final : public images::GdiObject {
 public:
  int Describe(int size, LPVOID buffer) const override;
};

HGDIOBJ StockBitmapHandle();

// Rows of a section asked for in a caller's format (GetDIBits, SetDIBits): scan lines
// `start` to `start + count` from the bottom, `stride` bytes each in the caller's bits.
struct RowsRequest {
  UINT start = 0;
  UINT count = 0;
  LONG stride = 0;
  WORD depth = 0;
  bool bottomUp = true;
  // The caller's layout is the section's: the rows move whole, from this memory row.
  bool sameLayout = false;
  std::size_t firstMemoryRow = 0;

  // The caller's row `line` as the section's row from the top, and its place in the bits.
  LONG FromTop(const DibSection& section, UINT line) const {
    return section.Height() - 1 - static_cast<LONG>(start + line);
  }
  std::size_t CallerRow(UINT line) const { return bottomUp ? line : count - 1 - line; }
};
// The request of a header for the section; false for what cannot be given (another
// width, no height, compression, a depth but 24 or 32, a start beyond the rows).
bool RowsOf(const DibSection& section, const BITMAPINFOHEADER& header, UINT start, UINT lines, RowsRequest& request);

// What a memory device context holds.
struct DeviceContext {
  HGDIOBJ bitmap = nullptr;
  HGDIOBJ brush = nullptr;
  HGDIOBJ pen = nullptr;
  POINT position{0, 0};
};

// Runs `use` on the context of `dc` under the contexts' lock; false for no context.
bool WithContext(HDC dc, const std::function<void(DeviceContext&)>& use);

// The DIB section selected into a memory device context; null when none is.
std::shared_ptr<DibSection> SelectedSection(HDC dc);

// What a drawing call draws with: the selected section, pen and brush (null when none of
// the kind, or the null one), and the current position. False for no context.
struct DrawingState {
  std::shared_ptr<DibSection> section;
  std::shared_ptr<SolidPen> pen;
  std::shared_ptr<SolidBrush> brush;
  POINT position{0, 0};
};
bool StateOf(HDC dc, DrawingState& state);

}  // namespace plat::gdi
