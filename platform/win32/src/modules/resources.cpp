/*
 * Reads and writes resources kept in a trailer appended to a host file: the file's own content,
 * then each resource's data with alignment padding, then a directory of entries, then a fixed
 * footer ending in magic bytes. ReadTrailer parses and bounds-checks it, EncodeTrailer and Rewrite
 * produce it, and the public read, write and update calls wrap them in NoThrow. ResourcesOfModule
 * picks the set for an HMODULE, either from the loaded-library table or from a cache keyed by host
 * file.
 */
#include "modules/loaded_libraries.h"

#include <win32/base/bytes.h>
#include <win32/text/casefold.h>
#include <win32/modules/module.h>
#include <win32/modules/resource_types.h>
#include <win32/modules/resources.h>
#include <winerror.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>

namespace plat::resources {
namespace {

// The footer holds the dataStart and directory offsets (8 bytes each), the entry count and format
// version (4 each) and the 8 magic bytes: 8 + 8 + 4 + 4 + 8 = 32.
constexpr std::size_t kFooterSize = 32;
constexpr std::array<std::uint8_t, 8> kMagic = {'P', 'T', 'X', 'R', 'S', 'R', 'C', '1'};
constexpr std::uint32_t kFormatVersion = 1;
// A key whose first 16-bit word is this marker is a numeric id; otherwise that word is the length
// of a UTF-16 name.
constexpr std::uint16_t kIdMarker = 0xFFFF;
constexpr std::size_t kDataAlignment = 8;
// The smallest directory entry: two id keys and the fixed fields.
constexpr std::size_t kMinEntrySize = 4 + 4 + 2 + 2 + 4 + 8;
// Limits of what a trailer may hold, far above what any file carries (icons, strings,
// version information, type libraries), so that a footer cannot make a reader allocate
// what the file does not hold.
constexpr std::uint64_t kMaxDirectory = std::uint64_t{16} << 20;
constexpr std::uint64_t kMaxResource = std::uint64_t{64} << 20;
constexpr std::uint64_t kMaxResources = std::uint64_t{256} << 20;

void SetError(DWORD* error, DWORD code) {
  if (error != nullptr) *error = code;
}

DWORD Win32ErrorOf(const std::error_code& ec, DWORD fallback) {
  if (ec == std::errc::no_such_file_or_directory) return ERROR_FILE_NOT_FOUND;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return ERROR_ACCESS_DENIED;
  return fallback;
}

// The vector is allocated at full size before reading, so callers bound count first; a failed seek
// or short read returns nothing.
std::optional<std::vector<std::uint8_t>> ReadRange(std::ifstream& in, std::uint64_t offset, std::uint64_t count) {
  std::vector<std::uint8_t> bytes(count);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  if (!in) return std::nullopt;
  return bytes;
}

void WriteKey(ByteWriter& out, const ResourceId& key) {
  if (key.IsId()) {
    out.U16(kIdMarker);
    out.U16(key.Id());
  } else {
    out.U16(static_cast<std::uint16_t>(key.Name().size()));
    out.Text16(key.Name());
  }
}

// Returns nothing once the reader reports failure, so a truncated directory is caught at each key.
std::optional<ResourceId> ReadKey(ByteReader& in) {
  const std::uint16_t head = in.U16();
  if (head == kIdMarker) {
    const WORD id = in.U16();
    return in.Ok() ? std::optional<ResourceId>(id) : std::nullopt;
  }
  std::u16string name = in.Text16(head);
  return in.Ok() ? std::optional<ResourceId>(std::move(name)) : std::nullopt;
}

// Where a file's own content ends and what its trailer holds.
struct Trailer {
  // Where the trailer begins, or the whole file size when there is none; Rewrite truncates to
  // this.
  std::uint64_t contentLength = 0;
  ResourceSet resources;
  // False when the file has no trailer, leaving resources empty.
  bool present = false;
};

std::optional<Trailer> ReadTrailer(const std::filesystem::path& file, DWORD* error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    // A missing path or an error while checking gives ERROR_FILE_NOT_FOUND; something that exists
    // but is not a regular file, such as a folder, gives ERROR_ACCESS_DENIED.
    SetError(error, ec || !std::filesystem::exists(file, ec) ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  const std::uint64_t size = std::filesystem::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  if (ec || !in) {
    SetError(error, ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  Trailer trailer;
  trailer.contentLength = size;
  // A file shorter than the footer cannot carry a trailer, so all of it counts as content.
  if (size < kFooterSize) return trailer;
  const auto footerBytes = ReadRange(in, size - kFooterSize, kFooterSize);
  if (!footerBytes) {
    SetError(error, ERROR_READ_FAULT);
    return std::nullopt;
  }
  // The magic is the footer's last 8 bytes; without it the file is plain content, not an error.
  if (!std::equal(kMagic.begin(), kMagic.end(), footerBytes->end() - kMagic.size())) return trailer;

  // Every offset, count and size is checked against the file's length and the limits
  // before anything is allocated or read: a footer may claim anything.
  ByteReader footer(*footerBytes);
  const std::uint64_t dataStart = footer.U64();
  const std::uint64_t directory = footer.U64();
  const std::uint32_t count = footer.U32();
  const std::uint32_t version = footer.U32();
  const std::uint64_t directoryEnd = size - kFooterSize;
  // The directory must sit between dataStart and the footer, and count may not exceed what its
  // bytes could hold at 24 bytes per entry: a 240-byte directory allows at most 10.
  if (version != kFormatVersion || dataStart > directory || directory > directoryEnd ||
      directoryEnd - directory > kMaxDirectory || count > (directoryEnd - directory) / kMinEntrySize) {
    SetError(error, ERROR_BAD_EXE_FORMAT);
    return std::nullopt;
  }
  const auto directoryBytes = ReadRange(in, directory, directoryEnd - directory);
  if (!directoryBytes) {
    SetError(error, ERROR_READ_FAULT);
    return std::nullopt;
  }
  struct Entry {
    ResourceId type, name;
    LANGID language;
    std::uint32_t length;
    std::uint64_t offset;
  };
  std::vector<Entry> found;
  ByteReader entries(*directoryBytes);
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto type = ReadKey(entries);
    auto name = type ? ReadKey(entries) : std::nullopt;
    const LANGID language = entries.U16();
    // The reserved field, which EncodeTrailer writes as 0, is skipped.
    entries.U16();
    const std::uint32_t length = entries.U32();
    const std::uint64_t offset = entries.U64();
    total += length;
    // Each resource must lie wholly in [dataStart, directory): offset 100 with length 50 needs a
    // directory at 150 or later. The running total caps all resources together.
    if (!name || !entries.Ok() || offset < dataStart || offset > directory || length > directory - offset ||
        length > kMaxResource || total > kMaxResources) {
      SetError(error, ERROR_BAD_EXE_FORMAT);
      return std::nullopt;
    }
    found.push_back({std::move(*type), std::move(*name), language, length, offset});
  }
  // Data is read only after every entry has passed its checks, so a bad entry fails before any
  // large read.
  for (auto& entry : found) {
    auto data = ReadRange(in, entry.offset, entry.length);
    if (!data) {
      SetError(error, ERROR_READ_FAULT);
      return std::nullopt;
    }
    trailer.resources.Put(Resource{std::move(entry.type), std::move(entry.name), entry.language, std::move(*data)});
  }
  // Rewrite will cut the file back to dataStart, dropping the old trailer.
  trailer.contentLength = dataStart;
  trailer.present = true;
  return trailer;
}

std::vector<std::uint8_t> EncodeTrailer(std::uint64_t contentLength, const ResourceSet& resources) {
  ByteWriter out;
  std::vector<std::uint64_t> offsets;
  for (const auto& resource : resources.Items()) {
    out.Align(kDataAlignment);
    // Offsets are absolute file positions, because ReadTrailer checks them against dataStart and
    // directory.
    offsets.push_back(contentLength + out.Size());
    out.Bytes(resource.data);
  }
  out.Align(kDataAlignment);
  const std::uint64_t directory = contentLength + out.Size();
  for (std::size_t i = 0; i < resources.Items().size(); ++i) {
    const auto& resource = resources.Items()[i];
    WriteKey(out, resource.type);
    WriteKey(out, resource.name);
    out.U16(resource.language);
    out.U16(0);
    out.U32(static_cast<std::uint32_t>(resource.data.size()));
    out.U64(offsets[i]);
  }
  // The footer is written in the order ReadTrailer reads it, with contentLength becoming its
  // dataStart.
  out.U64(contentLength);
  out.U64(directory);
  out.U32(static_cast<std::uint32_t>(resources.Items().size()));
  out.U32(kFormatVersion);
  out.Bytes(kMagic);
  return out.Take();
}

bool Rewrite(const std::filesystem::path& file, std::uint64_t contentLength, const ResourceSet& resources,
             DWORD* error) {
  std::error_code ec;
  // Truncating first removes any old trailer; with no resources left, the file ends at its
  // content.
  std::filesystem::resize_file(file, contentLength, ec);
  if (ec) {
    SetError(error, Win32ErrorOf(ec, ERROR_WRITE_FAULT));
    return false;
  }
  if (resources.Empty()) return true;
  const auto trailer = EncodeTrailer(contentLength, resources);
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(trailer.data()), static_cast<std::streamsize>(trailer.size()));
  out.flush();
  if (!out) {
    SetError(error, ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

// Runs `work`, turning anything thrown into a failure: these calls answer C-style calls.
template <class Result, class Work>
Result NoThrow(DWORD* error, Result failed, Work&& work) {
  // Allocation failure maps to ERROR_NOT_ENOUGH_MEMORY, and any other standard exception is
  // reported as a bad format.
  try {
    return work();
  } catch (const std::bad_alloc&) {
    SetError(error, ERROR_NOT_ENOUGH_MEMORY);
  } catch (const std::exception&) {
    SetError(error, ERROR_BAD_EXE_FORMAT);
  }
  return failed;
}

}  // namespace

std::optional<ResourceId> ResourceId::FromPointer(LPCWSTR pointer) {
  if (pointer == nullptr) return std::nullopt;
  if (IS_INTRESOURCE(pointer)) return ResourceId(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(pointer)));
  const std::u16string_view text(pointer);
  // A "#" followed by decimal digits names a numeric id, so "#12" is id 12. "#70000" exceeds
  // 0xFFFF, "#1a" has a letter and a lone "#" is too short, so each of these stays a string name.
  if (text.size() > 1 && text.front() == u'#') {
    unsigned value = 0;
    bool digits = true;
    for (char16_t c : text.substr(1)) {
      digits = digits && c >= u'0' && c <= u'9';
      value = digits ? value * 10 + (c - u'0') : value;
      digits = digits && value <= 0xFFFF;
    }
    if (digits) return ResourceId(static_cast<WORD>(value));
  }
  return ResourceId(std::u16string(text));
}

bool ResourceId::operator==(const ResourceId& other) const {
  if (IsId() != other.IsId()) return false;
  // An id never equals a name, and names compare without regard to case.
  return IsId() ? Id() == other.Id() : EqualsNoCase(Name(), other.Name());
}

const Resource* ResourceSet::Find(const ResourceId& type, const ResourceId& name, LANGID language) const {
  const Resource* first = nullptr;
  const Resource* english = nullptr;
  for (const auto& resource : items_) {
    if (!(resource.type == type) || !(resource.name == name)) continue;
    // An exact language wins at once; a nonzero language accepts nothing else.
    if (resource.language == language) return &resource;
    if (language != 0) continue;
    if (first == nullptr) first = &resource;
    if (english == nullptr && resource.language == kDefaultLanguage) english = &resource;
  }
  // For language 0, the result is the first entry in kDefaultLanguage, or else the first matching
  // entry in insertion order.
  return english != nullptr ? english : first;
}

bool ResourceSet::HasType(const ResourceId& type) const {
  return std::any_of(items_.begin(), items_.end(), [&](const Resource& r) { return r.type == type; });
}

// An entry with the same type, name and language is replaced in place and keeps its position; any
// other entry is appended.
void ResourceSet::Put(Resource resource) {
  for (auto& existing : items_) {
    if (existing.type == resource.type && existing.name == resource.name && existing.language == resource.language) {
      existing = std::move(resource);
      return;
    }
  }
  items_.push_back(std::move(resource));
}

std::optional<ResourceSet> ReadResources(const std::filesystem::path& file, DWORD* error) {
  return NoThrow(error, std::optional<ResourceSet>(), [&]() -> std::optional<ResourceSet> {
    auto trailer = ReadTrailer(file, error);
    if (!trailer) return std::nullopt;
    // The file exists but carries no resources.
    if (!trailer->present) {
      SetError(error, ERROR_RESOURCE_DATA_NOT_FOUND);
      return std::nullopt;
    }
    return std::move(trailer->resources);
  });
}

// Replaces every resource of the file with `resources`; the current trailer is read only to find
// where the content ends.
bool WriteResources(const std::filesystem::path& file, const ResourceSet& resources, DWORD* error) {
  return NoThrow(error, false, [&] {
    const auto trailer = ReadTrailer(file, error);
    return trailer && Rewrite(file, trailer->contentLength, resources, error);
  });
}

// Merges `changes` into the existing set through Put, so resources that are not changed survive.
bool UpdateResources(const std::filesystem::path& file, std::vector<Resource> changes, DWORD* error) {
  return NoThrow(error, false, [&] {
    auto trailer = ReadTrailer(file, error);
    if (!trailer) return false;
    for (auto& change : changes) trailer->resources.Put(std::move(change));
    return Rewrite(file, trailer->contentLength, trailer->resources, error);
  });
}

std::shared_ptr<const ResourceSet> ResourcesOfModule(HMODULE module, DWORD* error) {
  DWORD heldError = ERROR_SUCCESS;
  if (auto held = detail::ResourcesOfLoadedLibrary(module, heldError)) {
    // The library is in the table; a null set carries the table's error.
    if (!*held) SetError(error, heldError);
    return *held;
  }
  // A resource-only handle that is not in the table has no host file to look up.
  if (detail::IsResourceOnlyHandle(module)) {
    SetError(error, ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const std::string host = HostFileOfModule(module);
  if (host.empty()) {
    SetError(error, ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  static std::mutex lock;
  // The cache is keyed by host path and kept for the life of the process; a failed read is not
  // stored, so it is tried again on the next call.
  static std::map<std::string, std::shared_ptr<const ResourceSet>> loaded;
  std::lock_guard guard(lock);
  if (auto it = loaded.find(host); it != loaded.end()) return it->second;
  auto resources = ReadResources(host, error);
  if (!resources) return nullptr;
  auto shared = std::make_shared<const ResourceSet>(std::move(*resources));
  loaded.emplace(host, shared);
  return shared;
}

}  // namespace plat::resources
