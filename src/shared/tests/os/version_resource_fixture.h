// Files under the machine root with version resources of any shape: string tables and
// a translation list that need not agree with each other.
#pragma once

#include <ptxtest/machine_test.h>
#include <win32/files/path.h>
#include <win32/modules/resources.h>
#include <win32/modules/version_resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace ptxtest {

struct StringTable {
  std::u16string key;  // "%04x%04x" of language and code page
  std::vector<std::pair<std::u16string, std::u16string>> strings;
};

struct VersionShape {
  DWORD fileVersionMS = 0x00010002;
  DWORD fileVersionLS = 0x00030004;
  std::vector<std::pair<WORD, WORD>> translations;  // language, code page
  std::vector<StringTable> tables;
};

// Makes the file (with its folders) when missing, and gives it the version resource.
inline void WriteVersionShape(std::u16string_view windowsPath, const VersionShape& shape) {
  namespace res = plat::resources;
  const auto host = plat::HostPathOf(windowsPath).value();
  if (!std::filesystem::exists(host)) {
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << "program";
  }
  std::vector<res::VersionNode> tables;
  for (const StringTable& table : shape.tables) {
    std::vector<res::VersionNode> strings;
    for (const auto& [name, value] : table.strings) strings.push_back(res::VersionNode::Text(name, value));
    tables.push_back(res::VersionNode::Block(table.key, std::move(strings)));
  }
  std::vector<BYTE> translations;
  for (const auto& [language, codePage] : shape.translations) {
    for (const WORD field : {language, codePage}) {
      translations.push_back(static_cast<BYTE>(field));
      translations.push_back(static_cast<BYTE>(field >> 8));
    }
  }
  std::vector<res::VersionNode> children{res::VersionNode::Block(u"StringFileInfo", std::move(tables))};
  if (!shape.translations.empty()) {
    children.push_back(res::VersionNode::Block(
        u"VarFileInfo", {res::VersionNode::Binary(u"Translation", std::move(translations))}));
  }
  res::FixedFileInfo fixed;
  fixed.fileVersionMS = shape.fileVersionMS;
  fixed.fileVersionLS = shape.fileVersionLS;
  ASSERT_TRUE(res::UpdateResources(
      host, {res::Resource{res::kVersionResourceType, res::kVersionResourceId, 0x0409,
                           res::BuildVersionResource(fixed, children)}}));
}

// Gives the file (made when missing) a version resource of exactly these bytes.
inline void WriteVersionBytes(std::u16string_view windowsPath, const std::vector<BYTE>& bytes) {
  namespace res = plat::resources;
  const auto host = plat::HostPathOf(windowsPath).value();
  std::filesystem::create_directories(host.parent_path());
  if (!std::filesystem::exists(host)) std::ofstream(host, std::ios::binary) << "program";
  ASSERT_TRUE(
      res::UpdateResources(host, {res::Resource{res::kVersionResourceType, res::kVersionResourceId, 0x0409, bytes}}));
}

// A version resource with the translation "040904b0" and its string table holding
// `strings` as they are given; the last of them ends the resource.
inline std::vector<BYTE> VersionWithStrings(std::vector<plat::resources::VersionNode> strings) {
  namespace res = plat::resources;
  const std::vector<BYTE> translation{0x09, 0x04, 0xb0, 0x04};
  return res::BuildVersionResource(
      res::FixedFileInfo{},
      {res::VersionNode::Block(u"VarFileInfo", {res::VersionNode::Binary(u"Translation", translation)}),
       res::VersionNode::Block(u"StringFileInfo", {res::VersionNode::Block(u"040904b0", std::move(strings))})});
}

}  // namespace ptxtest
