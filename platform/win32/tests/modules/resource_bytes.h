// Resource data that tests write as text: the bytes of a narrow text, without terminator.
#pragma once

#include <win32/base/types.h>

#include <string_view>
#include <vector>

namespace moduletest {

inline std::vector<BYTE> BytesOf(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace moduletest
