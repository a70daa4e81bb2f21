/*
 * FileVersionInfo copies a file's whole version resource into its buffer once. It looks up a
 * string by walking the translation table, building one key per language and code page until a key
 * resolves. SystemFileVersionInfo puts the system folder, taken from the shell API object it
 * holds, in front of a file name. It caches that folder after the first success.
 */
#include "shared/os/file_version_info.h"

#include "shared/os/version_string.h"

#include <shlobj.h>

#include <cstring>

namespace Fennrock {
namespace {

// Four uppercase hexadecimal digits, most significant first: 0x0409 gives "0409".
std::u16string Hex4(WORD value) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 15];
  return text;
}

}  // namespace

FileVersionInfo::~FileVersionInfo() = default;

bool FileVersionInfo::Load(const std::u16string& path) {
  if (m_loaded) return false;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return false;
  m_versionBlock.resize(size);
  m_loaded = GetFileVersionInfoW(path.c_str(), 0, size, m_versionBlock.data()) == TRUE;
  return m_loaded;
}

std::u16string FileVersionInfo::GetStringValue(const std::u16string& name) {
  if (!m_loaded) return {};
  LPVOID translations = nullptr;
  UINT bytes = 0;
  if (!VerQueryValueW(m_versionBlock.data(), u"\\VarFileInfo\\Translation", &translations, &bytes)) return {};
  // Each translation entry is two WORDs, a language and a code page; a trailing partial entry is
  // ignored.
  for (UINT offset = 0; offset + 2 * sizeof(WORD) <= bytes; offset += 2 * sizeof(WORD)) {
    WORD pair[2];
    std::memcpy(pair, static_cast<const BYTE*>(translations) + offset, sizeof pair);
    // Example: language 0x0409, code page 0x04B0 and "FileVersion" give
    // "\StringFileInfo\040904B0\FileVersion".
    const std::u16string key = u"\\StringFileInfo\\" + Hex4(pair[0]) + Hex4(pair[1]) + u"\\" + name;
    if (auto text = QueryVersionString(m_versionBlock, key)) return std::move(*text);
  }
  return {};
}

SystemFileVersionInfo::SystemFileVersionInfo(std::shared_ptr<ShlObjAPI> shell)
    : m_shell(shell != nullptr ? std::move(shell) : std::make_shared<ShlObjAPI>()) {}

SystemFileVersionInfo::~SystemFileVersionInfo() = default;

bool SystemFileVersionInfo::Load(const std::u16string& fileName) {
  return FileVersionInfo::Load(GetSystemFolder() + fileName);
}

std::u16string SystemFileVersionInfo::GetSystemFolder() {
  if (!m_systemFolder.empty()) return m_systemFolder;
  PWSTR path = nullptr;
  const HRESULT hr = m_shell->SHGetKnownFolderPath(FOLDERID_System, 0, nullptr, &path);
  if (SUCCEEDED(hr) && path != nullptr) m_systemFolder = std::u16string(path) + u"\\";
  // Called on failure too; CoTaskMemFree accepts null.
  CoTaskMemFree(path);
  return m_systemFolder.empty() ? u"\\" : m_systemFolder;
}

}  // namespace Fennrock
