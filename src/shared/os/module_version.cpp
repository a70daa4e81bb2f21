/*
 * Reads a file's version resource into a byte block the object owns, copies the fixed file
 * information out of it and lists its language and code page pairs. String lookups later build
 * StringFileInfo keys from those pairs and search the kept block. Load must come before GetString.
 * Each Load starts from an empty state, so a load that fails before the block is kept leaves no
 * strings and zeroed fixed information.
 */
#include "shared/os/module_version.h"

#include "shared/util/format_string.h"
#include "shared/os/version_string.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr WORD kWesternCodePage = 1252;

}  // namespace

CModuleVersion::~CModuleVersion() = default;

bool CModuleVersion::Load(LPCWSTR path) {
  m_block.clear();
  m_fixedInfo = {};
  m_translations.clear();

  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) return false;
  LPVOID root = nullptr;
  UINT rootLength = 0;
  if (!VerQueryValueW(block.data(), u"\\", &root, &rootLength) || root == nullptr) return false;
  m_block = std::move(block);
  // A root value shorter than the fixed information leaves the rest zero (and the
  // signature wrong); the strings stay readable.
  std::memcpy(&m_fixedInfo, root, std::min<std::size_t>(rootLength, sizeof m_fixedInfo));

  LPVOID table = nullptr;
  UINT tableLength = 0;
  // Each entry is four bytes, a language word and then a code-page word; a trailing part shorter
  // than four bytes is skipped.
  if (VerQueryValueW(m_block.data(), u"\\VarFileInfo\\Translation", &table, &tableLength) && tableLength >= 4) {
    const auto* bytes = static_cast<const BYTE*>(table);
    for (UINT offset = 0; offset + 4 <= tableLength; offset += 4) {
      WORD pair[2];
      std::memcpy(pair, bytes + offset, sizeof pair);
      m_translations.emplace_back(pair[0], pair[1]);
    }
  }
  // A wrong signature still keeps the block and the translations, so GetString keeps working.
  return m_fixedInfo.dwSignature == VS_FFI_SIGNATURE;
}

std::u16string CModuleVersion::Query(WORD language, WORD codePage, LPCWSTR name, bool& found) const {
  const std::u16string key = Fennrock::FormatString(u"\\StringFileInfo\\%04x%04x\\%s", language, codePage, name);
  auto text = Fennrock::QueryVersionString(m_block, key);
  found = text.has_value();
  return found ? std::move(*text) : std::u16string();
}

std::u16string CModuleVersion::GetString(LPCWSTR name) const {
  if (m_block.empty()) return {};
  bool found = false;
  for (const auto& [language, codePage] : m_translations) {
    std::u16string text = Query(language, codePage, name, found);
    if (found) return text;
  }
  if (m_translations.empty()) return {};
  // This last query is returned whether or not it finds the string; when it finds nothing, the
  // result is empty.
  return Query(m_translations.front().first, kWesternCodePage, name, found);
}
