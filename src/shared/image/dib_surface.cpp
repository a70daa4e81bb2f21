/*
 * Builds an off-screen drawing surface and writes it out as a .bmp file. Create makes a memory DC,
 * a 24-bit bottom-up DIB section selected into it, and the header block CreateBitmapInfo derives
 * from that bitmap; ReplaceBitmap swaps in another bitmap and rebuilds the block. SaveBitmapFile
 * reads the pixels back through GetDIBits in the format of a given header block and writes file
 * header, info header, palette and pixels. The DC, the bitmap, the object first selected and the
 * block are kept together, and Destroy releases them in the order GDI needs.
 */
#include "shared/image/dib_surface.h"

#include "shared/base/scoped_handle.h"

#include <win32/base/bytes.h>

#include <array>
#include <utility>

namespace {

// The palette entries of a depth below 24 bits.
DWORD PaletteEntries(const BITMAPINFOHEADER& header) { return header.biBitCount < 24 ? header.biClrUsed : 0; }

// The header's 40 bytes, little-endian, field by field.
void PutHeader(plat::ByteWriter& writer, const BITMAPINFOHEADER& header) {
  // Written field by field so the bytes are little-endian and unpadded; signed fields keep their
  // bits, so a negative height stays top-down.
  writer.U32(header.biSize);
  writer.U32(static_cast<DWORD>(header.biWidth));
  writer.U32(static_cast<DWORD>(header.biHeight));
  writer.U16(header.biPlanes);
  writer.U16(header.biBitCount);
  writer.U32(header.biCompression);
  writer.U32(header.biSizeImage);
  writer.U32(static_cast<DWORD>(header.biXPelsPerMeter));
  writer.U32(static_cast<DWORD>(header.biYPelsPerMeter));
  writer.U32(header.biClrUsed);
  writer.U32(header.biClrImportant);
}

}  // namespace

bool CDibSurface::Create(const RECT& rect) {
  Destroy();
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = rect.right - rect.left;
  info.bmiHeader.biHeight = rect.bottom - rect.top;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  m_dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  m_bitmap = m_dc != nullptr ? CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  // SelectObject returns the object it displaced, or null on failure, so this one test covers a
  // failure of any of the three steps.
  m_previous = m_bitmap != nullptr ? SelectObject(m_dc, m_bitmap) : nullptr;
  if (m_previous == nullptr) {
    Destroy();
    return false;
  }
  m_info = CreateBitmapInfo(m_bitmap);
  m_rect = rect;
  return !m_info.empty();
}

bool CDibSurface::ReplaceBitmap(HBITMAP bitmap) {
  if (m_dc == nullptr || bitmap == nullptr) return false;
  std::vector<DWORD> info = CreateBitmapInfo(bitmap);
  if (info.empty() || SelectObject(m_dc, bitmap) == nullptr) return false;
  // The old bitmap is deleted only after the new one is selected, since a bitmap still selected
  // into a DC cannot be deleted; m_previous stays for Destroy.
  if (m_bitmap != nullptr) DeleteObject(m_bitmap);
  m_bitmap = bitmap;
  m_info = std::move(info);
  return true;
}

void CDibSurface::Destroy() {
  // The original object goes back in before the bitmap is deleted, for the same reason.
  if (m_dc != nullptr && m_previous != nullptr) SelectObject(m_dc, m_previous);
  if (m_bitmap != nullptr) DeleteObject(m_bitmap);
  if (m_dc != nullptr) DeleteDC(m_dc);
  m_dc = nullptr;
  m_bitmap = nullptr;
  m_previous = nullptr;
  m_rect = RECT{0, 0, 0, 0};
  m_info.clear();
}

std::vector<DWORD> CDibSurface::CreateBitmapInfo(HBITMAP bitmap) {
  BITMAP description{};
  if (GetObjectW(bitmap, sizeof description, &description) == 0) return {};
  const DWORD bits = static_cast<DWORD>(description.bmPlanes) * description.bmBitsPixel;
  // Depths round up to a standard one: 15 bits per pixel gives 16, 2 gives 4; below 24 bits the
  // palette has 1 << depth entries, so 8 bits gives 256 and a block of (40 + 256 * 4) / 4 = 266
  // DWORDs.
  const WORD depth = bits == 1 ? 1 : bits < 5 ? 4 : bits < 9 ? 8 : bits < 17 ? 16 : bits < 25 ? 24 : 32;
  const DWORD palette = depth < 24 ? 1u << depth : 0;
  std::vector<DWORD> block((sizeof(BITMAPINFOHEADER) + palette * sizeof(RGBQUAD)) / sizeof(DWORD), 0);
  auto& header = reinterpret_cast<BITMAPINFO*>(block.data())->bmiHeader;
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = description.bmWidth;
  header.biHeight = description.bmHeight;
  header.biPlanes = description.bmPlanes;
  header.biBitCount = description.bmBitsPixel;
  header.biClrUsed = palette;
  header.biCompression = BI_RGB;
  // Rows are padded to 4 bytes: 101 pixels at 24 bits give (2424 + 31) / 32 * 4 = 304 bytes a row,
  // 15200 for 50 rows.
  header.biSizeImage = (depth * static_cast<DWORD>(description.bmWidth) + 31) / 32 * 4 *
                       static_cast<DWORD>(description.bmHeight);
  return block;
}

bool CDibSurface::SaveBitmapFile(LPCWSTR path, const BITMAPINFO* info) {
  if (path == nullptr || info == nullptr || m_bitmap == nullptr) return false;
  const BITMAPINFOHEADER& header = info->bmiHeader;
  std::vector<BYTE> pixels(header.biSizeImage);
  BITMAPINFO request{};  // GetDIBits may write to the header
  request.bmiHeader = header;
  if (pixels.empty() ||
      GetDIBits(m_dc, m_bitmap, 0, static_cast<UINT>(header.biHeight < 0 ? -header.biHeight : header.biHeight),
                pixels.data(), &request, DIB_RGB_COLORS) == 0) {
    return false;
  }
  const DWORD palette = PaletteEntries(header) * sizeof(RGBQUAD);
  // Pixels start after the 14-byte file header, the info header and the palette: 14 + 40 + 1024 =
  // 1078 for 8 bits with 256 entries.
  const DWORD offset = 14 + header.biSize + palette;
  plat::ByteWriter bytes;
  bytes.U16(0x4D42);  // "BM"
  bytes.U32(offset + header.biSizeImage);
  bytes.U16(0);
  bytes.U16(0);
  bytes.U32(offset);
  PutHeader(bytes, header);
  for (DWORD i = 0; i < palette / sizeof(RGBQUAD); ++i) {
    const RGBQUAD& color = info->bmiColors[i];
    bytes.Bytes(std::array<BYTE, 4>{color.rgbBlue, color.rgbGreen, color.rgbRed, color.rgbReserved});
  }
  // The head, then the pixels as they were read: two writes, no copy of the pixels.
  Fennrock::CScopedHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  for (const auto& [data, size] : {std::pair<const BYTE*, std::size_t>{bytes.Data().data(), bytes.Size()},
                                   std::pair<const BYTE*, std::size_t>{pixels.data(), pixels.size()}}) {
    DWORD written = 0;
    if (!WriteFile(file.get(), data, static_cast<DWORD>(size), &written, nullptr) || written != size) {
      // The handle is closed before the partial file is deleted.
      file.reset();
      DeleteFileW(path);
      return false;
    }
  }
  return true;
}
