// Memory device contexts, the stock brushes and pens, solid fills and the DIB sections.
#include "gdi_objects.h"

#include <win32/kernel/lasterror.h>
#include <winerror.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

namespace plat::gdi {
namespace {

// Every memory device context lives in this table, keyed by its handle value, and the one mutex
// guards both the map and the counter.
struct ContextTable {
  std::mutex lock;
  std::map<std::uintptr_t, DeviceContext> contexts;
  // Only ever increases, by 4 for each new context, so a handle value is never handed out twice,
  // even after DeleteDC.
  std::uintptr_t next = 0x40000000;  // apart from the values of image handles
};

// Every function here reaches the contexts through this accessor; the table is built on the first
// call.
ContextTable& Contexts() {
  static auto* table = new ContextTable;  // lives for the process, as the handles do
  return *table;
}

}  // namespace

// Runs `use` on the context with the table mutex held and returns false, without calling `use`,
// for an unknown handle. The mutex is not recursive, so `use` must not call WithContext or any
// other function that takes the table lock.
bool WithContext(HDC dc, const std::function<void(DeviceContext&)>& use) {
  auto& table = Contexts();
  std::lock_guard guard(table.lock);
  const auto found = table.contexts.find(reinterpret_cast<std::uintptr_t>(dc));
  if (found == table.contexts.end()) return false;
  use(found->second);
  return true;
}

bool StateOf(HDC dc, DrawingState& state) {
  DeviceContext held;
  // Only a copy of the context is taken under the lock, so the object lookups below run after it
  // is released.
  if (!WithContext(dc, [&](DeviceContext& context) { held = context; })) return false;
  state.section = std::dynamic_pointer_cast<DibSection>(images::GdiObjectOf(held.bitmap));
  state.pen = std::dynamic_pointer_cast<SolidPen>(images::GdiObjectOf(held.pen));
  // A hollow pen or brush is reported as null, so a caller given a null pen or brush draws no
  // outline or no fill.
  if (state.pen != nullptr && state.pen->Hollow()) state.pen = nullptr;
  state.brush = std::dynamic_pointer_cast<SolidBrush>(images::GdiObjectOf(held.brush));
  if (state.brush != nullptr && state.brush->Hollow()) state.brush = nullptr;
  state.position = held.position;
  return true;
}

// The DIB section selected into `dc`; null when none (or no context).
std::shared_ptr<DibSection> SelectedSection(HDC dc) {
  // Only the handle is copied inside the lock; resolving it to a section happens after the lock is
  // released.
  HGDIOBJ bitmap = nullptr;
  if (!WithContext(dc, [&](const DeviceContext& context) { bitmap = context.bitmap; })) return nullptr;
  return std::dynamic_pointer_cast<DibSection>(images::GdiObjectOf(bitmap));
}

}  // namespace plat::gdi

using plat::gdi::DibSection;
using plat::gdi::SolidBrush;
using plat::gdi::SolidPen;

// The table's order follows the stock numbers, WHITE_BRUSH 0 to NULL_PEN 8. For example, BLACK_PEN
// (7) reads {0, false, true}, a black pen of width 1 that is not hollow.
HGDIOBJ GetStockObject(int object) {
  struct Stock {
    COLORREF color;
    bool hollow;
    bool pen;
  };
  static constexpr Stock kStock[] = {{0x00FFFFFF, false, false}, {0x00C0C0C0, false, false},
                                     {0x00808080, false, false}, {0x00404040, false, false},
                                     {0x00000000, false, false}, {0x00000000, true, false},
                                     {0x00FFFFFF, false, true},  {0x00000000, false, true},
                                     {0x00000000, true, true}};
  // Built once, on the first call, so every later call returns the same nine handles.
  static const auto handles = [] {
    std::array<HGDIOBJ, std::size(kStock)> made{};
    for (std::size_t i = 0; i < made.size(); ++i) {
      const Stock& stock = kStock[i];
      std::shared_ptr<plat::images::GdiObject> made_object;
      if (stock.pen) {
        made_object = std::make_shared<SolidPen>(1, stock.color, stock.hollow);
      } else {
        made_object = std::make_shared<SolidBrush>(stock.color, stock.hollow);
      }
      made[i] = plat::images::NewGdiObject(std::move(made_object), true);
    }
    return made;
  }();
  // A number outside 0 to 8 gives null without setting the last error.
  if (object < 0 || static_cast<std::size_t>(object) >= handles.size()) return nullptr;
  return handles[static_cast<std::size_t>(object)];
}

