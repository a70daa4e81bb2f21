// What every described interface table shares: slots from member pointers, the check of
// their order, and the entries of IUnknown (and IDispatch) at the head of a proxy vtable.
#include <com/remoting/interface_table.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat::com::remoting::detail {

namespace {

// The proxy's IUnknown entries forward to the proxy's context, so identity and lifetime are the
// context's. Only a null out-pointer is refused here, before the context is reached.
HRESULT STDMETHODCALLTYPE ProxyQueryInterface(InterfaceProxy* self, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  return self->context->QueryInterface(iid, object);
}

ULONG STDMETHODCALLTYPE ProxyAddRef(InterfaceProxy* self) { return self->context->AddRef(); }

ULONG STDMETHODCALLTYPE ProxyRelease(InterfaceProxy* self) { return self->context->Release(); }

}  // namespace

// Reads the raw bytes of a pointer to member as the two-word Itanium form (function word,
// this-adjustment) and turns the vtable byte offset into a slot index. A size other than those two
// words aborts. So do a non-virtual method, a nonzero adjustment and an offset that is not a
// multiple of a pointer. Example on x86-64: pointer word 25 has its low bit set, so it is virtual;
// its offset is 24, which is slot 3.
std::uint32_t VirtualSlot(const void* memberPointer, std::size_t size, const char* table, std::size_t method) {
  struct Representation {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  };
  Representation rep{};
  if (size != sizeof rep) FailTable(std::string("interface table ") + table + ": a method pointer of unknown form");
  std::memcpy(&rep, memberPointer, sizeof rep);
#if defined(__x86_64__) || defined(__i386__)
  // A virtual function's pointer is 1 + its byte offset in the vtable.
  const bool isVirtual = (rep.pointer & 1) != 0;
  const std::uintptr_t offset = rep.pointer - 1;
  const std::ptrdiff_t adjustment = rep.adjustment;
#elif defined(__aarch64__) || defined(__arm__)
  // The virtual flag is the low bit of the doubled this-adjustment.
  const bool isVirtual = (rep.adjustment & 1) != 0;
  const std::uintptr_t offset = rep.pointer;
  const std::ptrdiff_t adjustment = rep.adjustment >> 1;
#else
#error "interface tables read member pointers in the Itanium C++ ABI's x86-64 and ARM forms only"
#endif
  if (!isVirtual || adjustment != 0 || offset % sizeof(void*) != 0)
    FailTable(std::string("interface table ") + table + ": method " + std::to_string(method) +
              " is not a virtual function of the interface's own chain");
  return static_cast<std::uint32_t>(offset / sizeof(void*));
}

// Slots must run base, base+1, … in list order. The first mismatch yields a message naming it, and
// an empty string means the order holds. For example, base 3 with slots {3, 5} reports method 1 in
// slot 5 where 4 was expected. An empty span passes.
std::string SlotOrderProblem(const char* table, std::span<const std::uint32_t> slots, std::uint32_t base) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] != base + i)
      return std::string("interface table ") + table + ": method " + std::to_string(i) + " is in slot " +
             std::to_string(slots[i]) + " where slot " + std::to_string(base + i) +
             " was expected (list the methods in slot order, none missing after the base)";
  }
  return {};
}

// Flushes before aborting so the message reaches stderr; it never returns.
void FailTable(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Slots 0–2 are always the IUnknown trio. When base is above 3, slots 3 up to base-1 are copied
// from the IDispatch table's proxy vtable, so `entries` must hold at least max(base, 3) pointers.
void FillBaseVtable(const void** entries, std::uint32_t base) {
  entries[0] = reinterpret_cast<const void*>(&ProxyQueryInterface);
  entries[1] = reinterpret_cast<const void*>(&ProxyAddRef);
  entries[2] = reinterpret_cast<const void*>(&ProxyRelease);
  if (base > 3) {
    const void* const* dispatch = DispatchInterfaceTable().proxyVtable;
    for (std::uint32_t slot = 3; slot < base; ++slot) entries[slot] = dispatch[slot];
  }
}

HRESULT SlotOutOfRange() { return HRESULT_FROM_WIN32(RPC_S_PROCNUM_OUT_OF_RANGE); }

}  // namespace plat::com::remoting::detail
