// The namespace of "Global\" events and mutexes, shared by the processes of the machine
// root: their files lie in $PTX_ROOT/platform/objects (only its owner may make names
// there), one per name (kernel/global_names.h).
#pragma once

#include "kernel/global_object_file.h"

#include <win32/kernel/waitable.h>

#include <functional>
#include <memory>
#include <string_view>

namespace plat::detail {

struct GlobalLookup {
  std::shared_ptr<Waitable> object;
  bool existed = false;
  DWORD error = 0;
};

// Finds the live object named `name` ("Global\..."), or, when there is none and `init`
// is given, makes one of `kind` whose state `init` sets up. An object of another kind
// under the name gives ERROR_INVALID_HANDLE, a missing one (without `init`)
// ERROR_FILE_NOT_FOUND, a bad name the error of FileNameOfGlobal, and a folder or file
// that cannot be used ERROR_ACCESS_DENIED.
GlobalLookup FindGlobalObject(std::u16string_view name, ObjectKind kind,
                              const std::function<void(SharedObjectState&)>* init);

}  // namespace plat::detail
