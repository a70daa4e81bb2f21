/*
 * Serves LoadImageW, LoadIconW and LoadBitmapW from a module's bitmap and icon resources, plus a
 * drawn default icon for the system's IDI_APPLICATION. Resources are found with FindResourceW and
 * decoded by DecodeDib; an icon is decoded after one image of its group is chosen. Each result
 * becomes a handle through Publish. Shared loads go through a process-wide cache keyed on the
 * request. One mutex is held across every module load, so two threads asking for the same shared
 * image get one handle.
 */
#include "modules/dib.h"
#include "modules/icon_group.h"
#include "modules/image_objects.h"

#include <win32/text/casefold.h>
#include <win32/kernel/lasterror.h>
#include <win32/modules/module_resources.h>
#include <win32/base/no_destructor.h>
#include <win32/modules/resources.h>
#include <winerror.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>

namespace {

namespace img = plat::images;
using img::detail::Kind;

std::optional<std::span<const BYTE>> ResourceBytes(HINSTANCE instance, LPCWSTR name, LPCWSTR type) {
  HRSRC resource = FindResourceW(instance, name, type);
  if (resource == nullptr) return std::nullopt;
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(instance, resource)));
  // The span's length is what SizeofResource reports; nothing is returned only when FindResourceW
  // finds no resource.
  return std::span<const BYTE>(bytes, SizeofResource(instance, resource));
}

// The image of a resource at the size asked for (0: its own); ERROR_INVALID_DATA for
// bytes that are no image, ERROR_NOT_ENOUGH_MEMORY for a size past the decoder's bound.
std::optional<img::Image> Decoded(std::span<const BYTE> bytes, bool icon, LONG width, LONG height) {
  DWORD error = ERROR_SUCCESS;
  auto image = img::detail::DecodeDib(bytes, icon, width, height, error);
  if (!image) SetLastError(error);
  return image;
}

std::optional<img::Image> LoadBitmapImage(HINSTANCE instance, LPCWSTR name, LONG width, LONG height) {
  const auto bytes = ResourceBytes(instance, name, RT_BITMAP);
  if (!bytes) return std::nullopt;
  return Decoded(*bytes, false, width, height);
}

