/*
 * Builds and reads version resources as trees of nodes. Each node is a 6-byte header (total
 * length, value length, type), a NUL-terminated UTF-16 key, padding to 4 bytes, the value, and
 * then its children, each aligned to 4. BuildVersionResource turns a VersionDescription into that
 * tree and WriteNode serializes it; FindVersionValue walks an existing resource with ReadNode
 * along a backslash-separated path of keys.
 */
#include <win32/base/bytes.h>
#include <win32/text/casefold.h>
#include <win32/modules/resources.h>
#include <win32/modules/version_resource.h>

#include <algorithm>

namespace plat::resources {
namespace {

constexpr std::uint32_t kFixedFileInfoVersion = 0x00010000;
constexpr std::size_t kHeaderSize = 6;  // wLength, wValueLength, wType

// Rounds up to a multiple of 4: 13 gives 16, and 16 stays 16.
constexpr std::size_t Align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// Leading padding is written before `start`, so it counts in the parent's length but not in this
// node's; the length covers the header through the last child's last byte.
void WriteNode(ByteWriter& out, const VersionNode& node) {
  out.Align(4);
  const std::size_t start = out.Size();
  out.U16(0);  // wLength, patched below
  // Text values are counted in UTF-16 units including their terminator, so "1.0" is 8 bytes and
  // gives 4; binary values count bytes, and blocks give 0.
  out.U16(static_cast<std::uint16_t>(node.text ? node.value.size() / 2 : node.value.size()));
  out.U16(node.text ? 1 : 0);
  out.Text16(node.key);
  out.U16(0);
  out.Align(4);
  out.Bytes(node.value);
  for (const auto& child : node.children) WriteNode(out, child);
  // Patched only after the children, because their sizes are known only once they are written.
  out.PatchU16(start, static_cast<std::uint16_t>(out.Size() - start));
}

std::vector<BYTE> EncodeFixed(const FixedFileInfo& f) {
  ByteWriter out;
  // Thirteen DWORDs, 52 bytes in all, in this fixed order, led by the signature and the structure
  // version.
  for (DWORD field : {kFixedFileInfoSignature, kFixedFileInfoVersion, f.fileVersionMS, f.fileVersionLS,
                      f.productVersionMS, f.productVersionLS, f.fileFlagsMask, f.fileFlags, f.fileOS, f.fileType,
                      f.fileSubtype, f.fileDateMS, f.fileDateLS})
    out.U32(field);
  return out.Take();
}

std::u16string Hex4(WORD value) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  // Four lowercase hex digits, high nibble first: 0x04b0 gives "04b0".
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 15];
  return text;
}

// A node read in place: its extent, key and value.
struct NodeView {
  std::size_t end;  // offset just past the node (before any padding)
  std::u16string key;
  std::size_t value;  // offset of the value
  std::uint16_t valueLength;
  bool text;
  std::size_t children;  // offset of the first child
};

std::optional<NodeView> ReadNode(std::span<const BYTE> resource, std::size_t offset, std::size_t limit) {
  if (offset + kHeaderSize > limit) return std::nullopt;
  const std::size_t length = ReadU16At(resource, offset);
  // Rejects a node whose header or stated length goes past `limit`, or whose length is below the
  // header size, so every read below stays in bounds.
  if (length < kHeaderSize || offset + length > limit) return std::nullopt;
  NodeView node{};
  node.end = offset + length;
  node.valueLength = ReadU16At(resource, offset + 2);
  node.text = ReadU16At(resource, offset + 4) == 1;
  std::size_t at = offset + kHeaderSize;
  for (;; at += 2) {
    if (at + 2 > node.end) return std::nullopt;
    const char16_t c = ReadU16At(resource, at);
    if (c == 0) break;
    node.key += c;
  }
  const std::size_t valueBytes = node.text ? std::size_t{node.valueLength} * 2 : node.valueLength;
  // Clamped to the end, so a node whose key fills it exactly, with no room for padding, still
  // reads as having an empty value.
  node.value = std::min(Align4(at + 2), node.end);
  if (node.value + valueBytes > node.end) return std::nullopt;
  node.children = Align4(node.value + valueBytes);
  return node;
}

}  // namespace

VersionNode VersionNode::Text(std::u16string key, std::u16string_view value) {
  ByteWriter bytes;
  bytes.Text16(value);
  bytes.U16(0);
  return VersionNode{std::move(key), true, bytes.Take(), {}};
}

VersionNode VersionNode::Binary(std::u16string key, std::vector<BYTE> value) {
  return VersionNode{std::move(key), false, std::move(value), {}};
}

VersionNode VersionNode::Block(std::u16string key, std::vector<VersionNode> children) {
  return VersionNode{std::move(key), true, {}, std::move(children)};
}

