// A reference to an object of some process, as it crosses: the exporter's channel, the
// object's id and secret there, the secret of the packet reference it holds (0 for none),
// the interface and the marshal flags.
#pragma once

#include "remoting/exported_objects.h"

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
// until it is unmarshalled (once, MSHLFLAGS_NORMAL) or released (ReleaseReference); the
// reference of a local object that goes to one connection only (`pinFor`: in a reply to
// it) also goes when that connection ends.
HRESULT MarshalReference(IUnknown* object, REFIID iid, std::uint32_t flags, ObjectReference& reference,
                         ConnectionHold* pinFor = nullptr);
// The object a reference names, as `iid`: the object itself when it lives in this
// process, else a proxy.
HRESULT UnmarshalReference(const ObjectReference& reference, REFIID iid, void** object);
// Gives back the reference a packet holds.
HRESULT ReleaseReference(const ObjectReference& reference);

// Interface pointers cross as references; those written for one connection (`pinFor`)
// are pinned for it.
class ReferenceMarshaller final : public ObjectMarshaller {
 public:
  explicit ReferenceMarshaller(ConnectionHold* pinFor = nullptr) : pinFor_(pinFor) {}
  HRESULT WriteInterface(WireWriter& out, IUnknown* object, REFIID iid) override;
  void Abandon(const WireWriter& out, std::size_t fromOffset) override;
  HRESULT ReadInterface(WireReader& in, REFIID iid, void** object) override;

 private:
  ConnectionHold* const pinFor_;
};

// The marshaller of every proxy and stub.
ObjectMarshaller& RuntimeMarshaller();

}  // namespace plat::com::remoting
