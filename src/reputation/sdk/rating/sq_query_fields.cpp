/*
 * Keeps each typed field in one allocation: the entry header followed directly by its value bytes.
 * NewQueryField builds the entry with placement new inside a byte buffer, and FreeQueryField hands
 * that buffer back to a byte-array owner. Writing visits the list through ForEachField, freeing
 * pops entries until the list is empty, and FieldListDeleter frees the entries before destroying
 * the list itself.
 */
#include "reputation/sdk/rating/sq_query_fields.h"

#include <cstring>
#include <limits>
#include <new>

#include "reputation/sdk/base/sdk_alloc.h"

namespace sqsdk {

sq_query_field* NewQueryField(std::uint32_t type, const void* value, std::uint32_t length) noexcept {
  // This is the largest value length for which header plus value still fits the int32 range that
  // the packet writer takes. A nonzero length with a null value is also refused, but length 0 with
  // a null value gives an empty field.
  constexpr std::uint32_t kLargest = std::numeric_limits<std::int32_t>::max() - sizeof(sq_query_field);
  if (length > kLargest || (length > 0 && value == nullptr)) return nullptr;
  auto bytes = drel::MakeBytesNoThrow(sizeof(sq_query_field) + length);
  if (!bytes) return nullptr;
  // The buffer's ownership passes to the entry here. Value-initialisation zeroes the list link
  // before the entry is linked anywhere.
  auto* entry = new (bytes.release()) sq_query_field{};
  entry->type = type;
  entry->length = length;
  if (length > 0) std::memcpy(entry->value(), value, length);
  return entry;
}

void FreeQueryField(sq_query_field* entry) noexcept {
  // The entry is wrapped back into the byte-array owner it was allocated as, and that owner
  // releases the buffer at the end of scope. A null entry does nothing.
  std::unique_ptr<unsigned char[]> bytes(reinterpret_cast<unsigned char*>(entry));
}

void FieldListDeleter::operator()(Drel_List* list) const noexcept {
  // The entries are freed first, because they are reached through the list that is destroyed next.
  sq_query_fields_free(list);
  Drel_ListDestroy(list);
}

}  // namespace sqsdk

int sq_query_fields_write(RPL_Packet* packet, Drel_List* list) noexcept {
  // Each entry is written with its type as the tag. The int32 cast keeps the length because
  // NewQueryField capped it. The first write that does not return 1 stops the walk, and the call
  // then returns 0.
  return sqsdk::ForEachField(list, [packet](const sq_query_field& entry) {
    return RPL_PacketAddRawField(packet, entry.type, entry.value(), static_cast<std::int32_t>(entry.length)) == 1;
  }) ? 1 : 0;
}

void sq_query_fields_free(Drel_List* list) noexcept {
  // A null list is a no-op. Each popped node is cast straight to an entry, which relies on the
  // link being the entry's first member.
  if (list == nullptr) return;
  while (void* node = Drel_ListPopFront(list)) sqsdk::FreeQueryField(static_cast<sq_query_field*>(node));
}
