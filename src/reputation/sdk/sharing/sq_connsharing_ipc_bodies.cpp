/*
 * Allocates and frees the per-type body records of sharing packets and backs the C entry points
 * that clear, set up, fill and free them. MakeBody hands a new body to the record's body pointer,
 * and FreeBody takes it back into a unique_ptr chosen by the record's type, so it is deleted along
 * with what it owns. Map entries are separate allocations that the map's tree owns. The type field
 * must keep matching the body, since every cast back is chosen by it.
 */
#include "reputation/sdk/sharing/sq_connsharing_ipc_bodies.h"

#include <memory>

#include "reputation/sdk/base/sdk_alloc.h"

namespace sharing {
namespace {

using Entry = sq_connsharing_ipc_map_entry;

// The tree's destroy callback: each node's entry is deleted here.
void FreeEntry(void* data) { std::unique_ptr<Entry> owned(static_cast<Entry*>(data)); }

// A new body record handed to the record; false when memory is short.
template <class Body>
bool Attach(sq_connsharing_ipc_ipcpacket& packet, std::unique_ptr<Body> body) {
  // A failed allocation leaves packet.body as it was, which every caller has already cleared.
  if (!body) return false;
  packet.body = body.release();
  return true;
}

template <class Body>
bool AttachWithPacket(sq_connsharing_ipc_ipcpacket& packet) {
  auto body = drel::MakeNoThrow<Body>();
  // When the RPL packet cannot be made, the unique_ptr deletes the body and the record gets none.
  if (!body || RPL_PacketInit(&body->rpl) != 1) return false;
  return Attach(packet, std::move(body));
}

// Frees what an RPL slot holds; a slot the caller emptied is fine, one holding something
// that is no packet is not.
bool FreePacket(RPL_Packet*& rpl) { return rpl == nullptr || RPL_PacketDestroy(&rpl) == 1; }

template <class Body>
std::unique_ptr<Body> Take(sq_connsharing_ipc_ipcpacket& packet) {
  // The returned owner deletes the body when its scope ends; packet.body keeps pointing at it
  // until FreeBody clears it.
  return std::unique_ptr<Body>(static_cast<Body*>(packet.body));
}

}  // namespace

bool MakeBody(sq_connsharing_ipc_ipcpacket& packet, std::uint16_t type) noexcept {
  switch (type) {
    case SQ_CONNSHARING_IPC_TYPE_ERROR: return Attach(packet, drel::MakeNoThrow<sq_connsharing_ipc_body_error>());
    case SQ_CONNSHARING_IPC_TYPE_EMPTY: return true;
    case SQ_CONNSHARING_IPC_TYPE_MAP: {
      auto map = drel::MakeNoThrow<sq_connsharing_ipc_body_map>();
      // A failed tree creation lets the unique_ptr free the map.
      if (!map || Drel_TreeCreate(&map->entries) != 1) return false;
      return Attach(packet, std::move(map));
    }
    case SQ_CONNSHARING_IPC_TYPE_VALUE: return Attach(packet, drel::MakeNoThrow<sq_connsharing_ipc_body_value>());
    case SQ_CONNSHARING_IPC_TYPE_FLAG: return Attach(packet, drel::MakeNoThrow<sq_connsharing_ipc_body_flag>());
    case SQ_CONNSHARING_IPC_TYPE_REQUEST: return AttachWithPacket<sq_connsharing_ipc_body_request>(packet);
    case SQ_CONNSHARING_IPC_TYPE_RESPONSE: return AttachWithPacket<sq_connsharing_ipc_body_response>(packet);
    default: return false;
  }
}

bool FreeBody(sq_connsharing_ipc_ipcpacket& packet) noexcept {
  if (packet.body == nullptr) return true;
  bool freed = true;
  switch (packet.type) {
    case SQ_CONNSHARING_IPC_TYPE_ERROR: {
      auto error = Take<sq_connsharing_ipc_body_error>(packet);
      // The text is deleted as an array, so a text left in the body must come from new[] or be
      // null.
      std::unique_ptr<char[]> text(error->text);
      break;
    }
    case SQ_CONNSHARING_IPC_TYPE_MAP: {
      auto map = Take<sq_connsharing_ipc_body_map>(packet);
      freed = map->entries == nullptr || Drel_TreeDestroy(map->entries, FreeEntry) == 1;
      break;
    }
    case SQ_CONNSHARING_IPC_TYPE_VALUE: Take<sq_connsharing_ipc_body_value>(packet); break;
    case SQ_CONNSHARING_IPC_TYPE_FLAG: Take<sq_connsharing_ipc_body_flag>(packet); break;
    // The request record itself is deleted at the end of this statement, after its RPL packet was
    // destroyed.
    case SQ_CONNSHARING_IPC_TYPE_REQUEST: freed = FreePacket(Take<sq_connsharing_ipc_body_request>(packet)->rpl); break;
    case SQ_CONNSHARING_IPC_TYPE_RESPONSE:
      freed = FreePacket(Take<sq_connsharing_ipc_body_response>(packet)->rpl);
      break;
    default: freed = false; break;  // a body no type explains: nothing safe to free it as
  }
  // Cleared for every type, so a second FreeBody on the record returns true at once.
  packet.body = nullptr;
  return freed;
}

MapAdd AddToMap(sq_connsharing_ipc_body_map& map, std::uint16_t key, std::uint16_t value) noexcept {
  // A duplicate key is refused before anything is allocated.
  if (Drel_TreeFind(map.entries, key, nullptr) == 1) return MapAdd::kKeyTaken;
  auto entry = drel::MakeNoThrow<Entry>();
  if (!entry) return MapAdd::kNoMemory;
  entry->key = key;
  entry->value = value;
  // When the insert fails, the unique_ptr still owns the entry and deletes it.
  if (Drel_TreeInsert(map.entries, key, entry.get()) != 1) return MapAdd::kNoMemory;
  entry.release();  // the map owns it now
  return MapAdd::kAdded;
}

}  // namespace sharing

