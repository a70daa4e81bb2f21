// CoMarshalInterface and its kin: object references in streams.
#include "remoting/exporter.h"
#include "remoting/object_reference.h"

#include <com/remoting/marshal.h>

#include <vector>

namespace plat::com::remoting {
namespace {

// A packet is its length (32-bit little-endian) and the reference.
constexpr std::uint32_t kMaxPacketBytes = 1024;

// Writes a zero placeholder, then the reference, then patches the placeholder little-endian with
// the count of bytes after it; e.g. a 40-byte reference gives the prefix 28 00 00 00 and 44 bytes
// written.
HRESULT WritePacket(IStream* stream, const ObjectReference& reference) {
  WireWriter packet;
  packet.U32(0);
  WriteReference(packet, reference);
  auto& bytes = packet.Data();
  const auto length = static_cast<std::uint32_t>(bytes.size() - 4);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
  ULONG written = 0;
  const HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  // A write the stream reports as success but that wrote less becomes STG_E_MEDIUMFULL, so
  // CoMarshalInterface gives the reference back.
  return written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadExactly(IStream* stream, void* into, ULONG size) {
  ULONG read = 0;
  const HRESULT hr = stream->Read(into, size, &read);
  if (FAILED(hr)) return hr;
  return read == size ? S_OK : STG_E_READFAULT;
}

HRESULT ReadPacket(IStream* stream, ObjectReference& reference) {
  if (stream == nullptr) return E_INVALIDARG;
  std::uint8_t prefix[4];
  HRESULT hr = ReadExactly(stream, prefix, sizeof prefix);
  if (FAILED(hr)) return hr;
  const std::uint32_t length = static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
                               static_cast<std::uint32_t>(prefix[2]) << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
  // The length is bounded before the vector is allocated, so a damaged prefix cannot ask for a
  // large buffer; anything over kMaxPacketBytes reads as a fault.
  if (length > kMaxPacketBytes) return STG_E_READFAULT;
  std::vector<std::uint8_t> bytes(length);
  hr = ReadExactly(stream, bytes.data(), length);
  if (FAILED(hr)) return hr;
  WireReader in(bytes);
  // The packet must hold exactly one reference: bytes left over after it fail the read as well.
  return ReadReference(in, reference) && in.Done() ? S_OK : STG_E_READFAULT;
}

}  // namespace

void SetProcessPeerRule(PeerRule rule) { Exporter::Instance().SetPeerRule(std::move(rule)); }

}  // namespace plat::com::remoting

using namespace plat::com::remoting;

HRESULT CoMarshalInterface(IStream* stream, REFIID iid, IUnknown* object, DWORD, void*, DWORD flags) {
  if (stream == nullptr || object == nullptr) return E_INVALIDARG;
  // Only the two table flags and NOPING are accepted (normal marshalling is 0); any other bit
  // fails before anything is exported.
  if ((flags & ~DWORD{MSHLFLAGS_TABLESTRONG | MSHLFLAGS_TABLEWEAK | MSHLFLAGS_NOPING}) != 0) return E_INVALIDARG;
  ObjectReference reference;
  HRESULT hr = MarshalReference(object, iid, flags, reference);
  if (FAILED(hr)) return hr;
  hr = WritePacket(stream, reference);
  // Gives back what MarshalReference took for the packet, so no object stays held for a packet
  // that was never written.
  if (FAILED(hr)) ReleaseReference(reference);
  return hr;
}

HRESULT CoUnmarshalInterface(IStream* stream, REFIID iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  ObjectReference reference;
  // ReadPacket also rejects a null stream with E_INVALIDARG.
  const HRESULT hr = ReadPacket(stream, reference);
  if (FAILED(hr)) return hr;
  // GUID_NULL asks for the interface the packet was marshalled as.
  return UnmarshalReference(reference, iid == GUID_NULL ? reference.iid : iid, object);
}

HRESULT CoReleaseMarshalData(IStream* stream) {
  ObjectReference reference;
  const HRESULT hr = ReadPacket(stream, reference);
  if (FAILED(hr)) return hr;
  // The packet is read only for its reference; the stream is left past the packet.
  return ReleaseReference(reference);
}

HRESULT CoDisconnectObject(IUnknown* object, DWORD) {
  if (object == nullptr) return E_INVALIDARG;
  IUnknown* identity = nullptr;
  // Exports are keyed by identity, so asking for IUnknown finds the object whichever of its
  // interfaces the caller passed.
  const HRESULT hr = object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  if (FAILED(hr)) return hr;
  Exporter::Instance().Disconnect(identity);
  identity->Release();
  return S_OK;
}
