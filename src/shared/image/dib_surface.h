// CDibSurface: a memory device context with a 24-bit DIB section of a rectangle's size
// selected into it, to draw on and save as a bitmap file.
#pragma once

#include <wingdi.h>
#include <windows.h>

#include <vector>

class CDibSurface {
 public:
  CDibSurface() = default;
  ~CDibSurface() { Destroy(); }
  CDibSurface(const CDibSurface&) = delete;
  CDibSurface& operator=(const CDibSurface&) = delete;

  // A memory device context compatible with the screen and a 24-bit DIB section of the
  // rectangle's width and height selected into it, with its header block. False (and
  // nothing kept) when one cannot be made.
  bool Create(const RECT& rect);
  // Deselects and deletes the bitmap and the device context and frees the header block.
  void Destroy();

  HDC DC() const { return m_dc; }
  HBITMAP Bitmap() const { return m_bitmap; }
  // The rectangle drawn on: the one the surface was made with until SetRect changes it.
  const RECT& Rect() const { return m_rect; }
  void SetRect(const RECT& rect) { m_rect = rect; }
  LONG Width() const { return m_rect.right - m_rect.left; }
  LONG Height() const { return m_rect.bottom - m_rect.top; }

  // Deselects and deletes the surface's bitmap, selects `bitmap` (the surface's from now
  // on) and rebuilds the header block from it; the rectangle stays. False, changing
  // nothing, for no surface or a bitmap that cannot be selected.
  bool ReplaceBitmap(HBITMAP bitmap);
  const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(m_info.data()); }

  // The bitmap's header block: a BITMAPINFOHEADER of its size and depth (1, 4, 8, 16, 24
  // or 32 bits), uncompressed, followed by a palette of 2^depth entries below 24 bits.
  static std::vector<DWORD> CreateBitmapInfo(HBITMAP bitmap);

  // Writes a .bmp file: the 14-byte file header ("BM", the file's size, the pixels'
  // offset), the header block and the pixels read back in its format. The file is made
  // afresh (not shared); one that cannot be written whole is deleted. Whether it was
  // written.
  bool SaveBitmapFile(LPCWSTR path, const BITMAPINFO* info);
  bool Save(LPCWSTR path) { return SaveBitmapFile(path, Info()); }

 private:
  HDC m_dc = nullptr;
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_previous = nullptr;
  RECT m_rect{0, 0, 0, 0};
  std::vector<DWORD> m_info;  // the header block, DWORD-aligned
};
