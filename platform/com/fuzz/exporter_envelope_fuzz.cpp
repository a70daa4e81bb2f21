// What a peer sends this process's exporter, as it comes: frame lengths, message headers,
// greetings, claims and releases of references, packets asked for and given back, and
// calls of an object with every kind of parameter (kinds_interface.h).
//
// The input is the byte stream of one connection. Three 8-byte words in it stand for
// what a peer that was given a reference knows: "OBJECTID" the object's id, "SECRETOB"
// its secret and "SECRETPK" the secret of its packet (little-endian words, replaced
// before sending). However the stream goes, once the connection has ended and the packet
// is given back nothing holds the object any more, and nothing let it go too early.
#include "fuzz_support.h"
#include "kinds_interface.h"

#include "remoting/object_reference.h"

#include <com/activation.h>
#include <com/remoting/marshal.h>
#include <com/stream.h>
#include <win32/channels/local_channel.h>
#include <win32/kernel/waitable.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace plat::com::remoting;
using ptxfuzz::Check;

std::uint64_t Word(const char (&text)[9]) {
  std::uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = word << 8 | static_cast<std::uint8_t>(text[i]);
  return word;
}

void Prepare() {
  static const bool prepared = [] {
    ptxfuzz::MachineRootForRun("ptx-exporter-fuzz");
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static const InterfaceTable* const tables[] = {&kinds::KindsTable(), &kinds::SinkTable()};
    RegisterInterfaceTables(tables);
    return true;
  }();
  static_cast<void>(prepared);
}

ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// Marshals `object` into a stream; its reference as it crossed.
bool Marshal(IUnknown* object, IStream** stream, ObjectReference& reference) {
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream))) return false;
  if (FAILED(CoMarshalInterface(*stream, IID_IKinds, object, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL))) return false;
  ULARGE_INTEGER end{};
  (*stream)->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, &end);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end.QuadPart));
  (*stream)->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  (*stream)->Read(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  (*stream)->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (bytes.size() < 4) return false;
  WireReader in(std::span<const std::uint8_t>(bytes).subspan(4));
  return ReadReference(in, reference);
}

// The input with the words a peer knows put in.
std::vector<std::uint8_t> Stream(const std::uint8_t* data, std::size_t size, const ObjectReference& reference) {
  std::vector<std::uint8_t> bytes(data, data + size);
  const std::pair<std::uint64_t, std::uint64_t> words[] = {{Word("OBJECTID"), reference.objectId},
                                                           {Word("SECRETOB"), reference.secret},
                                                           {Word("SECRETPK"), reference.packet}};
  for (std::size_t at = 0; at + 8 <= bytes.size(); ++at) {
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = word << 8 | bytes[at + static_cast<std::size_t>(i)];
    for (const auto& [placeholder, value] : words) {
      if (word != placeholder) continue;
      for (int i = 0; i < 8; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
      at += 7;
      break;
    }
  }
  return bytes;
}

// Sends the stream, then reads what comes back until the exporter ends the connection.
void Converse(const ObjectReference& reference, const std::vector<std::uint8_t>& bytes) {
  auto connection = plat::LocalConnection::Connect(reference.exporter, plat::ChannelKind::kStream,
                                                   plat::DeadlineAfter(5000));
  Check(connection.has_value());
  static_cast<void>(connection->Send(bytes, plat::DeadlineAfter(5000)));
  ::shutdown(connection->Descriptor(), SHUT_WR);
  std::vector<std::uint8_t> chunk(64 * 1024);
  while (connection->Receive(chunk, plat::DeadlineAfter(10000))) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Prepare();
  ATL::CComObject<kinds::KindsObject>* object = nullptr;
  Check(SUCCEEDED(ATL::CComObject<kinds::KindsObject>::CreateInstance(&object)));
  IUnknown* held = object->GetUnknown();
  held->AddRef();
  IStream* stream = nullptr;
  ObjectReference reference;
  Check(Marshal(held, &stream, reference));
  Converse(reference, Stream(data, size, reference));
  CoReleaseMarshalData(stream);  // when the peer did not take it
  stream->Release();
  // The connection's end is seen by the exporter a moment after this end's.
  bool alone = false;
  for (int i = 0; i < 2000 && !(alone = References(held) == 1); ++i) ::usleep(500);
  Check(alone);
  held->Release();
  return 0;
}
