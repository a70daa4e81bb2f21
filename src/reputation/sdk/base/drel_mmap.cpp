/*
 * Keeps a process-wide register, guarded by one mutex, of read-only file mappings, so that a
 * caller gets the exact byte at a file offset and later releases the mapping by that same address.
 * Drel_MmapTrackInit must run first: it records the page size used to align each view, and
 * Drel_MmapFileRegion refuses to map until it has run. Each Region keeps the aligned view, its
 * length and whether the register owns the descriptor. Drel_MunmapFileRegion finds a Region by its
 * start, unmaps it and closes an owned descriptor. The allocation register only sets and clears
 * its magic.
 */
#include "reputation/sdk/base/drel_mmap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "reputation/sdk/base/drel_system.h"

namespace {

constexpr std::uint32_t kMemTrackMagic = 0x4D454D59;   // "MEMY"
constexpr std::uint32_t kMmapTrackMagic = 0x4D4D4150;  // "MMAP"

struct Region {
  int descriptor;
  // True only when no slot was given, so the register opened the file and closes it on release.
  bool ownsDescriptor;
  std::int64_t offset;
  std::uint64_t size;
  std::uint64_t distance;  // from the start of the view to the offset
  void* view;
  std::uint64_t viewLength;
  std::string sourceFile;
  std::string function;
  int line;

  // This is the address handed to callers and the key that Drel_MunmapFileRegion searches by.
  const void* Start() const { return static_cast<const unsigned char*>(view) + distance; }
};

struct Registers {
  std::mutex lock;
  std::uint32_t memMagic = 0;
  std::uint32_t mmapMagic = 0;
  std::uint32_t granularity = 0;
  std::vector<Region> regions;
};

Registers& MappingState() {
  static Registers registers;
  return registers;
}

// Opens the file as the slot asks; -1 when it cannot be opened.
int OpenForRegion(int* slot, const char* path, bool* owns) {
  *owns = false;
  // A slot already holding a descriptor is used as it is, and owns stays false. A slot holding -1
  // receives the new descriptor, which the caller then owns.
  if (slot != nullptr && *slot != -1) return *slot;
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return -1;
  if (slot != nullptr)
    *slot = descriptor;
  else
    *owns = true;
  return descriptor;
}

}  // namespace

extern "C" {

uint32_t Drel_GetAllocationGranularity(void) noexcept {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<uint32_t>(page) : 4096u;
}

int Drel_MemTrackInit(void) noexcept {
  auto& s = MappingState();
  std::lock_guard guard(s.lock);
  s.memMagic = kMemTrackMagic;
  return 1;
}

int Drel_MemTrackCleanup(void) noexcept {
  auto& s = MappingState();
  std::lock_guard guard(s.lock);
  s.memMagic = 0;
  return 1;
}

int Drel_MmapTrackInit(void) noexcept {
  auto& s = MappingState();
  std::lock_guard guard(s.lock);
  // A second init keeps the granularity read the first time.
  if (s.mmapMagic == kMmapTrackMagic) return 1;
  s.granularity = Drel_GetAllocationGranularity();
  s.mmapMagic = kMmapTrackMagic;
  return 1;
}

int Drel_MmapTrackCleanup(void) noexcept {
  auto& s = MappingState();
  std::lock_guard guard(s.lock);
  s.mmapMagic = 0;
  return 1;
}

const void* Drel_MmapFileRegion(int* descriptor_slot, const char* path, int64_t offset, uint64_t size,
                                const char* source_file, const char* function, int line) noexcept {
  if (path == nullptr || *path == '\0' || offset < 0 || size == 0) return nullptr;
  auto& s = MappingState();
  std::lock_guard guard(s.lock);
  // Cleanup only clears the magic; regions already registered stay mapped and can still be
  // released.
  if (s.mmapMagic != kMmapTrackMagic) return nullptr;

  bool owns = false;
  const int descriptor = OpenForRegion(descriptor_slot, path, &owns);
  if (descriptor < 0) return nullptr;
  const auto fail = [&]() -> const void* {
    if (owns) close(descriptor);
    return nullptr;
  };
  struct stat info {};
  // The file must hold offset + size bytes; for example, offset 100 with size 50 needs at least
  // 150.
  if (fstat(descriptor, &info) != 0 || static_cast<std::uint64_t>(info.st_size) < static_cast<std::uint64_t>(offset) + size)
    return fail();

  // mmap needs an offset aligned to the granularity, so the view starts that many bytes earlier.
  // With 4096, offset 5000 gives distance 904, a view from 4096 of size + 904 bytes, and the
  // caller gets view + 904.
  const std::uint64_t distance = static_cast<std::uint64_t>(offset) % s.granularity;
  const std::uint64_t viewLength = size + distance;
  void* view = mmap(nullptr, viewLength, PROT_READ, MAP_SHARED, descriptor, static_cast<off_t>(offset - distance));
  if (view == MAP_FAILED) return fail();
  // If push_back throws, the region would go unrecorded, so the view is unmapped and any owned
  // descriptor is closed before null is returned.
  try {
    s.regions.push_back(Region{descriptor, owns, offset, size, distance, view, viewLength, source_file ? source_file : "",
                               function ? function : "", line});
  } catch (...) {
    munmap(view, viewLength);
    return fail();
  }
  return s.regions.back().Start();
}

void Drel_MunmapFileRegion(const void* address, const char*, const char*, int) noexcept {
  if (address == nullptr) return;
  auto& s = MappingState();
  std::lock_guard guard(s.lock);
  const auto it = std::find_if(s.regions.begin(), s.regions.end(), [&](const Region& r) { return r.Start() == address; });
  // An address that does not start a registered region, including one inside a region, is ignored.
  if (it == s.regions.end()) return;
  munmap(it->view, it->viewLength);
  if (it->ownsDescriptor) close(it->descriptor);
  s.regions.erase(it);
}

}  // extern "C"
