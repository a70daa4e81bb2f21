// Registry paths of the form "HKLM\SOFTWARE\X".
#include "providers/substitution/url_substitution.h"

#include <win32/text/casefold.h>

#include <string_view>

namespace providers {
namespace {

// Splits a registry path at its first backslash into a root key and a subkey. The part before the
// backslash is looked up, without regard to case, in a table of short and long root names. A first
// part not in the table keeps the whole path, backslash included, as a subkey of
// HKEY_LOCAL_MACHINE.
struct RootName {
  std::u16string_view name;
  HKEY key;
};

// Every entry is a distinct name, so the loop below matches at most one of them.
const RootName kRootNames[] = {
    {u"HKCR", HKEY_CLASSES_ROOT},   {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {u"HKCU", HKEY_CURRENT_USER},   {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {u"HKCC", HKEY_CURRENT_CONFIG}, {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {u"HKLM", HKEY_LOCAL_MACHINE},  {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {u"HKU", HKEY_USERS},           {u"HKEY_USERS", HKEY_USERS},
};

}  // namespace

BOOL SplitRegistryPath(LPCWSTR path, LPWSTR subKey, HKEY* root) {
  if (path == nullptr || *path == 0 || subKey == nullptr || root == nullptr) return FALSE;
  const std::u16string_view whole(path);
  const std::size_t slash = whole.find(u'\\');
  // "HKLM\" is rejected because nothing follows the slash, while "X\Y" with an unknown X passes.
  if (slash == std::u16string_view::npos || slash + 1 == whole.size()) return FALSE;
  const std::u16string_view first = whole.substr(0, slash);
  HKEY key = HKEY_LOCAL_MACHINE;
  // The defaults for an unknown first part: "SOFTWARE\X" stays whole under HKLM, while
  // "HKLM\SOFTWARE\X" becomes "SOFTWARE\X".
  std::u16string_view rest = whole;
  for (const RootName& candidate : kRootNames) {
    if (plat::EqualsNoCase(first, candidate.name)) {
      key = candidate.key;
      rest = whole.substr(slash + 1);
      break;
    }
  }
  // Leaves room for the terminator: a 259-character subkey fits, a 260-character one fails before
  // subKey or root is written.
  if (rest.size() >= kMaxSubKeyChars) return FALSE;
  // copy writes no terminator, so the next line adds it.
  rest.copy(subKey, rest.size());
  subKey[rest.size()] = 0;
  *root = key;
  return TRUE;
}

}  // namespace providers
