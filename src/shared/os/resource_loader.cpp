/*
 * The constructor loads the localisation library from the install folder and logs `path` on
 * failure; the destructor frees whatever was loaded.
 */
#include "shared/os/resource_loader.h"

#include "shared/os/install_folder_library.h"
#include "shared/logging/logging.h"

CResourceLoader::CResourceLoader() {
  WCHAR path[MAX_PATH];
  m_hModule = LoadInstallFolderLibrary(u"L10N.DLL", path);
  if (m_hModule == nullptr)
    ETW_LOG(4, u"..\\Shared\\SMI_Tools", u"CResourceLoader::CResourceLoader", u"Failed to load L10N from %s", path);
}

CResourceLoader::~CResourceLoader() {
  if (m_hModule != nullptr) FreeLibrary(m_hModule);
  m_hModule = nullptr;
}
