/*
 * Gives process-local named events and mutexes one object per name through a map from canonical
 * name to weak pointer, read and written under the sync lock. CreateNamedObject reuses a live
 * object of the same kind or builds and registers a new one, while OpenNamedObject only finds. An
 * entry whose object has been released is erased when a lookup meets it.
 */
#include <win32/kernel/lasterror.h>
#include <win32/base/no_destructor.h>
#include <winerror.h>

#include "kernel/sync_objects.h"

#include <map>

namespace plat::detail {
namespace {

using NameTable = std::map<std::u16string, std::weak_ptr<Waitable>, std::less<>>;

NameTable& Names() {
  static NoDestructor<NameTable> names;
  return names.get();
}

// "Local\x" is the bare name "x"; "Global\x" stays apart.
std::u16string_view Canonical(std::u16string_view name) {
  constexpr std::u16string_view local = u"Local\\";
  return name.starts_with(local) ? name.substr(local.size()) : name;
}

// Expects the sync lock held; a dead entry is erased here so that a later create under that name
// starts fresh.
std::shared_ptr<Waitable> FindLocked(std::u16string_view name) {
  auto& names = Names();
  const auto it = names.find(Canonical(name));
  if (it == names.end()) return nullptr;
  auto object = it->second.lock();
  if (!object) names.erase(it);
  return object;
}

}  // namespace

HANDLE CreateNamedObject(LPCWSTR name, ObjectKind kind, const std::function<std::shared_ptr<Waitable>()>& make) {
  std::shared_ptr<Waitable> object;
  DWORD error = ERROR_SUCCESS;
  {
    auto lock = LockSync();
    if (name != nullptr && *name != 0) {
      object = FindLocked(name);
      // A live object of another kind under the name fails the call; it is not replaced.
      if (object && object->Kind() != kind) return plat::FailWith<HANDLE>(ERROR_INVALID_HANDLE);
      if (object) error = ERROR_ALREADY_EXISTS;
    }
    if (!object) {
      object = make();
      if (name != nullptr && *name != 0) Names()[std::u16string(Canonical(name))] = object;
    }
  }
  // The handle is inserted after the lock is released, and the last error is set afterwards, so
  // success also tells whether the name already existed.
  HANDLE handle = InsertHandle(object);
  SetLastError(error);
  return handle;
}

HANDLE OpenNamedObject(LPCWSTR name, ObjectKind kind) {
  if (name == nullptr || *name == 0) return plat::FailWith<HANDLE>(ERROR_INVALID_PARAMETER);
  std::shared_ptr<Waitable> object;
  {
    auto lock = LockSync();
    object = FindLocked(name);
  }
  if (!object) return plat::FailWith<HANDLE>(ERROR_FILE_NOT_FOUND);
  if (object->Kind() != kind) return plat::FailWith<HANDLE>(ERROR_INVALID_HANDLE);
  return InsertHandle(std::move(object));
}

}  // namespace plat::detail
