// The version resource of a file: its fixed file information and its strings.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

class CModuleVersion {
 public:
  CModuleVersion() = default;
  virtual ~CModuleVersion();
  CModuleVersion(const CModuleVersion&) = delete;
  CModuleVersion& operator=(const CModuleVersion&) = delete;

  // Reads the version resource of `path`, dropping what was read before. True when the
  // fixed file information carries its signature (0xFEEF04BD).
  bool Load(LPCWSTR path);

  // The string `name` of the first translation (in the resource's order) that has it;
  // else, when there is a translation, the one stored under the first translation's
  // language with code page 1252. Empty without a resource or when none has it.
  std::u16string GetString(LPCWSTR name) const;

  // Zeroes until a resource was loaded.
  const VS_FIXEDFILEINFO& GetFixedInfo() const { return m_fixedInfo; }

 private:
  std::u16string Query(WORD language, WORD codePage, LPCWSTR name, bool& found) const;

  std::vector<BYTE> m_block;
  VS_FIXEDFILEINFO m_fixedInfo{};
  std::vector<std::pair<WORD, WORD>> m_translations;  // language, code page
};
