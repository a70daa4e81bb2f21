// Lists of typed fields: the query fields a client adds to its attributes and the response
// fields a rating keeps. An entry holds its value in the same allocation. A list moves
// between attributes and rating sessions; whoever holds it frees it.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "reputation/sdk/containers/drel_list.h"
#include "reputation/sdk/packet/rpl_packet.h"

struct sq_query_field {
  Drel_ListNode link;
  std::uint32_t type;
  std::uint32_t length;

  unsigned char* value() { return reinterpret_cast<unsigned char*>(this + 1); }
  const unsigned char* value() const { return reinterpret_cast<const unsigned char*>(this + 1); }
};

namespace sqsdk {

struct FieldListDeleter {
  void operator()(Drel_List* list) const noexcept;
};
// Frees its entries and itself.
using FieldList = std::unique_ptr<Drel_List, FieldListDeleter>;

// A new entry, or null when memory is short.
sq_query_field* NewQueryField(std::uint32_t type, const void* value, std::uint32_t length) noexcept;
void FreeQueryField(sq_query_field* entry) noexcept;

// Calls visit(entry) for each entry in list order, under the list's lock, until it returns
// false; false when it stopped (or the list is invalid), true for an absent list.
template <class Visit>
bool ForEachField(Drel_List* list, Visit&& visit) {
  if (list == nullptr) return true;
  using Callable = std::remove_reference_t<Visit>;
  const Drel_ListWalkFunc step = [](void* node, void* context) -> int {
    return (*static_cast<Callable*>(context))(*static_cast<sq_query_field*>(node)) ? 0 : 1;
  };
  auto* context = const_cast<std::remove_const_t<Callable>*>(&visit);
  return Drel_ListWalk(list, step, context) == 1;
}

}  // namespace sqsdk

// Writes every entry in list order as a raw field whose tag is the entry's type: 1 (also for
// an empty or absent list), 0 as soon as one write fails.
int sq_query_fields_write(RPL_Packet* packet, Drel_List* list) noexcept;
// Frees every entry; the list stays.
void sq_query_fields_free(Drel_List* list) noexcept;
