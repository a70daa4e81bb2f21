// Object references and the marshaller of proxies and stubs.
//
// A reference on the wire (little-endian): the bytes "PXCR" (as a 32-bit number), the
// exporter's channel name (a 32-bit length and at most 80 ASCII bytes), the 64-bit object
// id, the object's 64-bit secret, the 64-bit secret of the packet reference the reference
// holds (0 for none), the interface id (GUID) and the 32-bit MSHLFLAGS. The secrets are
// random: a reference nobody gave out names no object. Among a call's arguments an
// interface is one byte, 0 for null or 1 followed by a reference; a marshalled packet in
// a stream is a 32-bit length followed by a reference.
#include "remoting/object_reference.h"

#include "remoting/client_channel.h"
#include "remoting/exporter.h"
#include "remoting/proxy_manager.h"

#include <com/remoting/marshal.h>

namespace plat::com::remoting {
namespace {

constexpr std::uint32_t kReferenceSignature = 0x52435850;  // "PXCR"
// Channel names are short (LocalListener takes at most 80 characters).
constexpr std::size_t kMaxExporterName = 80;
constexpr std::uint32_t kKnownFlags = MSHLFLAGS_TABLESTRONG | MSHLFLAGS_TABLEWEAK | MSHLFLAGS_NOPING;

const HRESULT kBadStubData = HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA);

// Whether a packet with these flags holds a reference until it is unmarshalled once.
bool ConsumedOnUnmarshal(std::uint32_t flags) { return (flags & (MSHLFLAGS_TABLESTRONG | MSHLFLAGS_TABLEWEAK)) == 0; }
bool HoldsReference(std::uint32_t flags) { return (flags & MSHLFLAGS_TABLEWEAK) == 0; }

ExportKey KeyOf(const ObjectReference& reference) { return {reference.objectId, reference.secret, reference.packet}; }

}  // namespace

void WriteReference(WireWriter& out, const ObjectReference& reference) {
  out.U32(kReferenceSignature);
  out.Bytes(std::span(reinterpret_cast<const std::uint8_t*>(reference.exporter.data()), reference.exporter.size()));
  out.U64(reference.objectId);
  out.U64(reference.secret);
  out.U64(reference.packet);
  out.Guid(reference.iid);
  out.U32(reference.flags);
}

bool ReadReference(WireReader& in, ObjectReference& reference) {
  std::uint32_t signature = 0;
  std::span<const std::uint8_t> name;
  in.U32(signature);
  in.Bytes(name, kMaxExporterName);
  in.U64(reference.objectId);
  in.U64(reference.secret);
  in.U64(reference.packet);
  in.Guid(reference.iid);
  in.U32(reference.flags);
  if (!in.Ok() || signature != kReferenceSignature || name.empty() || (reference.flags & ~kKnownFlags) != 0 ||
      (reference.flags & MSHLFLAGS_TABLESTRONG && reference.flags & MSHLFLAGS_TABLEWEAK)) {
    in.Fail();
    return false;
  }
  reference.exporter.assign(name.begin(), name.end());
  return true;
}

HRESULT ReferenceMarshaller::WriteInterface(WireWriter& out, IUnknown* object, REFIID iid) {
  if (object == nullptr) {
    out.U8(0);
    return S_OK;
  }
  ObjectReference reference;
  const HRESULT hr = MarshalReference(object, iid, MSHLFLAGS_NORMAL, reference, pinFor_);
  if (FAILED(hr)) return hr;
  out.NoteReference(out.Size());
  out.U8(1);
  WriteReference(out, reference);
  return S_OK;
}

void ReferenceMarshaller::Abandon(const WireWriter& out, std::size_t fromOffset) {
  for (const std::size_t offset : out.References()) {
    if (offset < fromOffset || offset >= out.Size()) continue;
    WireReader in(std::span(out.Data()).subspan(offset + 1));
    ObjectReference reference;
    if (ReadReference(in, reference)) ReleaseReference(reference);
  }
}

HRESULT ReferenceMarshaller::ReadInterface(WireReader& in, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  std::uint8_t present = 0;
  if (!in.U8(present) || present > 1) {
    in.Fail();
    return kBadStubData;
  }
  if (present == 0) return S_OK;
  ObjectReference reference;
  if (!ReadReference(in, reference)) return kBadStubData;
  return UnmarshalReference(reference, iid, object);
}

HRESULT MarshalReference(IUnknown* object, REFIID iid, std::uint32_t flags, ObjectReference& reference,
                         ConnectionHold* pinFor) {
  if (object == nullptr) return E_INVALIDARG;
  IUnknown* identity = nullptr;
  HRESULT hr = object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  if (FAILED(hr)) return hr;
  reference.iid = iid;
  reference.flags = flags;
  if (ProxyManager* manager = ProxyManager::Of(identity)) {
    // A proxy passes on the reference it stands for; the owner holds the object for the packet.
    void* asked = nullptr;
    hr = manager->QueryInterface(iid, &asked);
    if (SUCCEEDED(hr)) {
      static_cast<IUnknown*>(asked)->Release();
      if (HoldsReference(flags)) hr = manager->AddMarshalRef(&reference.packet);
      reference.exporter = manager->Exporter();
      reference.objectId = manager->ObjectId();
      reference.secret = manager->ObjectSecret();
    }
    manager->Release();
  } else {
    auto& exporter = Exporter::Instance();
    ExportKey key;
    hr = exporter.Export(identity, iid, HoldsReference(flags), key, pinFor);
    reference.objectId = key.id;
    reference.secret = key.secret;
    reference.packet = key.packet;
    reference.exporter = exporter.NameIfStarted();
  }
  identity->Release();
  return hr;
}

HRESULT UnmarshalReference(const ObjectReference& reference, REFIID iid, void** object) {
  *object = nullptr;
  auto& exporter = Exporter::Instance();
  const bool consume = ConsumedOnUnmarshal(reference.flags);
  if (reference.exporter == exporter.NameIfStarted())
    return exporter.Unmarshal(KeyOf(reference), iid, consume, object);
  std::shared_ptr<ClientChannel> channel;
  HRESULT hr = ClientChannel::Open(reference.exporter, channel);
  if (FAILED(hr)) return hr;
  ProxyManager* manager = nullptr;
  hr = ProxyManager::Get(channel, reference, consume, &manager);
  if (FAILED(hr)) return hr;
  hr = manager->QueryInterface(iid, object);
  manager->Release();
  return hr;
}

HRESULT ReleaseReference(const ObjectReference& reference) {
  if (!HoldsReference(reference.flags)) return S_OK;
  auto& exporter = Exporter::Instance();
  if (reference.exporter == exporter.NameIfStarted()) {
    exporter.ReleasePacket(KeyOf(reference));
    return S_OK;
  }
  std::shared_ptr<ClientChannel> channel;
  const HRESULT hr = ClientChannel::Open(reference.exporter, channel);
  if (FAILED(hr)) return hr;
  MessageHeader header;
  header.kind = MessageKind::kReleaseMarshalData;
  header.objectId = reference.objectId;
  WireWriter secrets;
  WriteSecrets(secrets, reference.secret, reference.packet);
  return channel->Notify(header, secrets.Data()) ? S_OK : HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
}

ObjectMarshaller& RuntimeMarshaller() {
  static ReferenceMarshaller marshaller;
  return marshaller;
}

}  // namespace plat::com::remoting
