// Owners of the GDI objects a chart draws with: a created object deleted at the end of
// its scope, and an object selected into a device context for a scope.
#pragma once

#include <wingdi.h>
#include <windows.h>

#include <utility>

namespace uishim {

class GdiHandle {
 public:
  explicit GdiHandle(HGDIOBJ object) : m_object(object) {}
  ~GdiHandle() {
    if (m_object != nullptr) DeleteObject(m_object);
  }
  GdiHandle(const GdiHandle&) = delete;
  GdiHandle& operator=(const GdiHandle&) = delete;
  HGDIOBJ Get() const { return m_object; }
  template <class Handle>
  Handle As() const {
    return static_cast<Handle>(m_object);
  }
  // Gives the object up to the caller.
  HGDIOBJ Release() { return std::exchange(m_object, nullptr); }

 private:
  HGDIOBJ m_object;
};

class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object) : m_dc(dc), m_previous(object != nullptr ? SelectObject(dc, object) : nullptr) {}
  ~SelectedObject() {
    if (m_previous != nullptr) SelectObject(m_dc, m_previous);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

 private:
  HDC m_dc;
  HGDIOBJ m_previous;
};

}  // namespace uishim
