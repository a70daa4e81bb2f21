// The product's localisation library "L10N.DLL", whose string resources hold the texts
// the user sees.
#pragma once

#include <windows.h>

// Loads "L10N.DLL" from the product's install folder through the runtime resource
// library and keeps it loaded for its own life. One per process serves the string
// requests, made on the first of them.
class CResourceLoader {
 public:
  // A library that cannot be loaded leaves the module null and is logged; so is a
  // library without an absolute path (no install folder could be had), which is not
  // looked for along the search path.
  CResourceLoader();
  virtual ~CResourceLoader();
  CResourceLoader(const CResourceLoader&) = delete;
  CResourceLoader& operator=(const CResourceLoader&) = delete;

  // The library's module; null when it could not be loaded.
  HMODULE GetModule() const { return m_hModule; }

 private:
  HMODULE m_hModule = nullptr;
};
