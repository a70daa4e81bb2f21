// What the handler's files share for their log lines.
#pragma once

#include <comdef.h>
#include <windows.h>

#include <string>

namespace ptx_handler {

inline constexpr char16_t kHandlerFile[] = u"PtxpAPIImpl";

// The system's text of an HRESULT.
inline std::u16string ErrorText(HRESULT hr) { return std::u16string(_com_error(hr).ErrorMessage()); }

inline std::u16string TextOrEmpty(LPCWSTR text) { return text != nullptr ? text : u""; }

}  // namespace ptx_handler
