/*
 * Implements the Win32 resource calls over a module's ResourceSet. Find resolves type, name and
 * language to a Resource whose own address serves as the HRSRC. LoadResource and LockResource turn
 * that into a pointer to its bytes in place, and LoadStringW walks a string-table block found the
 * same way. Errors follow the Windows order: module, then type, then name, then language.
 */
#include <win32/kernel/lasterror.h>
#include <win32/modules/module_resources.h>
#include <win32/modules/resources.h>
#include <winerror.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

namespace res = plat::resources;

HRSRC Find(HMODULE module, LPCWSTR type, LPCWSTR name, LANGID language) {
  const auto typeId = res::ResourceId::FromPointer(type);
  const auto nameId = res::ResourceId::FromPointer(name);
  DWORD error = ERROR_SUCCESS;
  const auto set = res::ResourcesOfModule(module, &error);
  if (!set) {
    SetLastError(error);
    return nullptr;
  }
  if (!typeId || !set->HasType(*typeId)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  // The name is checked before the language, so a name the type lacks reports
  // ERROR_RESOURCE_NAME_NOT_FOUND rather than a language error.
  if (!nameId || set->Find(*typeId, *nameId) == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const res::Resource* found = set->Find(*typeId, *nameId, language);
  if (found == nullptr) SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
  // The set lives as long as the module stays loaded.
  return reinterpret_cast<HRSRC>(const_cast<res::Resource*>(found));
}

const res::Resource* ResourceOf(HRSRC resource) { return reinterpret_cast<const res::Resource*>(resource); }

}  // namespace

// The Win32 argument order is name then type; language 0 leaves the choice among languages to
// ResourceSet::Find.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) { return Find(module, type, name, 0); }

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
  return Find(module, type, name, language);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (resource == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  static BYTE empty = 0;  // an empty resource still has an address
  const auto& data = ResourceOf(resource)->data;
  return data.empty() ? &empty : const_cast<BYTE*>(data.data());
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (resource == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(ResourceOf(resource)->data.size());
}

// LoadResource hands out pointers into the set, so nothing is released here.
BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
  static_assert(std::endian::native == std::endian::little, "string blocks are read in place");
  if (buffer == nullptr || bufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Strings are stored sixteen to a block, numbered from 1: id 37 is in block (37 >> 4) + 1 = 3,
  // at position 37 & 0xF = 5.
  HRSRC block = FindResourceW(instance, MAKEINTRESOURCEW((id >> 4) + 1), RT_STRING);
  if (block == nullptr) return 0;
  const auto& data = ResourceOf(block)->data;
  // Walk to the string: each is a count and that many UTF-16 code units.
  const auto* units = reinterpret_cast<const WCHAR*>(data.data());
  const std::size_t available = data.size() / sizeof(WCHAR);
  std::size_t at = 0;
  for (UINT skip = id & 0xF; skip > 0 && at < available; --skip) at += std::size_t{units[at]} + 1;
  // Both the start of the string and its count of units must lie inside the block, since the skip
  // loop can step past the end.
  if (at >= available || std::size_t{units[at]} > available - at - 1) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const int length = units[at];
  const WCHAR* text = units + at + 1;
  if (bufferMax == 0) {
    std::memcpy(buffer, &text, sizeof text);  // the buffer is the address of a pointer
    return length;
  }
  // Example: a 10-unit string with bufferMax 4 copies 3 units, adds the terminator and returns 3.
  const int copied = std::min(length, bufferMax - 1);
  std::memcpy(buffer, text, static_cast<std::size_t>(copied) * sizeof(WCHAR));
  buffer[copied] = 0;
  return copied;
}
