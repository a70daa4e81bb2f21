/*
 * Implements a red-black tree under a per-tree mutex, with one sentinel node standing for every
 * leaf and for the root's parent. Each C entry point validates the tag, takes the lock and builds
 * a short-lived RedBlack helper over the record. The helper searches, links, rotates and recolours
 * but never allocates or frees. Insert allocates before locking, while Remove and PopFirst free
 * whichever node RedBlack::Remove hands back.
 */
#include "reputation/sdk/containers/drel_tree.h"

#include <cstdio>
#include <memory>

#include "reputation/sdk/containers/drel_tree_record.h"
#include "reputation/sdk/base/sdk_alloc.h"

namespace {

using drel::kBlack;
using drel::kRed;
using Node = Drel_TreeNode;

bool ValidTree(const Drel_Tree* tree) { return tree != nullptr && tree->magic == drel::kTreeMagic; }

bool ValidOrSay(const Drel_Tree* tree) {
  if (ValidTree(tree)) return true;
  std::fputs("Invalid tree\n", stdout);
  return false;
}

// With a compare callback, the 64-bit key argument carries a caller pointer; this turns it back
// into one for the callback.
const void* AsProbe(std::int64_t key) { return reinterpret_cast<const void*>(static_cast<std::intptr_t>(key)); }

// Without a callback two keys compare by the sign of their wrapping difference.
int Compare(const Drel_Tree& tree, const void* probe, std::int64_t probeKey, const Node* node) {
  if (tree.compare != nullptr) return tree.compare(probe, node->data);
  // The unsigned subtraction wraps instead of overflowing. For example, probe 10 and node 3 give
  // 7, so the result is 1.
  const auto difference = static_cast<std::int64_t>(static_cast<std::uint64_t>(probeKey) - static_cast<std::uint64_t>(node->key));
  return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

// Holds only the tree and its sentinel, so it is cheap to build per call. Callers already hold the
// lock.
class RedBlack {
 public:
  explicit RedBlack(Drel_Tree& tree) : t_(tree), nil_(&tree.sentinel) {}

  Node* Find(std::int64_t key) const {
    Node* x = t_.root;
    while (x != nil_) {
      const int c = Compare(t_, AsProbe(key), key, x);
      if (c == 0) return x;
      x = c < 0 ? x->left : x->right;
    }
    return nullptr;
  }

  Node* Minimum(Node* x) const {
    while (x->left != nil_) x = x->left;
    return x;
  }

  // Links z (key and data set) unless an equal node exists.
  bool Insert(Node* z) {
    Node* parent = nil_;
    Node* x = t_.root;
    // c keeps the last comparison, so the new node goes into the matching child slot of parent.
    int c = 0;
    while (x != nil_) {
      parent = x;
      c = Compare(t_, z->data, z->key, x);
      if (c == 0) return false;
      x = c < 0 ? x->left : x->right;
    }
    z->parent = parent;
    z->left = z->right = nil_;
    // A new node is red so black heights stay equal; only a red parent then needs fixing.
    z->colour = kRed;
    if (parent == nil_)
      t_.root = z;
    else
      (c < 0 ? parent->left : parent->right) = z;
    InsertFixup(z);
    ++t_.count;
    return true;
  }

  // Deletes the pair of z; returns the block to free (z itself or its successor, whose
  // pair then moved into z).
  Node* Remove(Node* z) {
    // y is the node physically unlinked. It is z itself when z has at most one child, otherwise
    // z's successor, which has no left child.
    Node* y = (z->left == nil_ || z->right == nil_) ? z : Minimum(z->right);
    Node* x = y->left != nil_ ? y->left : y->right;
    // This is written even when x is the sentinel, because RemoveFixup climbs from x through this
    // parent.
    x->parent = y->parent;
    if (y->parent == nil_)
      t_.root = x;
    else
      (y == y->parent->left ? y->parent->left : y->parent->right) = x;
    if (y != z) {
      z->key = y->key;
      z->data = y->data;
    }
    if (y->colour == kBlack) RemoveFixup(x);
    --t_.count;
    return y;
  }

 private:
  // y takes x's place and x becomes y's left child, with y's former left subtree moving under x.
  // The in-order sequence is unchanged.
  void RotateLeft(Node* x) {
    Node* y = x->right;
    x->right = y->left;
    if (y->left != nil_) y->left->parent = x;
    y->parent = x->parent;
    if (x->parent == nil_)
      t_.root = y;
    else
      (x == x->parent->left ? x->parent->left : x->parent->right) = y;
    y->left = x;
    x->parent = y;
  }

  void RotateRight(Node* x) {
    Node* y = x->left;
    x->left = y->right;
    if (y->right != nil_) y->right->parent = x;
    y->parent = x->parent;
    if (x->parent == nil_)
      t_.root = y;
    else
      (x == x->parent->right ? x->parent->right : x->parent->left) = y;
    y->right = x;
    x->parent = y;
  }

  void InsertFixup(Node* z) {
    // The sentinel is black, so the loop stops below the root. A red parent is never the root, so
    // grand is a real node.
    while (z->parent->colour == kRed) {
      Node* grand = z->parent->parent;
      const bool parentIsLeft = z->parent == grand->left;
      Node* uncle = parentIsLeft ? grand->right : grand->left;
      // With a red uncle, the black is pushed down from grand and the check repeats two levels up.
      if (uncle->colour == kRed) {
        z->parent->colour = kBlack;
        uncle->colour = kBlack;
        grand->colour = kRed;
        z = grand;
        continue;
      }
      // An inner child is rotated to the outer side so that one final rotation at grand suffices.
      if (z == (parentIsLeft ? z->parent->right : z->parent->left)) {
        z = z->parent;
        parentIsLeft ? RotateLeft(z) : RotateRight(z);
      }
      z->parent->colour = kBlack;
      z->parent->parent->colour = kRed;
      parentIsLeft ? RotateRight(z->parent->parent) : RotateLeft(z->parent->parent);
    }
    t_.root->colour = kBlack;
  }

  void RemoveFixup(Node* x) {
    while (x != t_.root && x->colour == kBlack) {
      const bool isLeft = x == x->parent->left;
      Node* sibling = isLeft ? x->parent->right : x->parent->left;
      // A red sibling is rotated up so that x gets a black sibling for the cases below.
      if (sibling->colour == kRed) {
        sibling->colour = kBlack;
        x->parent->colour = kRed;
        isLeft ? RotateLeft(x->parent) : RotateRight(x->parent);
        sibling = isLeft ? x->parent->right : x->parent->left;
      }
      Node* near = isLeft ? sibling->left : sibling->right;
      Node* far = isLeft ? sibling->right : sibling->left;
      // With both nephews black, the sibling turns red and the extra black moves up to the parent.
      if (near->colour == kBlack && far->colour == kBlack) {
        sibling->colour = kRed;
        x = x->parent;
        continue;
      }
      if (far->colour == kBlack) {
        near->colour = kBlack;
        sibling->colour = kRed;
        isLeft ? RotateRight(sibling) : RotateLeft(sibling);
        sibling = isLeft ? x->parent->right : x->parent->left;
        far = isLeft ? sibling->right : sibling->left;
      }
      // A red far nephew lets one rotation at the parent absorb the extra black; setting x to the
      // root ends the loop.
      sibling->colour = x->parent->colour;
      x->parent->colour = kBlack;
      far->colour = kBlack;
      isLeft ? RotateLeft(x->parent) : RotateRight(x->parent);
      x = t_.root;
    }
    x->colour = kBlack;
  }

  Drel_Tree& t_;
  Node* nil_;
};

// In-order from x; false once the callback asked to stop.
bool WalkFrom(const Node* x, const Node* nil, Drel_TreeWalkFunc walk, void* context) {
  // && short-circuits, so once walk returns 0 no further node is visited and false propagates up.
  if (x == nil) return true;
  return WalkFrom(x->left, nil, walk, context) && walk(x->key, x->data, context) != 0 &&
         WalkFrom(x->right, nil, walk, context);
}

void FreeSubtree(Node* x, const Node* nil, Drel_TreeDataFunc destroyData) {
  if (x == nil) return;
  // owned frees x when the call returns, after both subtrees were reached through it.
  std::unique_ptr<Node> owned(x);
  if (destroyData != nullptr) destroyData(x->data);
  FreeSubtree(x->left, nil, destroyData);
  FreeSubtree(x->right, nil, destroyData);
}

void HandOut(const Node* node, std::int64_t* outKey, void** outData) {
  if (outKey != nullptr) *outKey = node->key;
  if (outData != nullptr) *outData = node->data;
}

}  // namespace

extern "C" {

int Drel_TreeCreate(Drel_Tree** out_tree) noexcept { return drel::CreateLockedRecord(out_tree) ? 1 : 0; }

int Drel_TreeSetCompare(Drel_Tree* tree, Drel_TreeCompareFunc compare) noexcept {
  if (!ValidTree(tree)) return 0;
  drel::MutexGuard guard(tree->lock);
  // Nodes already present would stay placed by the old order.
  if (tree->count != 0) return 0;
  tree->compare = compare;
  return 1;
}

int Drel_TreeInsert(Drel_Tree* tree, int64_t key, void* data) noexcept {
  if (!ValidTree(tree)) return 0;
  // The node is allocated before locking. On a duplicate, node still owns the block and frees it
  // on return.
  auto node = drel::MakeNoThrow<Node>();
  if (!node) return 0;
  drel::MutexGuard guard(tree->lock);
  // With a compare callback, ordering uses the data, and the stored key is 0, so First, PopFirst
  // and Walk report 0 as the key.
  node->key = tree->compare != nullptr ? 0 : key;
  node->data = data;
  if (!RedBlack(*tree).Insert(node.get())) return 0;
  node.release();  // the tree owns it now
  return 1;
}

int Drel_TreeFind(Drel_Tree* tree, int64_t key, void** out_data) noexcept {
  if (!ValidTree(tree)) return 0;
  drel::MutexGuard guard(tree->lock);
  const Node* node = RedBlack(*tree).Find(key);
  if (node == nullptr) return 0;
  if (out_data != nullptr) *out_data = node->data;
  return 1;
}

int Drel_TreeRemove(Drel_Tree* tree, int64_t key, void** out_data) noexcept {
  if (!ValidTree(tree)) return 0;
  drel::MutexGuard guard(tree->lock);
  RedBlack rb(*tree);
  Node* node = rb.Find(key);
  if (node == nullptr) return 0;
  // The data is read before Remove, which may overwrite this node's pair with its successor's.
  if (out_data != nullptr) *out_data = node->data;
  std::unique_ptr<Node> unlinked(rb.Remove(node));
  return 1;
}

int Drel_TreeFirst(Drel_Tree* tree, int64_t* out_key, void** out_data) noexcept {
  if (!ValidOrSay(tree)) return 0;
  drel::MutexGuard guard(tree->lock);
  if (tree->count == 0) return 0;
  HandOut(RedBlack(*tree).Minimum(tree->root), out_key, out_data);
  return 1;
}

int Drel_TreePopFirst(Drel_Tree* tree, int64_t* out_key, void** out_data) noexcept {
  if (!ValidOrSay(tree)) return 0;
  drel::MutexGuard guard(tree->lock);
  if (tree->count == 0) return 0;
  RedBlack rb(*tree);
  Node* first = rb.Minimum(tree->root);
  // The minimum has no left child, so Remove unlinks first itself. The pair is still handed out
  // before removal.
  HandOut(first, out_key, out_data);
  std::unique_ptr<Node> unlinked(rb.Remove(first));
  return 1;
}

int32_t Drel_TreeCount(Drel_Tree* tree) noexcept {
  drel::MutexGuard guard(tree->lock);
  return tree->count;
}

int Drel_TreeWalk(Drel_Tree* tree, Drel_TreeWalkFunc walk, void* context) noexcept {
  if (!ValidOrSay(tree)) return -1;
  if (walk == nullptr) {
    std::fputs("Walk function is NULL\n", stdout);
    return -1;
  }
  drel::MutexGuard guard(tree->lock);
  return WalkFrom(tree->root, &tree->sentinel, walk, context) ? 1 : 0;
}

int Drel_TreeDestroy(Drel_Tree* tree, Drel_TreeDataFunc destroy_data) noexcept {
  if (!ValidTree(tree)) return 0;
  std::unique_ptr<Drel_Tree> owned(tree);
  {
    drel::MutexGuard guard(owned->lock);
    FreeSubtree(owned->root, &owned->sentinel, destroy_data);
    owned->root = &owned->sentinel;
    owned->count = 0;
    owned->magic = 0;
  }
  return 1;
}

}  // extern "C"
