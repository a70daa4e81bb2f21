/*
 * Maps the product's Windows paths onto host files below the machine root and back.
 * FullWindowsPath makes an input absolute against the process's current folder and normalises it.
 * HostPathOf then maps drive L to root/L and Z to the host's "/", matches each name without regard
 * to case, and refuses a result whose links lead out of the root's drive folders. Before the first
 * mapping, the root's folder layout is prepared; a root change clears the current folder and that
 * prepared flag through a hook.
 */
#include <knownfolders.h>
#include <win32/text/casefold.h>
#include <win32/files/known_folders.h>
#include <win32/files/machine.h>
#include <win32/files/machine_layout.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include <mutex>
#include <vector>

namespace plat {
namespace {

struct PathState {
  std::mutex lock;
  std::u16string currentDirectory;  // empty until first used
  std::recursive_mutex prepareLock;  // a preparation may look paths up itself
  bool prepared = false;
};

PathState& Paths() {
  // The hook is registered when the state is first built; it makes the next call derive the
  // current folder and the layout for the new root.
  static PathState state = [] {
    OnMachineRootChanged([] {
      auto& s = Paths();
      std::lock_guard guard(s.lock);
      s.currentDirectory.clear();
      std::lock_guard prepareGuard(s.prepareLock);
      s.prepared = false;
    });
    return PathState{};
  }();
  return state;
}


bool IsBadNameChar(char16_t c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// A process starts in the system folder, as a service does at home: a path without a
// drive lies on the machine's system drive, never in the host's working folder.
std::u16string CurrentDirectoryLocked(PathState& s) {
  // Derived lazily, and again after a root change; with no known System folder it is "C:\".
  if (s.currentDirectory.empty()) s.currentDirectory = KnownFolderPath(FOLDERID_System).value_or(u"C:\\");
  return s.currentDirectory;
}

constexpr int kMostLinks = 40;  // as the host allows on one path

// Where `host` (below `drive`, the host folder of a drive of the machine root) really
// is, every symbolic link on its way followed, whether its target exists or not. Nothing
// when the links go round in circles.
std::optional<std::filesystem::path> RealLocation(const std::filesystem::path& drive,
                                                  const std::filesystem::path& host) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(drive, ec);
  if (ec) return std::nullopt;
  std::vector<std::filesystem::path> pending;  // names still to walk, the next one last
  // Pushed in reverse so that the first name is popped first.
  for (const auto& name : host.lexically_relative(drive)) pending.insert(pending.begin(), name);
  int links = 0;
  while (!pending.empty()) {
    const auto name = std::move(pending.back());
    pending.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // ".." drops the last resolved name; at the host's "/" it stays there.
      real = real.parent_path();
      continue;
    }
    auto next = real / name;
    const auto status = std::filesystem::symlink_status(next, ec);
    // A name that is no link, or whose status cannot be read (a missing one, say), is appended as
    // it stands.
    if (!std::filesystem::is_symlink(status)) {
      real = std::move(next);
      continue;
    }
    // More than 40 links on one path is taken as a loop.
    if (++links > kMostLinks) return std::nullopt;
    const auto target = std::filesystem::read_symlink(next, ec);
    if (ec) return std::nullopt;
    // An absolute target restarts at "/"; a relative one resolves against the link's folder, which
    // real still is. Its names go on top of the stack. Example: drive /r/C, host /r/C/a/b, a
    // linked to ../x: pending becomes b, x, .., giving /r, /r/x, /r/x/b.
    if (target.is_absolute()) real = "/";
    const auto relative = target.relative_path();
    const std::vector<std::filesystem::path> names(relative.begin(), relative.end());
    pending.insert(pending.end(), names.rbegin(), names.rend());
  }
  return real;
}

// Whether `host` stays within the drive folders of the machine root once its links are
// followed: a link below the root must not lead the product's file calls out of it (or
// into the platform's own files beside the drives).
bool StaysOnMachine(const std::filesystem::path& root, char16_t drive, const std::filesystem::path& host) {
  const auto real = RealLocation(root / std::string(1, static_cast<char>(drive)), host);
  std::error_code ec;
  const auto realRoot = std::filesystem::weakly_canonical(root, ec);
  if (!real || ec) return false;
  const auto relative = real->lexically_relative(realRoot);
  const auto first = relative.begin();
  if (relative.empty() || first == relative.end()) return false;
  const auto folder = first->string();
  // Only a single-letter folder from A to Y below the canonical root passes: /r/C/a passes, while
  // /r/platform/machine.conf and anything outside the root (a leading "..") do not.
  return folder.size() == 1 && folder[0] >= 'A' && folder[0] < 'Z';
}

void SetPathError(DWORD* error, DWORD code) {
  if (error != nullptr) *error = code;
}

}  // namespace

