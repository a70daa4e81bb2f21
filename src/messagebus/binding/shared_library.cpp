/*
 * Binds one platform library in the constructor. The descriptor's folders have their macros
 * expanded in place, and the expanded list is handed to the path search, which finds the file's
 * folder. The file's version is checked against the registry list, then the library is loaded and
 * its four exports are fetched by name into the function array. Any failing step makes the
 * constructor throw ModuleException, and a library that was already loaded is freed first. The
 * destructor frees the module through the guarded call.
 */
#include "messagebus/binding/shared_library.h"

#include "messagebus/binding/guarded_call.h"
#include "messagebus/binding/module_exception.h"
#include "messagebus/client/module_status.h"
#include "shared/logging/logging.h"
#include "shared/registry/obfuscated_reg_key.h"

#include <algorithm>

namespace Tavin {
namespace {

// Export names, in the order importFunctions stores them in the function array; the loop indexes
// this table by the array's size, so the two counts must stay equal.
constexpr const char* kExports[] = {"CreateObject", "ReleaseObject", "GetVersionStr", "GetVersionNum"};
constexpr REGSAM kListRead = 0x20019;

// ASCII-only lower-casing: only 'A' to 'Z' change, so "MessageBus.DLL" becomes "messagebus.dll"
// and every other character is kept as is.
std::u16string Lower(std::u16string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char16_t c) { return static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c); });
  return text;
}

// The module platform's own libraries, in lower case.
bool IsPlatformLibrary(const std::u16string& lowerName) {
  // Compared with a name already lowered by Lower, so the match ignores ASCII case and nothing
  // else.
  static const std::u16string kNames[] = {u"systemmonitor.dll", u"settingsmanager.dll", u"modulemanager.dll",
                                          u"messagebus.dll"};
  return std::find(std::begin(kNames), std::end(kNames), lowerName) != std::end(kNames);
}

}  // namespace

// An empty loader, path helpers or path search is replaced by a default object here; the registry
// key and version reader stay empty and are made per call in isVersionListed.
SharedLibrary::SharedLibrary(const LibraryDescriptor& descriptor, std::shared_ptr<DllLoader> loader,
                             std::shared_ptr<PathHelpers> pathHelpers, std::shared_ptr<PathSearch> pathSearch,
                             std::shared_ptr<Fennrock::FileVersionInfo> versionReader,
                             std::shared_ptr<Fennrock::CRegKey> registryKey)
    : m_fileName(descriptor.fileName),
      m_folders(descriptor.folders),
      m_loader(loader ? std::move(loader) : std::make_shared<DllLoader>()),
      m_pathHelpers(pathHelpers ? std::move(pathHelpers) : std::make_shared<PathHelpers>()),
      m_pathSearch(pathSearch ? std::move(pathSearch) : std::make_shared<PathSearch>()),
      m_registryKey(std::move(registryKey)),
      m_versionReader(std::move(versionReader)) {
  if (loadLibrary() != MODULE_STATUS_SUCCESS) {
    ETW_LOG(4, u"SharedLibrary", u"Tavin::SharedLibrary::SharedLibrary",
            u"Failed to load library: %ls. Throwing ModuleException.", m_fileName.c_str());
    throw ModuleException("Failed to load library");
  }
  if (importFunctions() != MODULE_STATUS_SUCCESS) {
    ETW_LOG(4, u"SharedLibrary", u"Tavin::SharedLibrary::SharedLibrary",
            u"Failed to import functions from library: %ls. Throwing ModuleException.", m_fileName.c_str());
    // A throwing constructor never runs the destructor, so the loaded module has to be freed here
    // or it would stay mapped.
    unloadLibrary();
    throw ModuleException("Failed to import functions from library");
  }
}

SharedLibrary::~SharedLibrary() {
  internal::guardedCall([this] { return unloadLibrary(); });
}

