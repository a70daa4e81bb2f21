/*
 * Holds the L10N.DLL module for the life of the object: the constructor loads it from the install
 * data folder, and the destructor frees it.
 */
#include "shared/resource_loader.h"

#include "shared/dll_wrapper.h"
#include "shared/logging.h"
#include "shared/ptx_data_path.h"
#include "shared/rt_mui.h"

CResourceLoader::CResourceLoader() {
  WCHAR path[MAX_PATH];
  GetPtxDataFilePath(path, u"L10N.DLL", kPtxInstallFolder);
  // The library is loaded only when the built path is a full library path; otherwise nothing is
  // loaded and the failure is logged.
  if (IsFullLibraryPath(path)) m_hModule = RtMuiImpl::LoadLibrary(path);
  if (m_hModule == nullptr)
    ETW_LOG(4, u"..\\Shared\\SMI_Tools", u"CResourceLoader::CResourceLoader", u"Failed to load L10N from %s", path);
}

CResourceLoader::~CResourceLoader() {
  if (m_hModule != nullptr) FreeLibrary(m_hModule);
  m_hModule = nullptr;
}