std::optional<std::u16string> FullWindowsPath(std::u16string_view input, DWORD* error) {
  if (input.empty()) {
    SetPathError(error, ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  std::u16string path(input);
  for (auto& c : path)
    if (c == u'/') c = u'\\';

  if (path.starts_with(u"\\\\?\\")) {
    path.erase(0, 4);
    if (path.size() >= 4 && EqualsNoCase(std::u16string_view(path).substr(0, 4), u"UNC\\")) {
      SetPathError(error, ERROR_BAD_NETPATH);
      return std::nullopt;
    }
  } else if (path.starts_with(u"\\\\.\\")) {
    SetPathError(error, ERROR_INVALID_NAME);
    return std::nullopt;
  } else if (path.starts_with(u"\\\\")) {
    SetPathError(error, ERROR_BAD_NETPATH);
    return std::nullopt;
  }

  // Split into a drive and a rooted remainder.
  char16_t drive;
  std::u16string rest;
  if (path.size() >= 2 && path[1] == u':' && IsDriveLetter(path[0])) {
    drive = ToUpper(path[0]);
    rest = path.substr(2);
    if (rest.empty() || !plat::IsPathSeparator(rest[0])) {
      // Drive-relative: against the current folder when it is on that drive.
      const auto current = CurrentDirectory();
      // With current folder C:\Windows\System32, "C:x" becomes \Windows\System32\x and "D:x"
      // becomes \x; a doubled separator from a root current folder collapses in the split below.
      rest = (ToUpper(current[0]) == drive ? current.substr(2) + u"\\" : std::u16string(u"\\")) + rest;
    }
  } else {
    const auto current = CurrentDirectory();
    drive = ToUpper(current[0]);
    // A rooted "\a" keeps the current drive; a relative name is joined to the current folder.
    rest = plat::IsPathSeparator(path[0]) ? path : current.substr(2) + u"\\" + path;
  }

  std::vector<std::u16string> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && plat::IsPathSeparator(rest[i])) ++i;
    std::size_t end = i;
    while (end < rest.size() && !plat::IsPathSeparator(rest[end])) ++end;
    std::u16string name = rest.substr(i, end - i);
    i = end;
    if (name.empty() || name == u".") continue;
    if (name == u"..") {
      // ".." never climbs above the drive's root: "C:\..\a" gives C:\a.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
    if (name.empty()) continue;
    for (char16_t c : name) {
      if (IsBadNameChar(c)) {
        SetPathError(error, ERROR_INVALID_NAME);
        return std::nullopt;
      }
    }
    parts.push_back(std::move(name));
  }

  // Example: "c:/a/./b/../c. " becomes "C:\a\c"; only the bare drive root ends in a separator.
  std::u16string full{drive, u':', u'\\'};
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k != 0) full += u'\\';
    full += parts[k];
  }
  return full;
}

