/*
 * Loads and frees libraries over the host's shared libraries. A name first gets its extension and,
 * for code, is matched against the built-in system modules. A name with a folder resolves to one
 * full path. A bare name is looked up among the libraries already loaded, then tried in each
 * search folder in order. The first candidate with a host file decides the outcome; AcquireLibrary
 * counts references and ReleaseLibrary drops them.
 */
#include "modules/loaded_libraries.h"
#include "modules/module_names.h"
#include "modules/system_modules.h"

#include <knownfolders.h>
#include <win32/text/casefold.h>
#include <win32/files/known_folders.h>
#include <win32/kernel/lasterror.h>
#include <win32/modules/module.h>
#include <win32/files/path.h>
#include <winerror.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using plat::detail::LoadKind;

// Any of these flags makes a load resource-only, as KindOf decides.
constexpr DWORD kResourceOnly =
    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;
constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                               LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                               LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
// Every flag the loader accepts; any other bit fails the call.
constexpr DWORD kKnownLoadFlags = DONT_RESOLVE_DLL_REFERENCES | LOAD_WITH_ALTERED_SEARCH_PATH |
                              LOAD_IGNORE_CODE_AUTHZ_LEVEL | kResourceOnly | kSearchFlags;

// A separator or drive colon means the name carries its own folder and skips the search.
bool HasFolder(std::u16string_view name) { return name.find_first_of(u"\\/:") != std::u16string_view::npos; }

// As at home: a name without an extension means "name.dll"; a trailing dot means no
// extension at all.
std::u16string WithExtension(std::u16string_view name) {
  const auto base = plat::detail::BaseName(name);
  // "foo" gives "foo.dll", "foo." gives "foo", and "foo.ocx" stays as it is; only the base name is
  // tested for a dot.
  if (!base.empty() && base.back() == u'.') return std::u16string(name.substr(0, name.size() - 1));
  if (base.find(u'.') == std::u16string_view::npos) return std::u16string(name) + u".dll";
  return std::u16string(name);
}

std::optional<std::u16string> ProgramFolder() {
  WCHAR path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  // A length that reaches the buffer's size may be a cut path, so it counts as failure.
  if (length == 0 || length >= std::size(path)) return std::nullopt;
  const std::u16string_view full(path, length);
  // The folder keeps its trailing separator: it is the full path less its base name.
  return std::u16string(full.substr(0, full.size() - plat::detail::BaseName(full).size()));
}

// The folders a name without a folder is looked for in, in order.
std::vector<std::u16string> SearchFolders(DWORD flags) {
  // Any of these flags limits the search to the folders they name, while DLL_LOAD_DIR and
  // USER_DIRS neither limit it nor add a folder. With none of them, the program folder, System32,
  // Windows and the current directory are all searched. SYSTEM32 alone gives only System32;
  // DEFAULT_DIRS gives the program folder and System32.
  const bool restricted = (flags & (LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                    LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) != 0;
  const bool application =
      !restricted || (flags & (LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) != 0;
  const bool system = !restricted || (flags & (LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) != 0;
  std::vector<std::u16string> folders;
  auto add = [&](std::optional<std::u16string> folder) {
    // A folder that cannot be found is skipped.
    if (folder) folders.push_back(std::move(*folder));
  };
  if (application) add(ProgramFolder());
  if (system) add(plat::KnownFolderPath(FOLDERID_System));
  if (!restricted) {
    add(plat::KnownFolderPath(FOLDERID_Windows));
    add(plat::CurrentDirectory());
  }
  return folders;
}

std::u16string Join(std::u16string folder, std::u16string_view name) {
  // Avoids doubling a separator; an empty folder leaves the name as it is.
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  return folder + std::u16string(name);
}

LoadKind KindOf(DWORD flags) {
  // Tested first because this flag is also in kResourceOnly; combined with a datafile flag, it
  // still means an image resource.
  if ((flags & LOAD_LIBRARY_AS_IMAGE_RESOURCE) != 0) return LoadKind::ImageResource;
  if ((flags & kResourceOnly) != 0) return LoadKind::DataFile;
  return LoadKind::Code;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR fileName) { return LoadLibraryExW(fileName, nullptr, 0); }

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags) {
  // The file handle must be null, and LOAD_WITH_ALTERED_SEARCH_PATH cannot be combined with any
  // LOAD_LIBRARY_SEARCH_ flag.
  if (fileName == nullptr || file != nullptr || (flags & ~kKnownLoadFlags) != 0 ||
      ((flags & LOAD_WITH_ALTERED_SEARCH_PATH) != 0 && (flags & kSearchFlags) != 0))
    return plat::FailWith<HMODULE>(ERROR_INVALID_PARAMETER);
  if (*fileName == 0) return plat::FailWith<HMODULE>(ERROR_MOD_NOT_FOUND);
  plat::detail::EnsurePlatformModules();
  const std::u16string name = WithExtension(fileName);
  const LoadKind kind = KindOf(flags);
  if (kind == LoadKind::Code) {
    // Built-in modules win over files only for code; a resource-only load of the same name goes to
    // the file.
    if (HMODULE system = plat::detail::FindSystemModule(name)) return system;
  }

  std::vector<std::u16string> candidates;
  if (HasFolder(name)) {
    auto full = plat::FullWindowsPath(name);
    if (!full) return plat::FailWith<HMODULE>(ERROR_MOD_NOT_FOUND);
    candidates.push_back(std::move(*full));
  } else {
    if (kind == LoadKind::Code) {
      // A bare name already loaded as code is reused with one more reference, before any folder is
      // searched.
      if (HMODULE loaded = plat::detail::AcquireLoadedLibrary(name)) return loaded;
    }
    for (auto& folder : SearchFolders(flags)) candidates.push_back(Join(std::move(folder), name));
  }
  for (const auto& candidate : candidates) {
    const auto host = plat::detail::HostLibraryFile(candidate);
    if (!host) continue;
    DWORD error = ERROR_SUCCESS;
    HMODULE module = plat::detail::AcquireLibrary(*host, kind, error);
    // The first candidate with a host file ends the search even if loading it fails; later folders
    // are not tried.
    return module != nullptr ? module : plat::FailWith<HMODULE>(error);
  }
  return plat::FailWith<HMODULE>(ERROR_MOD_NOT_FOUND);
}

BOOL FreeLibrary(HMODULE module) {
  // A library this loader holds is released by its reference count, and the call succeeds even
  // while references remain.
  if (plat::detail::ReleaseLibrary(module)) return TRUE;
  // The program, the system modules and the libraries the program was linked with stay.
  if (module != nullptr && !plat::detail::IsResourceOnlyHandle(module) &&
      (plat::detail::IsSystemModule(module) || !plat::HostFileOfModule(module).empty()))
    return TRUE;
  // Anything else fails as not found, including null and a resource-only handle no longer held.
  SetLastError(ERROR_MOD_NOT_FOUND);
  return FALSE;
}
