/*
 * Builds the descriptions of the GDI layer's objects, the pixel memory of DIB sections, and the
 * row requests that a caller's bitmap header turns into. PixelMemory draws its block from a
 * process-wide cache under a mutex, taking the smallest kept block that fits, and always
 * zero-fills it. When a PixelMemory is destroyed it returns its block to the cache, dropping the
 * oldest blocks until both limits hold. DibSection sizes its memory as stride times rows. It
 * shares one describing helper with the stock bitmap: asked with a null buffer, that helper
 * answers only with the size needed.
 */
#include "gdi_objects.h"

#include <win32/base/no_destructor.h>

#include <algorithm>
#include <cstring>

namespace plat::gdi {
namespace {

// A buffer smaller than a BITMAP gets 0 and is left untouched; otherwise the whole BITMAP is
// copied and its size returned.
int DescribeBitmap(const BITMAP& description, int size, LPVOID buffer) {
  constexpr int kSize = static_cast<int>(sizeof(BITMAP));
  if (buffer == nullptr) return kSize;
  if (size < kSize) return 0;
  *static_cast<BITMAP*>(buffer) = description;
  return kSize;
}

// Blocks kept for the next sections: at most this many, of at most this many bytes in all.
constexpr std::size_t kKeptBlocks = 8;
// 16u << 20 is 16 MiB; the destructor never keeps a single block larger than this.
constexpr std::size_t kKeptBytes = 16u << 20;

struct KeptMemory {
  std::mutex lock;
  std::vector<std::vector<BYTE>> blocks;
  std::size_t bytes = 0;
};

// The cache is never destroyed, so a PixelMemory destroyed during static teardown still finds a
// live mutex and vector.
KeptMemory& Kept() {
  static plat::NoDestructor<KeptMemory> kept;  // bitmaps may go while the process exits
  return *kept;
}

}  // namespace

// Best fit: kept capacities 100, 40 and 64 with a size of 50 pick the 64 block, and 40 stays kept;
// the lock covers only the search.
PixelMemory::PixelMemory(std::size_t size) {
  {
    KeptMemory& kept = Kept();
    std::lock_guard guard(kept.lock);
    // The smallest kept block that holds the size.
    auto best = kept.blocks.end();
    for (auto block = kept.blocks.begin(); block != kept.blocks.end(); ++block)
      if (block->capacity() >= size && (best == kept.blocks.end() || block->capacity() < best->capacity())) best = block;
    if (best != kept.blocks.end()) {
      kept.bytes -= best->capacity();
      bytes_ = std::move(*best);
      kept.blocks.erase(best);
    }
  }
  // Zeros are written over a reused block too, so a new section starts black whatever it held;
  // with no block found this allocates fresh memory.
  bytes_.assign(size, 0);
}

PixelMemory::~PixelMemory() {
  // Zero-capacity buffers and blocks above the byte limit are left to the allocator.
  if (bytes_.capacity() == 0 || bytes_.capacity() > kKeptBytes) return;
  KeptMemory& kept = Kept();
  std::lock_guard guard(kept.lock);
  // Room is made by dropping the oldest blocks.
  while (!kept.blocks.empty() && (kept.blocks.size() >= kKeptBlocks || kept.bytes + bytes_.capacity() > kKeptBytes)) {
    kept.bytes -= kept.blocks.front().capacity();
    kept.blocks.erase(kept.blocks.begin());
  }
  // Capacity is counted before the move, which leaves bytes_ without its buffer.
  kept.bytes += bytes_.capacity();
  kept.blocks.push_back(std::move(bytes_));
}

// Rows round up to 32 bits: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 * 4 = 12 bytes; bits_
// depends on stride_ and height_ being declared before it, and Height() makes a top-down height
// size the memory the same.
DibSection::DibSection(LONG width, LONG height, WORD bitCount)
    : width_(width),
      height_(height),
      bitCount_(bitCount),
      stride_((bitCount * width + 31) / 32 * 4),
      bits_(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(Height())) {}

int DibSection::Describe(int size, LPVOID buffer) const {
  // The height is the absolute one, with one plane; const_cast is needed because the BITMAP's bits
  // member is not const.
  const BITMAP description{0, width_, Height(), stride_, 1, bitCount_, const_cast<BYTE*>(bits_.data())};
  return DescribeBitmap(description, size, buffer);
}

int SolidBrush::Describe(int size, LPVOID buffer) const {
  // LOGBRUSH: the style (0 solid, 1 hollow), the colour and the hatch.
  constexpr int kSize = 12;
  // The three fields are copied at offsets 0, 4 and 8, 4 bytes each.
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
  // The width is written as the x of a point whose y is zero.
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

// Only the header's width, height sign, compression and depth are read; the section's own depth
// may differ.
bool RowsOf(const DibSection& section, const BITMAPINFOHEADER& header, UINT start, UINT lines, RowsRequest& request) {
  const WORD depth = header.biBitCount;
  if (header.biWidth != section.Width() || header.biHeight == 0 || header.biCompression != BI_RGB ||
      (depth != 24 && depth != 32) || start >= static_cast<UINT>(section.Height())) {
    return false;
  }
  request.start = start;
  // Lines past the section are cut off: a 2-row section asked for 5 lines from 1 gives min(5, 2 -
  // 1) = 1.
  request.count = std::min<UINT>(lines, static_cast<UINT>(section.Height()) - start);
  // The stride comes from the caller's depth, so a 32-bit request on a 3-pixel 24-bit section is
  // 12 bytes and not the same layout.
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
  // 1x1 at 1 bit per pixel, a 2-byte row and no pixel pointer.
  return DescribeBitmap(BITMAP{0, 1, 1, 2, 1, 1, nullptr}, size, buffer);
}

HGDIOBJ StockBitmapHandle() {
  // The handle is made once, on the first call, by thread-safe static initialisation, and reused
  // afterwards.
  static const HGDIOBJ handle = images::NewGdiObject(std::make_shared<StockBitmap>(), true);
  return handle;
}

}  // namespace plat::gdi
