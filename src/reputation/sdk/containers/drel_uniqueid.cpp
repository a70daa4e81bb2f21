#include "reputation/sdk/containers/drel_uniqueid.h"

#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/containers/drel_uniqueid_record.h"

namespace {

using Block = Drel_UniqueIdBlock;
using OwnedBlock = std::unique_ptr<Block>;

bool ValidIds(const Drel_UniqueId* ids) { return ids != nullptr && ids->magic == drel::kUniqueIdMagic; }

void FreeBlock(void* data) { std::unique_ptr<Block> owned(static_cast<Block*>(data)); }

// Destroys both trees (the all-blocks tree freeing every block); true when both went.
bool DestroyTrees(Drel_UniqueId& ids) {
  bool destroyed = true;
  if (ids.availableBlocks != nullptr) destroyed = Drel_TreeDestroy(ids.availableBlocks, nullptr) == 1;
  if (ids.allBlocks != nullptr) destroyed = Drel_TreeDestroy(ids.allBlocks, FreeBlock) == 1 && destroyed;
  ids.availableBlocks = ids.allBlocks = nullptr;
  return destroyed;
}

bool MakeTree(Drel_Tree** tree) {
  return Drel_TreeCreate(tree) == 1 && Drel_TreeSetCompare(*tree, Drel_UniqueId_RangeCompare) == 1;
}

// Frees the record however creation ends.
struct IdsDeleter {
  void operator()(Drel_UniqueId* ids) const {
    DestroyTrees(*ids);
    ids->magic = 0;
    std::unique_ptr<Drel_UniqueId> owned(ids);
  }
};
using OwnedIds = std::unique_ptr<Drel_UniqueId, IdsDeleter>;

// Cuts the first 32 ids off a range block: [first, first + 31] stays the found block (now a
// bitmap block), [first + 32, last] becomes a new block. False when the trees cannot take
// the two; the allocator is then broken unless nothing had changed yet.
bool Split(Drel_UniqueId& ids, Block* found) {
  OwnedBlock remainder = Drel_UniqueId_BlockNew(found->first + drel::kBlockIds, found->last);
  if (!remainder || !Drel_UniqueId_BlockRemove(ids, found, drel::kInBoth | drel::kInsistSame)) return false;
  OwnedBlock shrunk(found);
  shrunk->last = shrunk->first + drel::kBlockIds - 1;
  shrunk->bitmap = 0;
  // Out of the trees, the two blocks' ids would be lost: a failure now breaks the allocator.
  if (!Drel_UniqueId_BlockInsert(ids, remainder.get(), drel::kInBoth)) {
    Drel_UniqueId_Broken(ids);
    return false;
  }
  remainder.release();  // the all-blocks tree owns it now
  if (!Drel_UniqueId_BlockInsert(ids, shrunk.get(), drel::kInBoth)) {
    Drel_UniqueId_Broken(ids);
    return false;
  }
  shrunk.release();
  return true;
}

int AcquireLocked(Drel_UniqueId& ids, std::uint32_t* out_id) {
  if (ids.consistent == 0) return 0;
  void* first = nullptr;
  if (Drel_TreeFirst(ids.availableBlocks, nullptr, &first) != 1) return 0;  // every id is taken
  Block* block = static_cast<Block*>(first);
  if (!Drel_UniqueId_BlockIsBitmap(*block) && !Split(ids, block)) return 0;
  std::uint32_t id = 0;
  if (!Drel_UniqueId_BlockTakeBit(*block, id)) {
    // Only the short top block of the range gets here: every id below it is taken too.
    Drel_UniqueId_BlockRemove(ids, block, drel::kInAvailable);
    return 0;
  }
  if (block->bitmap == drel::kFullBitmap && !Drel_UniqueId_BlockRemove(ids, block, drel::kInAvailable)) {
    Drel_UniqueId_BlockClearBit(*block, id);
    return 0;
  }
  *out_id = id;
  return 1;
}

// Merges the now empty `block` with the neighbour holding `neighbourId` when that one is
// available and empty too. `taken` says whether the block is already out of the trees; it
// becomes true at the first merge. False when a tree failed: the allocator is then broken,
// or (before the block left the trees) nothing changed.
bool MergeWith(Drel_UniqueId& ids, Block* block, std::uint32_t neighbourId, bool inAvailable, bool& taken) {
  Block* neighbour = Drel_UniqueId_FindBlock(ids.availableBlocks, neighbourId);
  if (neighbour == nullptr || neighbour->bitmap != 0) return true;
  if (!taken) {
    if (!Drel_UniqueId_BlockRemove(ids, block, (inAvailable ? drel::kInBoth : drel::kInAll) | drel::kInsistSame))
      return false;
    taken = true;
  }
  const std::uint32_t first = neighbour->first < block->first ? neighbour->first : block->first;
  const std::uint32_t last = neighbour->last > block->last ? neighbour->last : block->last;
  if (!Drel_UniqueId_BlockRemove(ids, neighbour, drel::kInBoth | drel::kInsistSame | drel::kFreeAfter)) {
    Drel_UniqueId_Broken(ids);
    return false;
  }
  block->first = first;
  block->last = last;
  return true;
}

int ReleaseLocked(Drel_UniqueId& ids, std::uint32_t id) {
  if (ids.consistent == 0) return 1;
  Block* block = Drel_UniqueId_FindBlock(ids.allBlocks, id);
  if (block == nullptr || !Drel_UniqueId_BlockContains(*block, id)) return 0;
  const bool inAvailable = Drel_UniqueId_FindBlock(ids.availableBlocks, id) == block;
  const std::uint32_t bitmap = block->bitmap;
  if (Drel_UniqueId_BlockClearBit(*block, id)) {
    bool taken = false;
    const bool merged = (block->first <= ids.low || MergeWith(ids, block, block->first - 1, inAvailable, taken)) &&
                        (block->last >= ids.high || MergeWith(ids, block, block->last + 1, inAvailable, taken));
    if (taken) {
      OwnedBlock widened(block);
      if (!merged || !Drel_UniqueId_BlockInsert(ids, block, drel::kInBoth)) {
        Drel_UniqueId_Broken(ids);
        return 0;
      }
      widened.release();
      return 1;
    }
    if (!merged) {
      block->bitmap = bitmap;
      return 0;
    }
  }
  if (!inAvailable && !Drel_UniqueId_BlockInsert(ids, block, drel::kInAvailable)) {
    block->bitmap = bitmap;
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

int Drel_UniqueId_HandleCreate(Drel_UniqueIdHandle* out_handle, uint32_t low, uint32_t high, uint32_t,
                               int32_t) noexcept {
  if (out_handle == nullptr || low > high) return 0;
  OwnedIds ids(drel::MakeNoThrow<Drel_UniqueId>().release());
  if (!ids || !ids->lock.created()) return 0;
  ids->flags |= drel::kUniqueIdLockMade;
  ids->low = low;
  ids->high = high;
  if (!MakeTree(&ids->allBlocks) || !MakeTree(&ids->availableBlocks)) return 0;
  OwnedBlock whole = Drel_UniqueId_BlockNew(low, high);
  if (!whole || !Drel_UniqueId_BlockInsert(*ids, whole.get(), drel::kInBoth)) return 0;
  whole.release();
  *out_handle = ids.release();
  return 1;
}

int Drel_UniqueId_HandleDestroy(Drel_UniqueIdHandle* handle, uint32_t) noexcept {
  if (handle == nullptr || !ValidIds(*handle)) return 0;
  std::unique_ptr<Drel_UniqueId> ids(*handle);
  *handle = DREL_UNIQUEID_HANDLE_NULL;
  const bool destroyed = DestroyTrees(*ids);
  ids->magic = 0;
  return destroyed ? 1 : 0;
}

int Drel_UniqueId_Acquire(Drel_UniqueIdHandle handle, uint32_t* out_id) noexcept {
  if (!ValidIds(handle) || out_id == nullptr) return 0;
  drel::MutexGuard guard(handle->lock);
  return AcquireLocked(*handle, out_id);
}

int Drel_UniqueId_Release(Drel_UniqueIdHandle handle, uint32_t id) noexcept {
  if (!ValidIds(handle) || id < handle->low || id > handle->high) return 0;
  drel::MutexGuard guard(handle->lock);
  return ReleaseLocked(*handle, id);
}

}  // extern "C"