extern "C" {

int sq_connsharing_ipc_ipcpacket_init(sq_connsharing_ipc_ipcpacket* packet) noexcept {
  if (packet == nullptr) return 0;
  *packet = sq_connsharing_ipc_ipcpacket{};
  return 1;
}

int sq_connsharing_ipc_ipcpacket_init_type(sq_connsharing_ipc_ipcpacket* packet, uint16_t type,
                                           uint32_t flags) noexcept {
  if (packet == nullptr) return 0;
  *packet = sq_connsharing_ipc_ipcpacket{};
  // The type is stored only once the body exists, so a refused call leaves a fully cleared record.
  if (flags != 0 || !sharing::KnownType(type) || !sharing::MakeBody(*packet, type)) return 0;
  packet->type = type;
  return 1;
}

int sq_connsharing_ipc_ipcpacket_uninit(sq_connsharing_ipc_ipcpacket* packet) noexcept {
  if (packet == nullptr) return 0;
  const bool freed = sharing::FreeBody(*packet);
  *packet = sq_connsharing_ipc_ipcpacket{};
  return freed ? 1 : 0;
}

int sq_connsharing_ipc_ipcpacket_map_add(sq_connsharing_ipc_ipcpacket* packet, uint16_t key,
                                         uint16_t value) noexcept {
  if (packet == nullptr || packet->type != SQ_CONNSHARING_IPC_TYPE_MAP || packet->body == nullptr) return 0;
  // A taken key and a lack of memory both come back as 0.
  return sharing::AddToMap(sharing::BodyOf<sq_connsharing_ipc_body_map>(*packet), key, value) ==
                 sharing::MapAdd::kAdded
             ? 1
             : 0;
}

}  // extern "C"
