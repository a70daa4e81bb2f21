/*
 * Resolves only the system folder, to a fixed path, in buffers from the C heap, so every string
 * handed out here must be released with this file's CoTaskMemFree.
 */
#include "shared/known_folder_standin.h"

#include <cstdlib>
#include <cstring>

namespace Fennrock::standin {

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD, HANDLE, PWSTR* path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  if (id != FOLDERID_System) return E_INVALIDARG;
  *path = CoTaskMemAllocString(u"C:\\Windows\\System32");
  return *path != nullptr ? S_OK : E_OUTOFMEMORY;
}

PWSTR CoTaskMemAllocString(std::u16string_view text) {
  // One extra unit holds the terminator: a three-character text takes (3 + 1) * 2 = 8 bytes.
  auto* copy = static_cast<PWSTR>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
  copy[text.size()] = 0;
  return copy;
}

void CoTaskMemFree(void* block) { std::free(block); }

}  // namespace Fennrock::standin