DWORD SharedLibrary::loadLibrary() {
  // Folders are changed in place, so m_folders holds expanded paths afterwards; the first folder
  // whose macros cannot be expanded stops the load with NOT_FOUND before any search.
  for (std::u16string& folder : m_folders) {
    if (!m_pathHelpers->expandMacros(folder)) {
      ETW_LOG(4, u"SharedLibrary", u"Tavin::SharedLibrary::loadLibrary",
              u"Failed to resolve file path, %ls, for library: %ls.", folder.c_str(), m_fileName.c_str());
      return MODULE_STATUS_NOT_FOUND;
    }
  }
  m_pathSearch->addSearchList(m_folders);
  std::u16string folder;
  if (!m_pathSearch->findFilePath(m_fileName, folder)) {
    ETW_LOG(4, u"SharedLibrary", u"Tavin::SharedLibrary::loadLibrary", u"Failed to find valid path for library: %ls.",
            m_fileName.c_str());
    return MODULE_STATUS_NOT_FOUND;
  }
  ETW_LOG(1, u"SharedLibrary", u"Tavin::SharedLibrary::loadLibrary", u"Loading %ls from %ls.", m_fileName.c_str(),
          folder.c_str());
  const std::u16string path = folder + u"\\" + m_fileName;
  // The version check runs before loadDLL, so a blocked library is never loaded at all.
  if (isBlockedVersion(folder, m_fileName)) {
    ETW_LOG(3, u"SharedLibrary", u"Tavin::SharedLibrary::loadLibrary", u"Blocked library: %ls.", path.c_str());
    return MODULE_STATUS_NOT_SUPPORTED;
  }
  if (!m_loader->loadDLL(path, &m_module)) {
    ETW_LOG(4, u"SharedLibrary", u"Tavin::SharedLibrary::loadLibrary", u"Failed to load library: %ls.",
            m_fileName.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  return MODULE_STATUS_SUCCESS;
}

bool SharedLibrary::isBlockedVersion(const std::u16string& folder, const std::u16string& fileName) {
  // An empty folder or file name counts as not blocked.
  if (folder.empty() || fileName.empty()) return false;
  const std::u16string lowerFile = Lower(fileName);
  if (IsPlatformLibrary(lowerFile)) return false;
  return isVersionListed(Lower(folder), lowerFile);
}

bool SharedLibrary::isVersionListed(const std::u16string& folder, const std::u16string& fileName) {
  // A version file that cannot be read, a list key that cannot be opened, or a missing value all
  // answer not listed, so blocking needs a positive match: a value named by the file's version
  // string whose data is that same string.
  const auto reader = m_versionReader ? m_versionReader : std::make_shared<Fennrock::FileVersionInfo>();
  if (!reader->Load(folder + u"\\" + fileName)) return false;
  const std::u16string version = reader->GetStringValue(u"FileVersion");
  const auto key = m_registryKey ? m_registryKey : std::make_shared<Fennrock::CObfuscatedRegKey>();
  const std::u16string listKey = u"SOFTWARE\\Halvex\\Tessel\\List\\" + fileName;
  if (key->Open(HKEY_LOCAL_MACHINE, listKey.c_str(), kListRead) != ERROR_SUCCESS) return false;
  std::u16string listed;
  return key->QueryStringValueToString(version.c_str(), listed) == ERROR_SUCCESS && listed == version;
}

DWORD SharedLibrary::importFunctions() {
  // Stops at the first missing export with NOT_FOUND; entries fetched before it stay set, and the
  // constructor then unloads the library.
  for (std::size_t i = 0; i < m_functions.size(); ++i) {
    m_functions[i] = m_loader->getProcAddress(m_module, kExports[i]);
    if (m_functions[i] == nullptr) {
      ETW_LOG(4, u"SharedLibrary", u"Tavin::SharedLibrary::importFunctions",
              u"Failed to load %hs function from library: %ls.", kExports[i], m_fileName.c_str());
      return MODULE_STATUS_NOT_FOUND;
    }
  }
  return MODULE_STATUS_SUCCESS;
}

DWORD SharedLibrary::unloadLibrary() {
  // A null handle means nothing is loaded, so a second call succeeds without freeing again; on a
  // failed free the handle is kept.
  if (m_module == nullptr) return MODULE_STATUS_SUCCESS;
  if (!m_loader->freeLibrary(m_module)) {
    ETW_LOG(4, u"SharedLibrary", u"Tavin::SharedLibrary::unloadLibrary", u"Failed to free library: %ls.",
            m_fileName.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  m_module = nullptr;
  return MODULE_STATUS_SUCCESS;
}

}  // namespace Tavin
