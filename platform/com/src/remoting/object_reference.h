// A reference to an object of some process, as it crosses: the exporter's channel, the
// object's id and secret there, the secret of the packet reference it holds (0 for none),
// the interface and the marshal flags.
#pragma once

#include <com/remoting/interface_table.h>

#include <cstdint>
#include <string>

namespace plat::com::remoting {

struct ObjectReference {
  std::string exporter;
  std::uint64_t objectId = 0;
  std::uint64_t secret = 0;
  std::uint64_t packet = 0;
  IID iid{};
  std::uint32_t flags = 0;  // MSHLFLAGS
};

void WriteReference(WireWriter& out, const ObjectReference& reference);
// False (and `in` failed) for anything but a well-formed reference.
bool ReadReference(WireReader& in, ObjectReference& reference);

// Makes a reference to `object` as `iid`: a local object is exported, a proxy passes on
// the reference it stands for. Every reference but a table-weak one holds the object
// until it is unmarshalled (once, MSHLFLAGS_NORMAL) or released (ReleaseReference).
HRESULT MarshalReference(IUnknown* object, REFIID iid, std::uint32_t flags, ObjectReference& reference);
// The object a reference names, as `iid`: the object itself when it lives in this
// process, else a proxy.
HRESULT UnmarshalReference(const ObjectReference& reference, REFIID iid, void** object);
// Gives back the reference a packet holds.
HRESULT ReleaseReference(const ObjectReference& reference);

// The marshaller of every proxy and stub: interface pointers cross as references.
ObjectMarshaller& RuntimeMarshaller();

}  // namespace plat::com::remoting
