/*
 * Carries marshalled interface packets between COM streams and files, so that another process can
 * read them. MarshalToFile marshals into a memory stream, copies the bytes to a ".part" file and
 * renames that over the target, so the packet shows up under its name only once it is written
 * whole. UnmarshalFromFile and ReleaseFromFile both load the whole file into a fresh memory stream
 * through StreamOfFile, rewound to its start. They then unmarshal the packet, or release the
 * references it holds.
 */
#include "remoting_packets.h"

#include <com/remoting/marshal.h>
#include <com/stream.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace remotingtest {
namespace {

HRESULT StreamOfFile(const std::filesystem::path& file, IStream** stream) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return STG_E_FILENOTFOUND;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream);
  if (FAILED(hr)) return hr;
  (*stream)->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  (*stream)->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  return S_OK;
}

}  // namespace

HRESULT MarshalToFile(const std::filesystem::path& file, REFIID iid, IUnknown* object, DWORD flags) {
  IStream* stream = nullptr;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (FAILED(hr)) return hr;
  hr = CoMarshalInterface(stream, iid, object, MSHCTX_LOCAL, nullptr, flags);
  if (SUCCEEDED(hr)) {
    ULARGE_INTEGER size{};
    // Seeking to the end gives the packet's length, which sizes the buffer; the stream is then
    // rewound so Read starts at the beginning.
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, &size);
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    std::vector<char> bytes(static_cast<std::size_t>(size.QuadPart));
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    const auto part = file.string() + ".part";
    {
      std::ofstream out(part, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(read));
    }
    std::error_code error;
    std::filesystem::rename(part, file, error);
    // A failed rename turns a successful marshal into STG_E_WRITEFAULT.
    if (error) hr = STG_E_WRITEFAULT;
  }
  stream->Release();
  return hr;
}

HRESULT UnmarshalFromFile(const std::filesystem::path& file, REFIID iid, void** object) {
  IStream* stream = nullptr;
  HRESULT hr = StreamOfFile(file, &stream);
  if (FAILED(hr)) return hr;
  hr = CoUnmarshalInterface(stream, iid, object);
  stream->Release();
  return hr;
}

HRESULT ReleaseFromFile(const std::filesystem::path& file) {
  IStream* stream = nullptr;
  HRESULT hr = StreamOfFile(file, &stream);
  if (FAILED(hr)) return hr;
  hr = CoReleaseMarshalData(stream);
  stream->Release();
  return hr;
}

}  // namespace remotingtest
