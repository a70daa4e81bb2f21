// The unique-id allocator's record, its blocks and the block operations the allocator's
// calls share.
//
// The blocks never overlap and together cover [low, high]. A block of at most 32 ids is a
// bitmap block (bit i set: id first + i is taken); a longer one is a range block, all of
// whose ids are free. Both trees order blocks by range (a probe equals the block it
// overlaps); the all-blocks tree holds every block and owns them, the available tree holds
// the blocks that still have a free id (and, until the next acquire finds it full, the short
// top block of the range).
#pragma once

#include <cstdint>
#include <memory>

#include "reputation/sdk/containers/drel_tree.h"
#include "reputation/sdk/containers/drel_uniqueid.h"
#include "reputation/sdk/threads/drel_lock.h"

namespace drel {
inline constexpr std::uint32_t kUniqueIdMagic = 0x55494442;  // "UIDB"
inline constexpr std::uint32_t kUniqueIdLockMade = 0x1;      // flags: the lock was initialised
inline constexpr std::uint32_t kBlockIds = 32;
inline constexpr std::uint32_t kFullBitmap = 0xFFFFFFFFu;

// Which trees a block operation touches, and how.
inline constexpr unsigned kInAvailable = 0x1;
inline constexpr unsigned kInAll = 0x2;
inline constexpr unsigned kInBoth = kInAvailable | kInAll;
inline constexpr unsigned kInsistSame = 0x4;  // removal: the node found must be that very block
inline constexpr unsigned kFreeAfter = 0x8;   // removal: free the block once out of both
}  // namespace drel

struct Drel_UniqueIdBlock {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t bitmap = 0;
};

struct Drel_UniqueId {
  Drel_UniqueId() = default;
  Drel_UniqueId(const Drel_UniqueId&) = delete;
  Drel_UniqueId& operator=(const Drel_UniqueId&) = delete;

  std::uint32_t magic = drel::kUniqueIdMagic;
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint32_t flags = 0;
  drel::OwnedMutex lock;
  std::uint32_t consistent = 1;
  Drel_Tree* allBlocks = nullptr;
  Drel_Tree* availableBlocks = nullptr;
};

// The trees' compare callback: -1 when the probe ends before the node begins, +1 when the
// node ends before the probe begins, 0 when they overlap.
int Drel_UniqueId_RangeCompare(const void* probe, const void* node) noexcept;

// The block of `tree` holding `id`, or null.
Drel_UniqueIdBlock* Drel_UniqueId_FindBlock(Drel_Tree* tree, std::uint32_t id) noexcept;

// Whether the block holds `id` and has taken it (a range block has taken none).
bool Drel_UniqueId_BlockContains(const Drel_UniqueIdBlock& block, std::uint32_t id) noexcept;
bool Drel_UniqueId_BlockIsBitmap(const Drel_UniqueIdBlock& block) noexcept;
// Takes the lowest free id of a bitmap block; false when none within its span is free.
bool Drel_UniqueId_BlockTakeBit(Drel_UniqueIdBlock& block, std::uint32_t& id) noexcept;
// Gives `id` back to its bitmap block; true when the block has no taken id left.
bool Drel_UniqueId_BlockClearBit(Drel_UniqueIdBlock& block, std::uint32_t id) noexcept;
std::unique_ptr<Drel_UniqueIdBlock> Drel_UniqueId_BlockNew(std::uint32_t first, std::uint32_t last) noexcept;

// Marks the allocator as broken: its two trees no longer agree.
void Drel_UniqueId_Broken(Drel_UniqueId& ids) noexcept;

// Puts the block into the trees `where` names: the available tree only while the block has a
// free bit, the all-blocks tree (which then owns it). When the first step fails nothing has
// changed; when the second fails the allocator is broken and the first is undone. Either way
// the caller keeps the block on failure.
bool Drel_UniqueId_BlockInsert(Drel_UniqueId& ids, Drel_UniqueIdBlock* block, unsigned where) noexcept;
// Takes the block out of the trees `where` names (available first). When the first step
// fails nothing has changed; when the second fails the allocator is broken. With kFreeAfter
// the block is freed once it is out of both.
bool Drel_UniqueId_BlockRemove(Drel_UniqueId& ids, Drel_UniqueIdBlock* block, unsigned where) noexcept;
