// The unique-id allocator's blocks: their bits, and their places in the two trees.
#include <bit>

#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/containers/drel_uniqueid_record.h"

namespace {

const Drel_UniqueIdBlock& AsBlock(const void* data) { return *static_cast<const Drel_UniqueIdBlock*>(data); }

// A tree's key argument with a compare callback: the probe's address.
std::int64_t ProbeKey(const Drel_UniqueIdBlock* probe) {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(probe));
}

bool InsertInto(Drel_Tree* tree, Drel_UniqueIdBlock* block) { return Drel_TreeInsert(tree, 0, block) == 1; }

// Takes the node overlapping the block out of the tree; with `insist` only when it is that
// very block.
bool RemoveFrom(Drel_Tree* tree, Drel_UniqueIdBlock* block, bool insist) {
  if (insist) {
    void* found = nullptr;
    if (Drel_TreeFind(tree, ProbeKey(block), &found) != 1 || found != block) return false;
  }
  return Drel_TreeRemove(tree, ProbeKey(block), nullptr) == 1;
}

}  // namespace

int Drel_UniqueId_RangeCompare(const void* probe, const void* node) noexcept {
  const Drel_UniqueIdBlock& p = AsBlock(probe);
  const Drel_UniqueIdBlock& n = AsBlock(node);
  if (p.last < n.first) return -1;
  if (n.last < p.first) return 1;
  return 0;
}

Drel_UniqueIdBlock* Drel_UniqueId_FindBlock(Drel_Tree* tree, std::uint32_t id) noexcept {
  const Drel_UniqueIdBlock probe{id, id, 0};
  void* found = nullptr;
  if (Drel_TreeFind(tree, ProbeKey(&probe), &found) != 1) return nullptr;
  return static_cast<Drel_UniqueIdBlock*>(found);
}

bool Drel_UniqueId_BlockIsBitmap(const Drel_UniqueIdBlock& block) noexcept {
  return block.last - block.first < drel::kBlockIds;
}

bool Drel_UniqueId_BlockContains(const Drel_UniqueIdBlock& block, std::uint32_t id) noexcept {
  if (id < block.first || id > block.last || !Drel_UniqueId_BlockIsBitmap(block)) return false;
  return (block.bitmap >> (id - block.first) & 1u) != 0;
}

bool Drel_UniqueId_BlockTakeBit(Drel_UniqueIdBlock& block, std::uint32_t& id) noexcept {
  if (block.bitmap == drel::kFullBitmap) return false;
  const auto bit = static_cast<std::uint32_t>(std::countr_one(block.bitmap));
  if (bit > block.last - block.first) return false;
  block.bitmap |= 1u << bit;
  id = block.first + bit;
  return true;
}

bool Drel_UniqueId_BlockClearBit(Drel_UniqueIdBlock& block, std::uint32_t id) noexcept {
  block.bitmap &= ~(1u << (id - block.first));
  return block.bitmap == 0;
}

std::unique_ptr<Drel_UniqueIdBlock> Drel_UniqueId_BlockNew(std::uint32_t first, std::uint32_t last) noexcept {
  auto block = drel::MakeNoThrow<Drel_UniqueIdBlock>();
  if (block) {
    block->first = first;
    block->last = last;
  }
  return block;
}

void Drel_UniqueId_Broken(Drel_UniqueId& ids) noexcept { ids.consistent = 0; }

bool Drel_UniqueId_BlockInsert(Drel_UniqueId& ids, Drel_UniqueIdBlock* block, unsigned where) noexcept {
  const bool available = (where & drel::kInAvailable) != 0 && block->bitmap != drel::kFullBitmap;
  if (available && !InsertInto(ids.availableBlocks, block)) return false;
  if ((where & drel::kInAll) == 0 || InsertInto(ids.allBlocks, block)) return true;
  if (!available) return false;
  Drel_UniqueId_Broken(ids);
  RemoveFrom(ids.availableBlocks, block, true);
  return false;
}

bool Drel_UniqueId_BlockRemove(Drel_UniqueId& ids, Drel_UniqueIdBlock* block, unsigned where) noexcept {
  const bool insist = (where & drel::kInsistSame) != 0;
  const bool available = (where & drel::kInAvailable) != 0;
  if (available && !RemoveFrom(ids.availableBlocks, block, insist)) return false;
  if ((where & drel::kInAll) != 0 && !RemoveFrom(ids.allBlocks, block, insist)) {
    if (available) Drel_UniqueId_Broken(ids);
    return false;
  }
  if ((where & drel::kFreeAfter) != 0) std::unique_ptr<Drel_UniqueIdBlock> freed(block);
  return true;
}
