/*
 * Resolves "Global\" names to the waitable objects that stand for their shared files. A
 * per-process map from file path to weak pointers makes every opening of the same file in this
 * process share one object. Under the object folder's lock, a lookup first reuses an object this
 * process holds, then opens a live file, and, only when `init` is given, makes a new one. The kind
 * stored in the file decides whether the object is an event or a mutex.
 */
#include "kernel/global_namespace.h"

#include "files/private_folder.h"
#include "kernel/global_names.h"
#include "kernel/global_sync_objects.h"

#include <win32/base/no_destructor.h>
#include <win32/files/machine.h>
#include <winerror.h>

#include <map>
#include <mutex>
#include <string>

namespace plat::detail {
namespace {

// The objects this process holds, by file path: one object per file, so that the
// process holds each file's lock once.
struct Held {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<Waitable>> objects;
};

Held& HeldObjects() {
  static NoDestructor<Held> held;
  return held.get();
}

std::shared_ptr<Waitable> FindHeld(const std::string& path) {
  auto& held = HeldObjects();
  std::lock_guard guard(held.lock);
  // Expired entries are pruned on each lookup, so the map does not keep growing with the paths of
  // objects already let go of.
  std::erase_if(held.objects, [](const auto& entry) { return entry.second.expired(); });
  const auto it = held.objects.find(path);
  // The weak pointer can still come back null if another thread drops the last reference
  // meanwhile; the caller then opens the file anew.
  return it == held.objects.end() ? nullptr : it->second.lock();
}

void RememberHeld(const std::string& path, const std::shared_ptr<Waitable>& object) {
  auto& held = HeldObjects();
  std::lock_guard guard(held.lock);
  held.objects[path] = object;
}

std::shared_ptr<Waitable> Wrap(std::unique_ptr<GlobalObjectFile> file) {
  // Any kind but Event becomes a mutex; OpenLive refuses files of other kinds, and Make stores the
  // kind it is asked for.
  if (file->Kind() == ObjectKind::Event) return std::make_shared<GlobalEventObject>(std::move(file));
  return std::make_shared<GlobalMutexObject>(std::move(file));
}

GlobalLookup Failed(DWORD error) { return GlobalLookup{nullptr, false, error}; }

}  // namespace

GlobalLookup FindGlobalObject(std::u16string_view name, ObjectKind kind,
                              const std::function<void(SharedObjectState&)>* init) {
  const GlobalFileName fileName = FileNameOfGlobal(name);
  if (fileName.error != ERROR_SUCCESS) return Failed(fileName.error);
  const std::filesystem::path folderPath = MachineRoot() / "platform" / "objects";
  const std::string path = (folderPath / fileName.file).string();

  GlobalLookup result;  // outlives the folder's lock: an object let go of takes that lock
  const UniqueFd folder = OpenObjectFolder(folderPath);
  // Every failure to use the folder, whether opening it or locking it, is reported as
  // ERROR_ACCESS_DENIED.
  if (!folder.valid()) return Failed(ERROR_ACCESS_DENIED);
  const FolderLock lock(folder.get());
  if (!lock.Held()) return Failed(ERROR_ACCESS_DENIED);

  result.object = FindHeld(path);
  if (result.object == nullptr) {
    auto file = GlobalObjectFile::OpenLive(folder.get(), fileName.file, result.error);
    // Only a clean miss may lead to making a file; an error from OpenLive means the name exists
    // but cannot be used.
    if (file == nullptr && result.error == ERROR_SUCCESS && init != nullptr) {
      file = GlobalObjectFile::Make(folder.get(), fileName.file, kind, result.error);
      if (file != nullptr) {
        (*init)(file->State());
        result.object = Wrap(std::move(file));
        RememberHeld(path, result.object);
        // A newly made object returns with `existed` left false.
        return result;
      }
    }
    if (file == nullptr) {
      // No file and no error means no process holds the name.
      if (result.error == ERROR_SUCCESS) result.error = ERROR_FILE_NOT_FOUND;
      return result;
    }
    result.object = Wrap(std::move(file));
    RememberHeld(path, result.object);
  }
  result.existed = true;
  // On a kind mismatch the object is still returned with the error, and the caller decides what to
  // do with it.
  if (result.object->Kind() != kind) result.error = ERROR_INVALID_HANDLE;
  return result;
}

}  // namespace plat::detail