std::optional<img::Image> LoadIconImage(HINSTANCE instance, LPCWSTR name, LONG width, LONG height, UINT flags) {
  const auto group = ResourceBytes(instance, name, RT_GROUP_ICON);
  if (!group) return std::nullopt;
  // With LR_DEFAULTSIZE, a zero side becomes the default icon size, both for choosing the entry
  // and for decoding. Without it, a zero side still chooses the entry by the default size but
  // decodes at the image's own size.
  if ((flags & LR_DEFAULTSIZE) != 0) {
    width = width != 0 ? width : PTX_DEFAULT_ICON_SIZE;
    height = height != 0 ? height : PTX_DEFAULT_ICON_SIZE;
  }
  const auto entry =
      img::detail::ChooseIcon(img::detail::ReadIconGroup(*group), width != 0 ? width : PTX_DEFAULT_ICON_SIZE,
                              height != 0 ? height : PTX_DEFAULT_ICON_SIZE);
  // An empty or unreadable group leaves no entry to choose.
  if (!entry) {
    SetLastError(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  const auto bytes = ResourceBytes(instance, MAKEINTRESOURCEW(entry->id), RT_ICON);
  if (!bytes) return std::nullopt;
  // Decoding as an icon halves the header's doubled height and takes alpha from the pixels or the
  // AND mask.
  return Decoded(*bytes, true, width, height);
}

// Shared images by what was asked: the module's resources, type, name (an id, or a name
// in upper case), size and flags. An entry holds while those resources do, so a module
// loaded later at the same address never gets another's image.
using SharedKey = std::tuple<const void*, UINT, bool, WORD, std::u16string, int, int, UINT>;

// The resources are held weakly, so an entry does not keep a module's resources alive. Once they
// expire, a lookup ignores the entry and the next shared load overwrites it.
struct SharedImage {
  std::weak_ptr<const plat::resources::ResourceSet> resources;
  HANDLE handle = nullptr;
};

struct SharedImages {
  std::mutex lock;
  std::map<SharedKey, SharedImage> images;
};

SharedImages& Shared() {
  static plat::NoDestructor<SharedImages> shared;
  return *shared;
}

// The system's default application icon: a window with a blue title bar and a white
// body inside a dark frame, drawn at the size asked for.
img::Image ApplicationIconImage(LONG width, LONG height) {
  img::Image image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<std::size_t>(width) * height, 0);  // transparent around the window
  const LONG left = width / 16;
  const LONG right = width - 1 - width / 16;
  const LONG top = height / 8;
  const LONG bottom = height - 1 - height / 8;
  // For 32x32: left 2, right 29, top 4, bottom 27, and titleEnd is 4 + 32/6 = 9. Rows 4 to 9 are
  // title, and the outer ring of that rectangle is frame.
  const LONG titleEnd = top + std::max<LONG>(1, height / 6);
  for (LONG y = top; y <= bottom; ++y) {
    for (LONG x = left; x <= right; ++x) {
      std::uint32_t pixel = y <= titleEnd ? 0xFF1E5AA8u : 0xFFFFFFFFu;
      if (x == left || x == right || y == top || y == bottom) pixel = 0xFF404040u;
      image.pixels[static_cast<std::size_t>(y) * width + x] = pixel;
    }
  }
  return image;
}

// Predefined icons of the system (a null module): IDI_APPLICATION only. Shared ones are
// kept per size for the process.
HANDLE LoadSystemIcon(LPCWSTR name, int width, int height, UINT flags) {
  // Only the integer id IDI_APPLICATION is served; any string name or other id fails as not found.
  if (!IS_INTRESOURCE(name) || reinterpret_cast<ULONG_PTR>(name) != reinterpret_cast<ULONG_PTR>(IDI_APPLICATION))
    return plat::FailWith<HANDLE>(ERROR_RESOURCE_NAME_NOT_FOUND);
  const LONG w = width != 0 ? width : PTX_DEFAULT_ICON_SIZE;
  const LONG h = height != 0 ? height : PTX_DEFAULT_ICON_SIZE;
  // An unshared icon is drawn anew on each call and can be destroyed. A shared one is published as
  // shared, so DestroyIcon leaves it in the table.
  if ((flags & LR_SHARED) == 0)
    return img::detail::Publish(Kind::Icon, std::make_shared<img::Image>(ApplicationIconImage(w, h)), false);
  // This lock and map are separate from Shared(), since system icons have no module resources to
  // key on.
  static plat::NoDestructor<std::mutex> lock;
  static plat::NoDestructor<std::map<std::pair<LONG, LONG>, HANDLE>> icons;
  std::lock_guard guard(*lock);
  // operator[] inserts a null handle for a new size, which marks the icon as still to draw.
  HANDLE& icon = (*icons)[{w, h}];
  if (icon == nullptr)
    icon = img::detail::Publish(Kind::Icon, std::make_shared<img::Image>(ApplicationIconImage(w, h)), true);
  return icon;
}

}  // namespace

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height, UINT flags) {
  if ((flags & LR_LOADFROMFILE) != 0 || type == IMAGE_CURSOR) return plat::FailWith<HANDLE>(ERROR_NOT_SUPPORTED);
  if (type != IMAGE_BITMAP && type != IMAGE_ICON) return plat::FailWith<HANDLE>(ERROR_INVALID_PARAMETER);
  if (width < 0 || height < 0) return plat::FailWith<HANDLE>(ERROR_INVALID_PARAMETER);
  // A null module means the system's images, which hold only icons.
  if (instance == nullptr) {
    if (type == IMAGE_ICON) return LoadSystemIcon(name, width, height, flags);
    return plat::FailWith<HANDLE>(ERROR_RESOURCE_NAME_NOT_FOUND);
  }
  const auto id = plat::resources::ResourceId::FromPointer(name);
  if (!id) return plat::FailWith<HANDLE>(ERROR_RESOURCE_NAME_NOT_FOUND);

  DWORD error = ERROR_SUCCESS;
  const auto resources = plat::resources::ResourcesOfModule(instance, &error);
  if (!resources) return plat::FailWith<HANDLE>(error);

  const bool shared = (flags & LR_SHARED) != 0;
  // The key holds the resource set's address, both forms of the name, the size and all flags, so
  // the same image asked at another size or with other flags is another entry. Upper-casing makes
  // string names that differ only in case share an entry.
  const SharedKey key{resources.get(), type, id->IsId(), id->Id(), plat::ToUpper(id->Name()), width, height, flags};
  auto& cache = Shared();
  // The lock is held through the load and the publish, so a shared image is created once; every
  // module load, shared or not, waits on it.
  std::lock_guard guard(cache.lock);
  if (shared) {
    const auto it = cache.images.find(key);
    // A stale entry is ignored here and replaced after this load.
    if (it != cache.images.end() && !it->second.resources.expired()) return it->second.handle;
  }
  auto image = type == IMAGE_ICON ? LoadIconImage(instance, name, width, height, flags)
                                  : LoadBitmapImage(instance, name, width, height);
  if (!image) return nullptr;
  HANDLE handle = img::detail::Publish(type == IMAGE_ICON ? Kind::Icon : Kind::Bitmap,
                                       std::make_shared<img::Image>(std::move(*image)), shared);
  // Only shared loads are cached; an unshared handle is the caller's to free.
  if (shared) cache.images.insert_or_assign(key, SharedImage{resources, handle});
  return handle;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  // Always shared at the default size, so repeated calls for one module and name return one
  // handle.
  return static_cast<HICON>(LoadImageW(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
  // Unshared at the bitmap's own size: each call makes a new handle.
  return static_cast<HBITMAP>(LoadImageW(instance, name, IMAGE_BITMAP, 0, 0, 0));
}
