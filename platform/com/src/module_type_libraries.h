// The type libraries that modules of this process declared (PTX_TYPE_LIBRARY).
#pragma once

#include <com/type_description.h>

#include <string_view>

namespace plat::com {

// The description a module file declares: `file` is the module's Windows path (a
// trailing "\<number>" resource index is allowed), or its file name alone. Null when
// none of the loaded modules with that file declares one.
const TypeLibraryDescription* TypeLibraryOfFile(std::u16string_view file);

}  // namespace plat::com
