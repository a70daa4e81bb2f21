// Version resources (type 16, id 1) in the home layout.
//
// A version resource is a tree of nodes, each laid out as
//   u16 wLength        bytes of the node with its children (not the padding after it)
//   u16 wValueLength   value size: UTF-16 code units with the terminator for text,
//                      bytes for binary values
//   u16 wType          1 text, 0 binary
//   key                UTF-16 text with terminator, then zero padding to 32 bits
//   value              then zero padding to 32 bits
//   children           each starting on a 32-bit boundary
// with alignment counted from the start of the resource. The root "VS_VERSION_INFO"
// holds the fixed file information (VS_FIXEDFILEINFO, signature 0xFEEF04BD) and the
// children "StringFileInfo" (string tables keyed "%04x%04x" by language and code page,
// holding the strings) and "VarFileInfo" (the "Translation" list of language and code
// page pairs).
#pragma once

#include <win32/base/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat::resources {

inline constexpr WORD kVersionResourceType = 16;
inline constexpr WORD kVersionResourceId = 1;
inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
inline constexpr std::size_t kFixedFileInfoSize = 52;

// VS_FIXEDFILEINFO without its signature and structure version, which are fixed.
struct FixedFileInfo {
  DWORD fileVersionMS = 0;
  DWORD fileVersionLS = 0;
  DWORD productVersionMS = 0;
  DWORD productVersionLS = 0;
  DWORD fileFlagsMask = 0x3F;
  DWORD fileFlags = 0;
  DWORD fileOS = 0x40004;  // VOS_NT_WINDOWS32
  DWORD fileType = 0;
  DWORD fileSubtype = 0;
  DWORD fileDateMS = 0;
  DWORD fileDateLS = 0;
};

struct VersionNode {
  std::u16string key;
  bool text = false;
  std::vector<BYTE> value;  // binary bytes, or the UTF-16LE text with its terminator
  std::vector<VersionNode> children;

  static VersionNode Text(std::u16string key, std::u16string_view value);
  static VersionNode Binary(std::u16string key, std::vector<BYTE> value);
  static VersionNode Block(std::u16string key, std::vector<VersionNode> children);
};

// The resource bytes of a root "VS_VERSION_INFO" with these children.
std::vector<BYTE> BuildVersionResource(const FixedFileInfo& fixed, const std::vector<VersionNode>& children);

// "a.b.c.d" as the two halves of a fixed version (missing parts 0); nothing when a part
// is not a number below 65536 or there are more than four.
std::optional<std::pair<DWORD, DWORD>> ParseVersionQuad(std::u16string_view text);

// The usual version resource of a file: one string table holding "FileVersion",
// "ProductVersion" and the further strings, and the translation list naming it.
struct VersionDescription {
  std::u16string fileVersion = u"1.0.0.0";
  std::u16string productVersion;  // empty: the file version
  std::vector<std::pair<std::u16string, std::u16string>> strings;
  WORD language = 0x0409;
  WORD codePage = 1200;
  bool translationList = true;
  DWORD fileType = 0;
};
std::vector<BYTE> BuildVersionResource(const VersionDescription& description);

// Writes that resource into a host file's resources, replacing an earlier version
// resource and keeping the others (see resources.h).
bool WriteVersionResource(const std::filesystem::path& file, const VersionDescription& description,
                          DWORD* error = nullptr);

// A value found in a version resource; `data` points into the resource.
struct VersionValue {
  const BYTE* data;
  UINT length;  // wValueLength
  bool text;
};

// The value at a path of keys separated by backslashes ("" or "\" is the root's fixed
// information), keys compared without case. The walk stays within the root's wLength;
// nothing when a node on the way is missing or malformed.
std::optional<VersionValue> FindVersionValue(const BYTE* resource, std::u16string_view path);

}  // namespace plat::resources
