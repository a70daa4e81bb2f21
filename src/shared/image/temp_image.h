// CTempImage: one temporary bitmap file of an icon, drawn on white, in the "Temp" folder
// of the product's folder under the common application-data folder. Its name is
// "<prefix>_<tag>.bmp", or "<prefix>_<n>.bmp" with a free number when no tag is given; a
// file of a tagged name is reused without drawing. The file held is deleted when another
// takes its place, and with the object when it was made to be.
#pragma once

#include <windows.h>

#include <string>

class CTempImage {
 public:
  CTempImage(LPCWSTR prefix, BOOL deleteOnDestroy);
  virtual ~CTempImage();
  CTempImage(const CTempImage&) = delete;
  CTempImage& operator=(const CTempImage&) = delete;

  // Draws the icon at its colour bitmap's size (unless a file of the tagged name exists)
  // and holds the file; whether a file is held afterwards. False, holding what it held,
  // when the icon cannot be measured or the file cannot be written.
  BOOL CreateFromIcon(HICON icon, LPCWSTR tag = nullptr);
  // The file held; empty (and forgotten) once the file is gone.
  std::u16string GetPath();
  // Holds the file at `path` in place of the one held: the held file is deleted when the
  // paths differ (ignoring case), and the new path is held only when a file is there.
  // E_FAIL for a null path (nothing changes), else S_OK.
  HRESULT SetPath(LPCWSTR path);

 private:
  // The "Temp" folder, made when missing; empty when it cannot be had.
  static std::u16string Folder();

  std::u16string m_prefix;
  std::u16string m_path;
  BOOL m_deleteOnDestroy;
};