std::vector<BYTE> BuildVersionResource(const FixedFileInfo& fixed, const std::vector<VersionNode>& children) {
  ByteWriter out;
  WriteNode(out, VersionNode{u"VS_VERSION_INFO", false, EncodeFixed(fixed), children});
  return out.Take();
}

std::optional<std::pair<DWORD, DWORD>> ParseVersionQuad(std::u16string_view text) {
  DWORD parts[4] = {};
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find(u'.', start);
    const auto part = text.substr(start, dot == std::u16string_view::npos ? dot : dot - start);
    if (index == 4 || part.empty() || part.size() > 5) return std::nullopt;
    for (char16_t c : part) {
      if (c < u'0' || c > u'9') return std::nullopt;
      parts[index] = parts[index] * 10 + (c - u'0');
    }
    if (parts[index++] > 0xFFFF) return std::nullopt;
    if (dot == std::u16string_view::npos) break;
    start = dot + 1;
  }
  return std::make_pair(parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]);
}

std::vector<BYTE> BuildVersionResource(const VersionDescription& d) {
  const std::u16string& productVersion = d.productVersion.empty() ? d.fileVersion : d.productVersion;
  FixedFileInfo fixed;
  fixed.fileType = d.fileType;
  // A version that does not parse leaves the fixed fields as FixedFileInfo initializes them, while
  // the strings still carry its text.
  if (const auto file = ParseVersionQuad(d.fileVersion)) std::tie(fixed.fileVersionMS, fixed.fileVersionLS) = *file;
  if (const auto product = ParseVersionQuad(productVersion))
    std::tie(fixed.productVersionMS, fixed.productVersionLS) = *product;

  std::vector<VersionNode> strings;
  const auto has = [&](std::u16string_view key) {
    return std::any_of(d.strings.begin(), d.strings.end(), [&](const auto& s) { return EqualsNoCase(s.first, key); });
  };
  // The version strings come first, each only when the caller gave no string of that key in any
  // case; the caller's strings follow in their order.
  if (!has(u"FileVersion")) strings.push_back(VersionNode::Text(u"FileVersion", d.fileVersion));
  if (!has(u"ProductVersion")) strings.push_back(VersionNode::Text(u"ProductVersion", productVersion));
  for (const auto& [key, value] : d.strings) strings.push_back(VersionNode::Text(key, value));

  // A single string table, keyed by language then code page in hex, as in "040904b0".
  std::vector<VersionNode> children{
      VersionNode::Block(u"StringFileInfo", {VersionNode::Block(Hex4(d.language) + Hex4(d.codePage), std::move(strings))})};
  // The Translation value is 4 bytes: the language, then the code page.
  if (d.translationList) {
    ByteWriter pair;
    pair.U16(d.language);
    pair.U16(d.codePage);
    children.push_back(VersionNode::Block(u"VarFileInfo", {VersionNode::Binary(u"Translation", pair.Take())}));
  }
  return BuildVersionResource(fixed, children);
}

bool WriteVersionResource(const std::filesystem::path& file, const VersionDescription& description, DWORD* error) {
  return UpdateResources(
      file, {Resource{kVersionResourceType, kVersionResourceId, kDefaultLanguage, BuildVersionResource(description)}},
      error);
}

// Reads the root's length from its first two bytes and bounds every later read by it. Empty path
// parts are skipped, so "" or "\" yields the root's value. Each part picks the first child whose
// key matches without case, and a malformed child ends the whole lookup with nothing. The result
// points into `resource`.
std::optional<VersionValue> FindVersionValue(const BYTE* resource, std::u16string_view path) {
  if (resource == nullptr) return std::nullopt;
  const std::size_t length = ReadU16At(std::span<const BYTE>(resource, kHeaderSize), 0);
  const std::span<const BYTE> bytes(resource, length);
  auto node = ReadNode(bytes, 0, length);
  std::size_t start = 0;
  while (node) {
    while (start < path.size() && path[start] == u'\\') ++start;
    if (start >= path.size()) break;
    const std::size_t slash = path.find(u'\\', start);
    const auto key = path.substr(start, slash == std::u16string_view::npos ? slash : slash - start);
    start = slash == std::u16string_view::npos ? path.size() : slash;
    std::optional<NodeView> found;
    for (std::size_t child = node->children; child < node->end && !found;) {
      auto candidate = ReadNode(bytes, child, node->end);
      if (!candidate) return std::nullopt;
      child = Align4(candidate->end);
      if (EqualsNoCase(candidate->key, key)) found = std::move(candidate);
    }
    node = std::move(found);
  }
  if (!node) return std::nullopt;
  return VersionValue{resource + node->value, node->valueLength, node->text};
}

}  // namespace plat::resources
