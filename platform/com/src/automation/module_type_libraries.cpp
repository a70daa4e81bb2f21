/*
 * Keeps a process-wide, mutex-guarded list of type library descriptions that modules declare, each
 * paired with the module holding the anchor address. A lookup copies the list under the lock. It
 * then compares each module's current file path with the asked name, ignoring case, either as a
 * full path or, for a name without slashes, as the file name alone.
 */
#include "automation/module_type_libraries.h"

#include <win32/text/casefold.h>
#include <win32/base/no_destructor.h>
#include <win32/modules/module.h>

#include <mutex>
#include <vector>

namespace plat::com {
namespace {

struct Declared {
  const TypeLibraryDescription& (*describe)();
  HMODULE module;
};

struct Declarations {
  std::mutex lock;
  std::vector<Declared> items;
};

// Never destroyed: a module still loaded at the process's end forgets its declaration
// from its own destructors, in whatever order they run.
Declarations& All() {
  static NoDestructor<Declarations> declarations;
  return *declarations;
}

std::u16string FileNameOf(HMODULE module) {
  WCHAR buffer[1024];
  const DWORD length = GetModuleFileNameW(module, buffer, 1024);
  // A failed or truncated path yields an empty string.
  return std::u16string(buffer, length < 1024 ? length : 0);
}

std::u16string_view LastPart(std::u16string_view path) {
  const auto slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

bool Matches(std::u16string_view asked, const std::u16string& moduleFile) {
  if (EqualsNoCase(asked, moduleFile)) return true;
  return asked.find_first_of(u"\\/") == std::u16string_view::npos && EqualsNoCase(asked, LastPart(moduleFile));
}

}  // namespace

void AddModuleTypeLibrary(const TypeLibraryDescription& (*describe)(), const void* anchor) {
  auto& all = All();
  std::lock_guard guard(all.lock);
  all.items.push_back({describe, ModuleFromAddress(anchor)});
}

void RemoveModuleTypeLibrary(const TypeLibraryDescription& (*describe)()) {
  auto& all = All();
  std::lock_guard guard(all.lock);
  // Every entry with this function is removed, so duplicate declarations go with one call.
  std::erase_if(all.items, [&](const Declared& d) { return d.describe == describe; });
}

ModuleTypeLibrary TypeLibraryOfFile(std::u16string_view file) {
  std::vector<Declared> items;
  {
    auto& all = All();
    std::lock_guard guard(all.lock);
    // The copy lets describe() and the file-name calls run without holding the lock.
    items = all.items;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (const Declared& d : items) {
      std::u16string path = FileNameOf(d.module);
      if (Matches(file, path)) return {&d.describe(), std::move(path)};
    }
    // "C:\...\X.dll\1" names the library's first type library.
    const auto slash = file.find_last_of(u'\\');
    // Only one trailing "\digits" part is stripped, and only after a backslash; otherwise the
    // search ends.
    if (slash == std::u16string_view::npos || slash + 1 == file.size() ||
        file.find_first_not_of(u"0123456789", slash + 1) != std::u16string_view::npos)
      break;
    file = file.substr(0, slash);
  }
  return {};
}

}  // namespace plat::com
