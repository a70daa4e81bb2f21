/*
 * Keeps the process's table of handles for icons, bitmaps and other GDI objects. Each handle is an
 * integer mapped to an entry that holds the image or object, its kind and whether it is shared.
 * Lookups copy the entry out under the table's mutex, so the caller's shared_ptr keeps the image
 * alive even if the handle is removed meanwhile. DestroyIcon and DeleteObject remove only entries
 * of the matching kind and leave shared ones in place.
 */
#include "modules/image_objects.h"

#include <win32/kernel/lasterror.h>
#include <win32/base/no_destructor.h>
#include <winerror.h>

#include <map>
#include <mutex>
#include <optional>

namespace plat::images::detail {
namespace {

struct ImageEntry {
  Kind kind = Kind::Bitmap;
  std::shared_ptr<Image> image;
  bool shared = false;
  // Set only for Kind::Other entries; image is set only for icons and bitmaps.
  std::shared_ptr<GdiObject> object;  // Kind::Other
};

struct ImageTableState {
  std::mutex lock;
  std::map<std::uintptr_t, ImageEntry> entries;
  std::uintptr_t next = 0x10000;  // above the values of integer resource names
};

ImageTableState& ImageTable() {
  static NoDestructor<ImageTableState> table;
  return *table;
}

std::optional<ImageEntry> Lookup(const void* handle) {
  auto& table = ImageTable();
  std::lock_guard guard(table.lock);
  const auto it = table.entries.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == table.entries.end()) return std::nullopt;
  // Returned by value, so the copy and its references outlive the lock.
  return it->second;
}

// Removes an image of `kind` unless it is shared; false when the handle is no such image.
bool Remove(const void* handle, Kind kind) {
  auto& table = ImageTable();
  std::lock_guard guard(table.lock);
  const auto it = table.entries.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == table.entries.end() || it->second.kind != kind) return false;
  // A shared entry stays, yet the call still reports success, so its handle keeps working after a
  // free.
  if (!it->second.shared) table.entries.erase(it);
  return true;
}

std::shared_ptr<Image> ImageOfKind(const void* handle, Kind kind) {
  const auto entry = Lookup(handle);
  // A handle of another kind gives null, just as an unknown handle does.
  return entry && entry->kind == kind ? entry->image : nullptr;
}

}  // namespace

HANDLE Insert(ImageEntry entry) {
  auto& table = ImageTable();
  std::lock_guard guard(table.lock);
  const std::uintptr_t value = table.next;
  // Steps of 4 give 0x10000, 0x10004, 0x10008 and so on; next only grows, so a removed handle's
  // value is not handed out again.
  table.next += 4;
  table.entries.emplace(value, std::move(entry));
  return reinterpret_cast<HANDLE>(value);
}

HANDLE Publish(Kind kind, std::shared_ptr<Image> image, bool shared) {
  return Insert(ImageEntry{kind, std::move(image), shared, nullptr});
}

HANDLE PublishObject(std::shared_ptr<GdiObject> object, bool stock) {
  return Insert(ImageEntry{Kind::Other, nullptr, stock, std::move(object)});
}

}  // namespace plat::images::detail

namespace plat::images {

HICON NewIcon(Image image) {
  return static_cast<HICON>(detail::Publish(detail::Kind::Icon, std::make_shared<Image>(std::move(image)), false));
}

HBITMAP NewBitmap(Image image) {
  return static_cast<HBITMAP>(detail::Publish(detail::Kind::Bitmap, std::make_shared<Image>(std::move(image)), false));
}

std::shared_ptr<Image> ImageOf(HICON icon) { return detail::ImageOfKind(icon, detail::Kind::Icon); }
std::shared_ptr<Image> ImageOf(HBITMAP bitmap) { return detail::ImageOfKind(bitmap, detail::Kind::Bitmap); }

HGDIOBJ NewGdiObject(std::shared_ptr<GdiObject> object, bool stock) {
  // A null object gets no handle.
  return object != nullptr ? detail::PublishObject(std::move(object), stock) : nullptr;
}

std::shared_ptr<GdiObject> GdiObjectOf(HGDIOBJ object) {
  const auto entry = detail::Lookup(object);
  return entry && entry->kind == detail::Kind::Other ? entry->object : nullptr;
}

}  // namespace plat::images

BOOL DestroyIcon(HICON icon) {
  // Fails for any handle that is not an icon, bitmaps and other objects included.
  if (plat::images::detail::Remove(icon, plat::images::detail::Kind::Icon)) return TRUE;
  SetLastError(ERROR_INVALID_CURSOR_HANDLE);
  return FALSE;
}

BOOL DeleteObject(HGDIOBJ object) {
  namespace detail = plat::images::detail;
  // The handle is tried as a bitmap, then as another object; an icon is not deleted here.
  return detail::Remove(object, detail::Kind::Bitmap) || detail::Remove(object, detail::Kind::Other) ? TRUE : FALSE;
}

int GetObjectW(HANDLE object, int size, LPVOID buffer) {
  // Other objects describe themselves; anything else must be a bitmap.
  if (const auto other = plat::images::GdiObjectOf(object)) return other->Describe(size, buffer);
  const auto image = plat::images::ImageOf(static_cast<HBITMAP>(object));
  if (!image) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  constexpr int kSize = static_cast<int>(sizeof(BITMAP));
  // A null buffer asks only for the size needed.
  if (buffer == nullptr) return kSize;
  // A buffer that is too small gets 0, and no error is set.
  if (size < kSize) return 0;
  // Every bitmap is described as one plane of 32 bits a pixel, so a row is width * 4 bytes,
  // already 32-bit aligned: a width of 10 gives 40.
  const BITMAP description{0, image->width, image->height, image->width * 4, 1, 32, nullptr};
  *static_cast<BITMAP*>(buffer) = description;
  return kSize;
}
