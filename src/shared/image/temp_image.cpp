/*
 * Keeps one temporary bitmap of an icon on disk under the path in m_path, which CreateFromIcon,
 * SetPath, GetPath and the destructor share. CreateFromIcon measures the icon, finds or makes the
 * Temp folder, picks a tagged or a reserved numbered name, draws the icon on white through a
 * CDibSurface and saves it, and only then lets go of the file held before.
 */
#include "shared/image/temp_image.h"

#include "shared/image/dib_surface.h"
#include "shared/image/temp_names.h"
#include "shared/util/ptx_data_path.h"

#include <win32/text/format.h>

namespace {

bool FileExists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The size of the icon's colour bitmap; false when it cannot be read.
bool IconSize(HICON icon, LONG& width, LONG& height) {
  ICONINFO info{};
  // GetIconInfo hands back bitmaps the caller must delete, so both are deleted whatever the
  // measurement gives; an icon without a colour bitmap is refused.
  if (!GetIconInfo(icon, &info)) return false;
  BITMAP color{};
  const bool measured = info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof color, &color) != 0;
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  width = color.bmWidth;
  height = color.bmHeight;
  return measured && width > 0 && height > 0;
}

}  // namespace

CTempImage::CTempImage(LPCWSTR prefix, BOOL deleteOnDestroy)
    : m_prefix(prefix != nullptr ? prefix : u""), m_deleteOnDestroy(deleteOnDestroy) {}

CTempImage::~CTempImage() {
  if (m_deleteOnDestroy && !m_path.empty()) DeleteFileW(m_path.c_str());
}

std::u16string CTempImage::Folder() {
  const std::u16string folder = PtxDataFilePath(u"Temp", kPtxCommonDataFolder);
  // A folder that already exists counts as success.
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return {};
  return folder;
}

BOOL CTempImage::CreateFromIcon(HICON icon, LPCWSTR tag) {
  LONG width = 0;
  LONG height = 0;
  if (!IconSize(icon, width, height)) return FALSE;
  const std::u16string folder = Folder();
  if (folder.empty()) return FALSE;
  std::u16string path;
  bool held = false;
  if (tag != nullptr) {
    path = plat::FormatW(u"%s\\%s_%s.bmp", folder, m_prefix, tag);
    held = FileExists(path);
  } else {
    path = ReserveNumberedImageName(folder, m_prefix);
    if (path.empty()) return FALSE;
  }
  if (!held) {
    CDibSurface surface;
    const RECT rect{0, 0, width, height};
    // Each step runs only if the one before succeeded.
    held = surface.Create(rect) && FillRect(surface.DC(), &rect, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))) &&
           DrawIconEx(surface.DC(), 0, 0, icon, width, height, 0, nullptr, DI_NORMAL) && surface.Save(path.c_str());
    if (!held && tag == nullptr) DeleteFileW(path.c_str());  // the reserved name goes back
  }
  if (!held) return FALSE;
  // The file held before goes, unless it is this one (a tagged name used again).
  if (!m_path.empty() && m_path != path) DeleteFileW(m_path.c_str());
  m_path = path;
  return TRUE;
}

HRESULT CTempImage::SetPath(LPCWSTR path) {
  if (path == nullptr) return E_FAIL;
  // Compared ignoring case, so the same file under a differently cased name is not deleted; m_path
  // is cleared even when the new path holds no file.
  if (!m_path.empty() && CompareStringOrdinal(m_path.c_str(), -1, path, -1, TRUE) != CSTR_EQUAL)
    DeleteFileW(m_path.c_str());
  m_path.clear();
  if (FileExists(path)) m_path = path;
  return S_OK;
}

std::u16string CTempImage::GetPath() {
  if (!m_path.empty() && !FileExists(m_path)) m_path.clear();
  return m_path;
}
