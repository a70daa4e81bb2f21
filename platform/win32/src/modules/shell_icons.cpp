/*
 * Implements ExtractIconExW and SHGetFileInfoW over the platform's resource reader. ExtractIconExW
 * loads the file as an image-resource module and takes the ordered group list from IconGroups. It
 * picks groups from that list by position or, for a negative index, by group id, and LoadGroupIcon
 * turns each chosen group into HICONs. SHGetFileInfoW asks it for group 0 and falls back to
 * DocumentIcon's drawn page.
 */
#include <win32/text/casefold.h>
#include <win32/modules/resources.h>
#include <win32/modules/shell_icons.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

namespace res = plat::resources;

struct LibraryFreer {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using IconLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryFreer>;

// Whether the file can be opened for reading; the last error tells why not.
bool Readable(LPCWSTR file) {
  // The wide share mode lets the probe succeed while others hold the file open; the handle is
  // closed at once, so only the check remains.
  HANDLE handle = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

// Named groups by name without case, then ids ascending: the order of the resource
// directory at home. Each group once, whatever its languages.
std::vector<res::ResourceId> IconGroups(HMODULE module) {
  std::vector<res::ResourceId> groups;
  const auto resources = res::ResourcesOfModule(module);
  if (!resources) return groups;
  for (const auto& item : resources->Items()) {
    // A group present in several languages comes as several items, hence the search before each
    // push.
    if (item.type == res::ResourceId(14) && std::find(groups.begin(), groups.end(), item.name) == groups.end()) {
      groups.push_back(item.name);
    }
  }
  std::sort(groups.begin(), groups.end(), [](const res::ResourceId& a, const res::ResourceId& b) {
    if (a.IsId() != b.IsId()) return !a.IsId();
    return a.IsId() ? a.Id() < b.Id() : plat::CompareNoCase(a.Name(), b.Name()) < 0;
  });
  return groups;
}

HICON LoadGroupIcon(HMODULE module, const res::ResourceId& group, int size) {
  // The name borrows the group's own string, so it is valid only while `group` lives; a failed
  // load returns null, which the caller stores as is.
  LPCWSTR name = group.IsId() ? MAKEINTRESOURCEW(group.Id()) : group.Name().c_str();
  return static_cast<HICON>(LoadImageW(module, name, IMAGE_ICON, size, size, 0));
}

// The shell's icon of a document without one of its own: a white page with a grey
// border.
HICON DocumentIcon(int size) {
  plat::images::Image image;
  image.width = size;
  image.height = size;
  image.pixels.resize(static_cast<std::size_t>(size) * size);
  // For size 32, left is 4 and right is 27, so columns 4 to 27 hold the page, with its border on
  // columns 4 and 27 and on rows 0 and 31.
  const int left = size / 8;
  const int right = size - 1 - size / 8;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      std::uint32_t pixel = 0;  // transparent outside the page
      if (x >= left && x <= right) {
        const bool border = x == left || x == right || y == 0 || y == size - 1;
        pixel = border ? 0xFF808080u : 0xFFFFFFFFu;
      }
      image.pixels[static_cast<std::size_t>(y) * size + x] = pixel;
    }
  }
  return plat::images::NewIcon(std::move(image));
}

}  // namespace

UINT ExtractIconExW(LPCWSTR file, int index, HICON* large, HICON* small, UINT icons) {
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return UINT_MAX;
  }
  if (!Readable(file)) return UINT_MAX;
  if (index < -0xFFFF) return 0;
  const IconLibrary module(LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);  // a readable file without resources
    return 0;
  }
  const std::vector<res::ResourceId> groups = IconGroups(module.get());
  if (groups.empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  // With both arrays null, -1 asks only for the count; with an array given, -1 instead selects the
  // group with id 1.
  if (index == -1 && large == nullptr && small == nullptr) return static_cast<UINT>(groups.size());

  std::size_t first = 0;
  if (index >= 0) {
    first = static_cast<std::size_t>(index);
  } else {
    const res::ResourceId wanted(static_cast<WORD>(-index));
    // An index of -5 looks for id 5; an id not present leaves first at groups.size(), so the loop
    // takes nothing and 0 is returned.
    first = static_cast<std::size_t>(std::find(groups.begin(), groups.end(), wanted) - groups.begin());
  }
  UINT taken = 0;
  // Slot n of both arrays holds the same group; at most `icons` slots are filled, and an index
  // past the end fills none.
  for (std::size_t i = first; i < groups.size() && taken < icons; ++i, ++taken) {
    if (large != nullptr) large[taken] = LoadGroupIcon(module.get(), groups[i], PTX_DEFAULT_ICON_SIZE);
    if (small != nullptr) small[taken] = LoadGroupIcon(module.get(), groups[i], PTX_SMALL_ICON_SIZE);
  }
  return taken;
}

DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD /*fileAttributes*/, SHFILEINFOW* info, UINT infoSize, UINT flags) {
  constexpr UINT kKnownFlags = SHGFI_ICON | SHGFI_SMALLICON | SHGFI_LARGEICON | SHGFI_USEFILEATTRIBUTES;
  if ((flags & ~kKnownFlags) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  if (path == nullptr || info == nullptr || infoSize < sizeof(SHFILEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::memset(info, 0, sizeof *info);
  const bool touchFile = (flags & SHGFI_USEFILEATTRIBUTES) == 0;
  // A missing path returns 0 with the error GetFileAttributesW left.
  if (touchFile && GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return 0;
  if ((flags & SHGFI_ICON) == 0) return 1;
  const int size = (flags & SHGFI_SMALLICON) != 0 ? PTX_SMALL_ICON_SIZE : PTX_DEFAULT_ICON_SIZE;
  HICON icon = nullptr;
  const bool small = size == PTX_SMALL_ICON_SIZE;
  if (touchFile) {
    // UINT_MAX and 0 both mean no icon, so either one falls back to the drawn page below.
    const UINT found = ExtractIconExW(path, 0, small ? nullptr : &icon, small ? &icon : nullptr, 1);
    if (found == UINT_MAX || found == 0) icon = nullptr;
  }
  info->hIcon = icon != nullptr ? icon : DocumentIcon(size);
  return 1;
}
