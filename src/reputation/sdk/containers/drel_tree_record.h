// The balanced tree's record: a red-black tree with one black sentinel standing for every
// leaf and for the root's parent.
#pragma once

#include <cstdint>

#include "reputation/sdk/threads/drel_lock.h"
#include "reputation/sdk/containers/drel_tree.h"

namespace drel {
inline constexpr std::uint32_t kTreeMagic = 0x5441424C;  // "TABL"
inline constexpr std::int32_t kRed = 1;
inline constexpr std::int32_t kBlack = 2;
}  // namespace drel

struct Drel_TreeNode {
  Drel_TreeNode* parent = nullptr;
  Drel_TreeNode* left = nullptr;
  Drel_TreeNode* right = nullptr;
  std::int32_t colour = drel::kBlack;
  std::int64_t key = 0;
  void* data = nullptr;
};

struct Drel_Tree {
  Drel_Tree() { root = sentinel.parent = sentinel.left = sentinel.right = &sentinel; }
  Drel_Tree(const Drel_Tree&) = delete;
  Drel_Tree& operator=(const Drel_Tree&) = delete;

  std::uint32_t magic = drel::kTreeMagic;
  std::int32_t count = 0;
  drel::OwnedMutex lock;
  Drel_TreeNode* root;
  Drel_TreeNode sentinel;
  Drel_TreeCompareFunc compare = nullptr;
};