std::optional<std::filesystem::path> HostPathOf(std::u16string_view path, DWORD* error) {
  const auto full = FullWindowsPath(path, error);
  if (!full) return std::nullopt;
  // Prepared first, so the layout folders exist for the name matching below.
  EnsureMachinePrepared();

  const char16_t drive = (*full)[0];
  const auto root = MachineRoot();
  std::filesystem::path host =
      drive == u'Z' ? std::filesystem::path("/") : root / std::string(1, static_cast<char>(drive));
  bool matching = true;  // still walking names that exist
  std::size_t i = 3;
  while (i < full->size()) {
    std::size_t end = full->find(u'\\', i);
    if (end == std::u16string::npos) end = full->size();
    const std::u16string_view name = std::u16string_view(*full).substr(i, end - i);
    i = end + 1;
    auto candidate = host / Utf16ToUtf8(name);
    if (matching) {
      std::error_code ec;
      // symlink_status counts a dangling link as an exact match.
      if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) {
        bool found = false;
        // Otherwise the first entry in directory order that is equal without regard to case is
        // taken: "C:\windows\system32" finds root/C/Windows/System32. Once a name matches nothing,
        // the rest are appended as given.
        for (const auto& entry : std::filesystem::directory_iterator(host, ec)) {
          if (EqualsNoCase(Utf8ToUtf16(entry.path().filename().string()), name)) {
            candidate = entry.path();
            found = true;
            break;
          }
        }
        matching = found;
      }
    }
    host = std::move(candidate);
  }
  // Z paths are not checked; any other path whose links leave the machine fails with
  // ERROR_ACCESS_DENIED.
  if (drive != u'Z' && !StaysOnMachine(root, drive, host)) {
    SetPathError(error, ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  return host;
}

std::u16string WindowsPathOf(const std::filesystem::path& host) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(host, ec).lexically_normal();
  // Relative to MachineRoot as returned, not canonicalised: a path below root/L maps to L:\...,
  // anything else to Z: and its host path, so /tmp/x/ gives Z:\tmp\x.
  const auto rel = absolute.lexically_relative(MachineRoot());
  auto first = rel.begin();
  if (!rel.empty() && first != rel.end()) {
    const auto drive = first->string();
    if (drive.size() == 1 && drive[0] >= 'A' && drive[0] <= 'Z') {
      std::u16string out{static_cast<char16_t>(drive[0]), u':', u'\\'};
      bool firstName = true;
      for (auto it = std::next(first); it != rel.end(); ++it) {
        if (it->empty()) continue;
        if (!firstName) out += u'\\';
        out += Utf8ToUtf16(it->string());
        firstName = false;
      }
      return out;
    }
  }
  std::u16string out = u"Z:" + Utf8ToUtf16(absolute.string());
  for (auto& c : out)
    if (c == u'/') c = u'\\';
  while (out.size() > 3 && out.back() == u'\\') out.pop_back();
  return out;
}

std::u16string CurrentDirectory() {
  auto& s = Paths();
  std::lock_guard guard(s.lock);
  return CurrentDirectoryLocked(s);
}

bool SetCurrentDirectoryPath(std::u16string_view path, DWORD* error) {
  const auto full = FullWindowsPath(path, error);
  if (!full) return false;
  const auto host = HostPathOf(*full, error);
  std::error_code ec;
  if (!host || !std::filesystem::is_directory(*host, ec)) {
    // An existing non-folder gives ERROR_DIRECTORY and anything else ERROR_PATH_NOT_FOUND,
    // replacing any error HostPathOf set.
    SetPathError(error, host && std::filesystem::exists(*host, ec) ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
    return false;
  }
  auto& s = Paths();
  std::lock_guard guard(s.lock);
  // The normalised Windows path is kept; FullWindowsPath resolves relative inputs against it.
  s.currentDirectory = *full;
  return true;
}

void EnsureMachinePrepared() {
  auto& s = Paths();
  std::lock_guard guard(s.prepareLock);
  if (s.prepared) return;
  // Set before the work, so a lookup that the preparation makes on this thread re-enters the
  // recursive lock and returns here at once.
  s.prepared = true;
  detail::PrepareMachineLayout(MachineRoot());
}

}  // namespace plat
