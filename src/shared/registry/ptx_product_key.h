// The product's own key below HKEY_LOCAL_MACHINE (install folder, state values).
#pragma once

#include <windows.h>

inline constexpr WCHAR kPtxProductKey[] = u"SOFTWARE\\Halvex\\PTX";
