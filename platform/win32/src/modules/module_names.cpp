#include "modules/module_names.h"

#include <win32/text/casefold.h>
#include <win32/files/path.h>

namespace plat::detail {

std::u16string_view BaseName(std::u16string_view path) {
  const auto slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

bool SameModuleName(std::u16string_view fileBase, std::u16string_view asked) {
  if (EqualsNoCase(fileBase, asked)) return true;
  const auto dot = fileBase.rfind(u'.');
  return dot != std::u16string_view::npos && asked.find(u'.') == std::u16string_view::npos &&
         EqualsNoCase(fileBase.substr(0, dot), asked);
}

std::u16string WindowsNameOfHostFile(const std::string& host) {
  std::u16string name = WindowsPathOf(host);
  if (name.size() > 3 && name.ends_with(u".so")) name.replace(name.size() - 3, 3, u".dll");
  return name;
}

}  // namespace plat::detail
