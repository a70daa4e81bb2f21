// Resources of files: strings, icons, bitmaps, version information, registrar scripts
// and type libraries kept in a trailer at the end of a file.
//
// Any file can carry resources, the product's shared libraries and programs among them
// (the loader ignores bytes after an ELF image). The trailer, all numbers little-endian:
//
//   content   the file's own bytes, untouched
//   data      each resource's bytes, each starting 8-aligned relative to the data start
//   directory one entry per resource:
//               type key, name key (a key is u16 0xFFFF + u16 id, or u16 length n < 0xFFFF
//               + n UTF-16 code units)
//               u16 language, u16 reserved (0), u32 size, u64 offset of the bytes in the file
//   footer    32 bytes: u64 offset of the data (= length of the content), u64 offset of
//               the directory, u32 number of entries, u32 format version (1),
//               8 bytes magic "PTXRSRC1"
//
// Names and types given as texts compare without regard to case.
#pragma once

#include <win32/base/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat::resources {

class ResourceId {
 public:
  ResourceId(WORD id) : isId_(true), id_(id) {}  // ids and names convert implicitly
  ResourceId(std::u16string name) : name_(std::move(name)) {}
  ResourceId(const char16_t* name) : name_(name) {}

  // The id behind a resource pointer: MAKEINTRESOURCE values and "#123" are ids, other
  // texts names. Nothing for a null pointer.
  static std::optional<ResourceId> FromPointer(LPCWSTR pointer);

  bool IsId() const { return isId_; }
  WORD Id() const { return id_; }            // 0 for a name
  const std::u16string& Name() const { return name_; }  // empty for an id

  bool operator==(const ResourceId& other) const;

 private:
  bool isId_ = false;
  WORD id_ = 0;
  std::u16string name_;
};

// The language given to resources that name none, and the first preference after
// neutral when a lookup names none (English, United States).
inline constexpr LANGID kDefaultLanguage = 0x0409;

struct Resource {
  ResourceId type;
  ResourceId name;
  LANGID language = kDefaultLanguage;
  std::vector<BYTE> data;
};

class ResourceSet {
 public:
  const std::vector<Resource>& Items() const { return items_; }
  bool Empty() const { return items_.empty(); }

  // The resource of a type and name in `language`; language 0 takes the neutral one,
  // else US English, else the first stored.
  const Resource* Find(const ResourceId& type, const ResourceId& name, LANGID language = 0) const;
  bool HasType(const ResourceId& type) const;

  // Adds a resource, replacing one of the same type, name and language.
  void Put(Resource resource);

 private:
  std::vector<Resource> items_;
};

// The resources of a file. Fails with ERROR_FILE_NOT_FOUND for a missing file,
// ERROR_RESOURCE_DATA_NOT_FOUND for a file without resources, ERROR_BAD_EXE_FORMAT for a
// damaged trailer: one whose offsets or sizes do not lie within the file, or that claims
// a directory over 16 MiB, a resource over 64 MiB or resources over 256 MiB in all (all
// checked before anything is read). These calls throw nothing (ERROR_NOT_ENOUGH_MEMORY).
std::optional<ResourceSet> ReadResources(const std::filesystem::path& file, DWORD* error = nullptr);

// Replaces the file's resources (an empty set removes the trailer). The file must exist.
bool WriteResources(const std::filesystem::path& file, const ResourceSet& resources, DWORD* error = nullptr);

// Adds or replaces resources, keeping the file's others.
bool UpdateResources(const std::filesystem::path& file, std::vector<Resource> changes, DWORD* error = nullptr);

// The resources of a loaded module, read once from its host file: for a library that
// LoadLibraryExW loaded, kept until it is unloaded; for the program and the libraries it
// was linked with, while the process lives. Null when it has none.
std::shared_ptr<const ResourceSet> ResourcesOfModule(HMODULE module, DWORD* error = nullptr);

}  // namespace plat::resources
