/*
 * Keeps an intrusive doubly-linked list of caller nodes behind one mutex per list. Each public
 * call checks the tag with ValidList, then takes the lock before changing head, tail and count
 * together. The helpers Contains and Unlink assume that lock is held. Remove and Next scan for the
 * node first, so a node that is not linked here is ignored.
 */
#include "reputation/sdk/containers/drel_list.h"

#include <cstdint>

#include "reputation/sdk/threads/drel_lock.h"
#include "reputation/sdk/base/sdk_alloc.h"

namespace {
constexpr std::uint32_t kListMagic = 0x4C495354;  // "LIST"
}

// head and tail are both null when count is 0. Append and Unlink keep all three in step.
struct Drel_List {
  std::uint32_t magic = kListMagic;
  Drel_ListNode* head = nullptr;
  Drel_ListNode* tail = nullptr;
  std::int32_t count = 0;
  drel::OwnedMutex lock;
};

namespace {

bool ValidList(const Drel_List* list) { return list != nullptr && list->magic == kListMagic; }

Drel_ListNode* AsNode(void* node) { return static_cast<Drel_ListNode*>(node); }

// A linear scan from the head, so Remove and Next cost O(n) in the list's length.
bool Contains(const Drel_List& list, const Drel_ListNode* node) {
  for (const Drel_ListNode* p = list.head; p != nullptr; p = p->next)
    if (p == node) return true;
  return false;
}

// Each conditional picks the field to rewrite. For a list A, B, unlinking A finds no previous, so
// head becomes B, and B's previous becomes null. Clearing the links leaves a popped node with no
// stale pointers.
void Unlink(Drel_List& list, Drel_ListNode* node) {
  (node->previous != nullptr ? node->previous->next : list.head) = node->next;
  (node->next != nullptr ? node->next->previous : list.tail) = node->previous;
  node->previous = node->next = nullptr;
  --list.count;
}

}  // namespace

extern "C" {

int Drel_ListCreate(Drel_List** out_list) noexcept { return drel::CreateLockedRecord(out_list) ? 1 : 0; }

int Drel_ListAppend(Drel_List* list, void* node) noexcept {
  if (!ValidList(list) || node == nullptr) return 0;
  drel::MutexGuard guard(list->lock);
  Drel_ListNode* n = AsNode(node);
  n->previous = list->tail;
  n->next = nullptr;
  (list->tail != nullptr ? list->tail->next : list->head) = n;
  list->tail = n;
  ++list->count;
  return 1;
}

void* Drel_ListPopFront(Drel_List* list) noexcept {
  if (!ValidList(list)) return nullptr;
  drel::MutexGuard guard(list->lock);
  Drel_ListNode* head = list->head;
  if (head != nullptr) Unlink(*list, head);
  return head;
}

int Drel_ListRemove(Drel_List* list, void* node) noexcept {
  if (!ValidList(list)) return 0;
  drel::MutexGuard guard(list->lock);
  if (node != nullptr && Contains(*list, AsNode(node))) Unlink(*list, AsNode(node));
  return 1;
}

void* Drel_ListFirst(Drel_List* list) noexcept {
  if (!ValidList(list)) return nullptr;
  drel::MutexGuard guard(list->lock);
  return list->head;
}

void* Drel_ListNext(Drel_List* list, void* node) noexcept {
  if (!ValidList(list) || node == nullptr) return nullptr;
  drel::MutexGuard guard(list->lock);
  return Contains(*list, AsNode(node)) ? AsNode(node)->next : nullptr;
}

int Drel_ListCount(Drel_List* list, int32_t* out_count) noexcept {
  if (!ValidList(list) || out_count == nullptr) return 0;
  drel::MutexGuard guard(list->lock);
  *out_count = list->count;
  return 1;
}

int Drel_ListWalk(Drel_List* list, Drel_ListWalkFunc callback, void* context) noexcept {
  if (!ValidList(list) || callback == nullptr) return 0;
  drel::MutexGuard guard(list->lock);
  // next is read before the callback, so the walk goes on without reading the current node's links
  // again once the callback returns.
  for (Drel_ListNode* node = list->head; node != nullptr;) {
    Drel_ListNode* next = node->next;
    if (callback(node, context) != 0) return 0;
    node = next;
  }
  return 1;
}

// Takes no lock. The fields are cleared, then the unique_ptr deletes the record at scope end.
// Nodes are never touched.
void Drel_ListDestroy(Drel_List* list) noexcept {
  if (!ValidList(list)) return;
  std::unique_ptr<Drel_List> owned(list);
  owned->magic = 0;
  owned->head = owned->tail = nullptr;
  owned->count = 0;
}

}  // extern "C"
