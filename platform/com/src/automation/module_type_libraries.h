// The type libraries that modules of this process declared (PTX_TYPE_LIBRARY).
#pragma once

#include <com/type_description.h>

#include <string>
#include <string_view>

namespace plat::com {

struct ModuleTypeLibrary {
  const TypeLibraryDescription* description = nullptr;  // null when none was found
  std::u16string modulePath;                             // the module's Windows path
};

// The description a module file declares: `file` is the module's Windows path (a
// trailing "\<number>" resource index is allowed), or its file name alone.
ModuleTypeLibrary TypeLibraryOfFile(std::u16string_view file);

}  // namespace plat::com
