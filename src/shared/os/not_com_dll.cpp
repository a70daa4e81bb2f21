#include "shared/os/not_com_dll.h"

#include "shared/registry/reg_key.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr DWORD kNameLimit = 260;
constexpr DWORD kFolderCapacity = 262;
constexpr DWORD kExtraRoom = 260;

using GetInterfaceFn = DWORD (*)(LPCSTR objectName, void** object);

// Appends as much of `text` as fits before the buffer's last character.
void AppendCut(LPWSTR buffer, DWORD capacity, std::u16string_view text) {
  const std::size_t length = std::u16string_view(buffer).size();
  const std::size_t room = capacity - length - 1;
  const std::size_t taken = std::min(room, text.size());
  std::copy_n(text.begin(), taken, buffer + length);
  buffer[length + taken] = 0;
}

// The current folder, "\" and the name; the bare name when there is no current folder;
// nothing when the folder keeps growing while it is read (ERROR_PATH_NOT_FOUND).
std::optional<std::u16string> InCurrentFolder(std::u16string_view name) {
  std::vector<WCHAR> folder(name.size() + kExtraRoom);
  DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  if (length == 0) return std::u16string(name);
  if (length >= folder.size()) {
    folder.resize(length + kFolderCapacity);
    length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0) return std::u16string(name);
    if (length >= folder.size()) return std::nullopt;
  }
  return std::u16string(folder.data(), length) + u"\\" + std::u16string(name);
}

// `name` in the folder of `module`; `candidate` unchanged when the module's path cannot
// be read; nothing when it does not fit twice (ERROR_NOT_ENOUGH_MEMORY).
std::optional<std::u16string> NextToModule(HMODULE module, std::u16string_view name, std::u16string candidate) {
  std::vector<WCHAR> path(kFolderCapacity);
  DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0) return candidate;
  if (length >= path.size()) {
    path.resize(path.size() + kExtraRoom);
    length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return candidate;
    if (length >= path.size()) return std::nullopt;
  }
  const std::u16string_view full(path.data(), length);
  const auto slash = full.rfind(u'\\');
  return std::u16string(full.substr(0, slash == std::u16string_view::npos ? 0 : slash + 1)) + std::u16string(name);
}

// Whether a library file is there: it can be opened for its resources without loading
// its code (an existing file that is no library still counts).
bool LibraryFileExists(const std::u16string& path) {
  HMODULE data = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (data != nullptr) {
    FreeLibrary(data);
    return true;
  }
  const DWORD error = GetLastError();
  return error != ERROR_MOD_NOT_FOUND && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

}  // namespace

bool NotComDllBuildPath(bool use32BitFolder, LPCWSTR dllName, LPWSTR buffer, DWORD capacity) {
  Fennrock::CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Karvell", KEY_READ | KEY_WOW64_32KEY) != ERROR_SUCCESS)
    return false;
  ULONG bytes = capacity * sizeof(WCHAR);
  if (key.QueryValue(use32BitFolder ? u"szInstallDir32" : u"szInstallDir64", nullptr, buffer, &bytes) != ERROR_SUCCESS)
    return false;
  if (capacity == 0) return true;
  // The text is what the registry gave, up to a terminator if it has one; one that fills
  // the buffer is cut at its last character.
  const std::size_t given = std::min<std::size_t>(bytes / sizeof(WCHAR), capacity);
  const std::size_t length = std::min(std::u16string_view(buffer, given).find(u'\0'), given);
  if (length >= capacity) {
    buffer[capacity - 1] = 0;
    return true;
  }
  buffer[length] = 0;
  if (capacity - length == 1) return true;
  AppendCut(buffer, capacity, u"\\");
  if (dllName != nullptr) AppendCut(buffer, capacity, dllName);
  return true;
}

DWORD NotComDllGetInterface(LPCWSTR dllName, LPCSTR objectName, void** object, HMODULE fallbackModule) {
  const std::u16string_view name = dllName != nullptr ? dllName : u"";
  if (dllName == nullptr || name.size() >= kNameLimit) return ERROR_INVALID_PARAMETER;
  const bool relative = name.size() >= 3 && name[0] != u'\\' && name[1] != u':';

  std::u16string candidate(name);
  if (relative) {
    WCHAR folder[kFolderCapacity];
    if (NotComDllBuildPath(false, dllName, folder, kFolderCapacity)) {
      candidate = folder;
    } else {
      auto current = InCurrentFolder(name);
      if (!current) return ERROR_PATH_NOT_FOUND;
      candidate = std::move(*current);
    }
    if (!LibraryFileExists(candidate)) {
      OutputDebugStringW(
          (u"NotComDllGetInterface: " + candidate + u" not found; trying the module's folder\n").c_str());
      auto nextToModule = NextToModule(fallbackModule, name, std::move(candidate));
      if (!nextToModule) return ERROR_NOT_ENOUGH_MEMORY;
      candidate = std::move(*nextToModule);
    }
  }
  if (!LibraryFileExists(candidate)) return ERROR_FILE_NOT_FOUND;

  *object = nullptr;
  HMODULE module = LoadLibraryExW(candidate.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND;
  }
  const auto getInterface = reinterpret_cast<GetInterfaceFn>(GetProcAddress(module, "NotComDllGetInterface"));
  const DWORD result = getInterface != nullptr ? getInterface(objectName, object) : GetLastError();
  FreeLibrary(module);
  return result;
}
