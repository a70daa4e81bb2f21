// TEMPORARY: stands in for the shell's known-folder call and the COM task allocator
// until those reach the core library; then Fennrock::ShlObjAPI calls ::SHGetKnownFolderPath
// and its callers free the path with ::CoTaskMemFree, and this file goes.
#pragma once

#include <windows.h>

#include <string_view>

namespace Fennrock::standin {

// FOLDERID_System {1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}.
inline constexpr KNOWNFOLDERID FOLDERID_System = {
    0x1AC14E77, 0x02E7, 0x4E5D, {0xB7, 0x44, 0x2E, 0xB1, 0xAE, 0x51, 0x98, 0xB7}};

// Resolves FOLDERID_System only ("C:\Windows\System32"); any other folder is
// E_INVALIDARG. The path is freed with standin::CoTaskMemFree.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path);

// A terminated copy of `text` that standin::CoTaskMemFree frees (for test fakes).
PWSTR CoTaskMemAllocString(std::u16string_view text);
void CoTaskMemFree(void* block);

}  // namespace Fennrock::standin