HDC CreateCompatibleDC(HDC compatible) {
  auto& table = plat::gdi::Contexts();
  std::lock_guard guard(table.lock);
  // `compatible` only has to be a known context. Its selected bitmap does not shape the new one,
  // which always starts with the stock bitmap.
  if (compatible != nullptr && table.contexts.count(reinterpret_cast<std::uintptr_t>(compatible)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // For example, the first two contexts get 0x40000000 and 0x40000004.
  const std::uintptr_t value = table.next;
  table.next += 4;
  table.contexts[value] = {plat::gdi::StockBitmapHandle(), GetStockObject(WHITE_BRUSH), GetStockObject(BLACK_PEN),
                           POINT{0, 0}};
  return reinterpret_cast<HDC>(value);
}

BOOL DeleteDC(HDC dc) {
  auto& table = plat::gdi::Contexts();
  std::lock_guard guard(table.lock);
  // Only the table entry is erased; the handles the context held are left as they are.
  if (table.contexts.erase(reinterpret_cast<std::uintptr_t>(dc)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared first, so every failing call leaves the caller's pointer null.
  if (bits != nullptr) *bits = nullptr;
  if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& header = info->bmiHeader;
  // The width may be 1 to 32768. The height may be any nonzero value from -32768 to 32768, and its
  // sign reaches the section unchanged.
  const bool supported = header.biSize >= sizeof(BITMAPINFOHEADER) && header.biWidth > 0 && header.biHeight != 0 &&
                         header.biPlanes == 1 && header.biCompression == BI_RGB &&
                         (header.biBitCount == 24 || header.biBitCount == 32) && header.biWidth <= 0x8000 &&
                         header.biHeight >= -0x8000 && header.biHeight <= 0x8000;
  if (!supported) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto dib = std::make_shared<DibSection>(header.biWidth, header.biHeight, header.biBitCount);
  if (bits != nullptr) *bits = dib->Bits();
  return static_cast<HBITMAP>(plat::images::NewGdiObject(std::move(dib), false));
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  const auto found = plat::images::GdiObjectOf(object);
  // The stock bitmap is recognised by its handle, apart from the DibSection check.
  const bool isBitmap = std::dynamic_pointer_cast<DibSection>(found) != nullptr || object == plat::gdi::StockBitmapHandle();
  const bool isBrush = std::dynamic_pointer_cast<SolidBrush>(found) != nullptr;
  const bool isPen = std::dynamic_pointer_cast<SolidPen>(found) != nullptr;
  // It stays null when the object is of none of the three kinds, or when the handle is no context.
  HGDIOBJ previous = nullptr;
  const bool known = plat::gdi::WithContext(dc, [&](plat::gdi::DeviceContext& context) {
    if (isBitmap) previous = std::exchange(context.bitmap, object);
    if (isBrush) previous = std::exchange(context.brush, object);
    if (isPen) previous = std::exchange(context.pen, object);
  });
  // One error covers both an unknown context and an object that cannot be selected.
  if (!known || previous == nullptr) SetLastError(ERROR_INVALID_PARAMETER);
  return previous;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  const auto solid = std::dynamic_pointer_cast<SolidBrush>(plat::images::GdiObjectOf(brush));
  HGDIOBJ bitmap = nullptr;
  if (rect == nullptr || solid == nullptr ||
      !plat::gdi::WithContext(dc, [&](plat::gdi::DeviceContext& context) { bitmap = context.bitmap; })) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto dib = std::dynamic_pointer_cast<DibSection>(plat::images::GdiObjectOf(bitmap));
  // Without a DIB section selected, or with the null brush, nothing is painted, yet the call still
  // counts as done.
  if (dib == nullptr || solid->Hollow()) return 1;
  const DWORD rgb = plat::gdi::PixelOf(solid->Color());
  // The rectangle is clipped to the bitmap: left and top at 0, right and bottom at the width and
  // height, both exclusive.
  const LONG left = std::max<LONG>(rect->left, 0);
  const LONG right = std::min(rect->right, dib->Width());
  std::lock_guard guard(dib->Lock());
  for (LONG y = std::max<LONG>(rect->top, 0); y < std::min(rect->bottom, dib->Height()); ++y) {
    // A span that is empty or inverted after clipping is empty on every row, so the whole fill
    // stops.
    if (left >= right) break;
    // The first pixel set, the rest of the row copied from what is done, doubling.
    dib->SetPixel(left, y, rgb);
    BYTE* first = dib->PixelAddress(left, y);
    // The bytes of one clipped row. For example, 5 pixels at 24 bits make 15 bytes, and the copies
    // fill them as 3 to 6, 6 to 12, then the last 3 to 15.
    const std::size_t row = static_cast<std::size_t>(right - left) * (dib->BitCount() / 8);
    for (std::size_t done = dib->BitCount() / 8; done < row; done *= 2)
      std::memcpy(first + done, first, std::min(done, row - done));
  }
  return 1;
}
