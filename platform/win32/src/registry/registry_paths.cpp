/*
 * Maps a key path named below a predefined root to the hive and path where the key is kept,
 * applying the 32-bit view's redirection into "WOW6432Node" for SOFTWARE and for the listed class
 * keys. PredefinedRoot turns an HKEY into a Root, AppendPath splits caller text into names, Locate
 * turns a root and names into hive locations, and Walk follows one location through a Session's
 * tree. For HKEY_CLASSES_ROOT, Locate yields two locations: the user's classes first, then the
 * machine's.
 */
#include "registry/registry_paths.h"

#include <win32/text/casefold.h>
#include <win32/registry/registry.h>
#include <winerror.h>

#include <algorithm>
#include <array>

namespace plat::reg {
namespace {

// Keys of the classes that the 32-bit view finds below "Wow6432Node".
constexpr std::array<std::u16string_view, 5> kRedirectedClasses = {u"CLSID", u"Interface", u"DirectShow", u"Media Type",
                                                                   u"MediaFoundation"};

// False past the end of the path, so callers may probe indexes the path may not have.
bool Is(const Path& path, std::size_t i, std::u16string_view name) {
  return path.size() > i && EqualsNoCase(path[i], name);
}

Path Join(Path base, const Path& path, std::size_t from) {
  // `from` is clamped to the path's size, so a start past the end appends nothing instead of
  // reading out of range.
  base.insert(base.end(), path.begin() + static_cast<std::ptrdiff_t>(std::min(from, path.size())), path.end());
  return base;
}

Path Classes(Path base, const Path& rest, std::size_t from, bool view32) {
  // Only the first name after the classes key is checked. For example, with view32 and rest
  // {"CLSID","{x}"} from 0, the result is base + Wow6432Node + CLSID + {x}. A name not in the
  // list, or the 64-bit view, gives base + rest.
  const bool redirected = view32 && rest.size() > from &&
                          std::any_of(kRedirectedClasses.begin(), kRedirectedClasses.end(),
                                      [&](std::u16string_view name) { return EqualsNoCase(rest[from], name); });
  if (redirected) base.emplace_back(u"Wow6432Node");
  return Join(std::move(base), rest, from);
}

Path Machine(const Path& logical, bool view32) {
  // The 64-bit view, paths outside SOFTWARE, and paths that already name WOW6432Node all come back
  // unchanged, so a path is never redirected twice.
  if (!view32 || !Is(logical, 0, u"SOFTWARE") || Is(logical, 1, u"WOW6432Node")) return logical;
  if (Is(logical, 1, u"Classes")) return Classes({logical[0], logical[1]}, logical, 2, view32);
  // For example, SOFTWARE\Vendor in the 32-bit view becomes SOFTWARE\WOW6432Node\Vendor, keeping
  // the caller's spelling of the first name.
  return Join({logical[0], u"WOW6432Node"}, logical, 1);
}

// A path below the user's own key.
Path User(std::u16string_view sid, const Path& logical, std::size_t from, bool view32) {
  // The user's key is named by the SID alone. Only Software\Classes below it takes class
  // redirection; everything else is joined as given.
  const Path base{std::u16string(sid)};
  if (Is(logical, from, u"Software") && Is(logical, from + 1, u"Classes"))
    return Classes({base[0], logical[from], logical[from + 1]}, logical, from + 2, view32);
  return Join(base, logical, from);
}

}  // namespace

std::optional<Root> PredefinedRoot(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return Root::ClassesRoot;
  if (key == HKEY_CURRENT_USER) return Root::CurrentUser;
  if (key == HKEY_LOCAL_MACHINE) return Root::LocalMachine;
  if (key == HKEY_USERS) return Root::Users;
  if (key == HKEY_CURRENT_CONFIG) return Root::CurrentConfig;
  return std::nullopt;
}

// Names are appended as they are found, so a failing call may leave the names before the bad one
// in `path`. Empty text succeeds and appends nothing. Only one trailing backslash is dropped:
// "a\b\" gives {a,b}, while "a\\" and "a\\b" fail with ERROR_BAD_PATHNAME at the empty name.
LONG AppendPath(std::u16string_view text, Path& path) {
  if (text.empty()) return ERROR_SUCCESS;
  if (text.front() == u'\\') return ERROR_BAD_PATHNAME;
  if (text.back() == u'\\') text.remove_suffix(1);
  std::size_t start = 0;
  for (;;) {
    // find gives npos when no backslash follows; min turns that into the text's end, so the last
    // name is taken and ends the loop.
    const auto end = std::min(text.find(u'\\', start), text.size());
    const auto name = text.substr(start, end - start);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    if (name.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
    path.emplace_back(name);
    if (end == text.size()) return ERROR_SUCCESS;
    start = end + 1;
  }
}

std::vector<Location> Locate(Root root, const Path& logical, bool view32, std::u16string_view userSid) {
  switch (root) {
    case Root::LocalMachine:
      return {{HiveId::Machine, Machine(logical, view32)}};
    case Root::CurrentUser:
      return {{HiveId::Users, User(userSid, logical, 0, view32)}};
    case Root::Users:
      // When the first name is the current user's SID, ignoring case, the rest is placed as for
      // HKEY_CURRENT_USER, with class redirection. Other keys below HKEY_USERS are taken as named.
      if (Is(logical, 0, userSid)) return {{HiveId::Users, User(userSid, logical, 1, view32)}};
      return {{HiveId::Users, logical}};
    case Root::CurrentConfig:
      // A fixed machine path with no view redirection.
      return {{HiveId::Machine, Join({u"SYSTEM", u"CurrentControlSet", u"Hardware Profiles", u"Current"}, logical, 0)}};
    case Root::ClassesRoot:
      // The user's location comes first and the machine's last, so lookups prefer the user's
      // classes and new keys go to the machine's.
      return {{HiveId::Users, Classes({std::u16string(userSid), u"Software", u"Classes"}, logical, 0, view32)},
              {HiveId::Machine, Classes({u"SOFTWARE", u"Classes"}, logical, 0, view32)}};
  }
  // Reached only for a Root value outside the enumerators.
  return {};
}

// Starts at the hive's root and follows each name. Once a lookup gives null, the result stays
// null. An empty path gives the root itself.
std::shared_ptr<Key> Walk(Session& session, const Location& location) {
  auto key = session.Root(location.hive);
  for (const auto& name : location.path) {
    if (!key) break;
    key = key->Find(name);
  }
  return key;
}

}  // namespace plat::reg
