// The enciphered file form of a document: reading it back and saving it.
#include "shared/settings/hv_xml_base.h"

#include "shared/settings/enciphered_xml_file.h"
#include "shared/crypto/settings_cipher.h"
#include "shared/settings/xml_file_image.h"

#include <objbase.h>

#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The memory must be freed here: the stream is created over it without taking ownership.
struct GlobalFreer {
  void operator()(HGLOBAL memory) const { GlobalFree(memory); }
};
using ScopedGlobal = std::unique_ptr<std::remove_pointer_t<HGLOBAL>, GlobalFreer>;

// The serialized document, read through its stream.
HRESULT Serialize(IXMLDOMDocument* document, std::vector<BYTE>& bytes) {
  // Reading the document through its IStream gives its serialized XML bytes.
  CComQIPtr<IStream> stream(document);
  if (!stream) return E_NOINTERFACE;
  STATSTG stat{};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  // The size is bounded before anything is allocated; an oversized document fails as
  // ERROR_FILE_TOO_LARGE wrapped in an HRESULT.
  if (stat.cbSize.QuadPart > kXmlFileMaxBody) return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
  try {
    bytes.resize(static_cast<std::size_t>(stat.cbSize.QuadPart));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The stream is read from its start, and the vector is cut to the count actually read.
  hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  if (SUCCEEDED(hr) && !bytes.empty()) hr = stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  if (FAILED(hr)) return hr;
  bytes.resize(read);
  return S_OK;
}

}  // namespace

DWORD CHvXMLBase::LoadEncipheredBuffer(const BYTE* buffer, DWORD size) {
  CSettingsCipher cipher(kXmlFileKey, kXmlFileKeyLength, 1);
  // The image is checked before the document is, so a bad buffer reports its own error even when
  // there is no document.
  if (const DWORD error = CheckXmlFileImage(buffer, size); error != ERROR_SUCCESS) return error;
  if (!document_) return ERROR_INVALID_DATA;
  const DWORD n = size - kXmlFileHeaderSize;
  // CreateStreamOnHGlobal needs movable memory, so the block is locked only while it is deciphered
  // into.
  const ScopedGlobal memory(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, n));
  if (!memory) return ERROR_OUTOFMEMORY;
  auto* plain = static_cast<BYTE*>(GlobalLock(memory.get()));
  if (plain == nullptr) return ERROR_OUTOFMEMORY;
  const bool deciphered = cipher.Decipher(buffer + kXmlFileHeaderSize, plain, n) != 0;
  GlobalUnlock(memory.get());
  if (!deciphered) return ERROR_DECRYPTION_FAILED;

  CComPtr<IStream> stream;
  // With FALSE, the stream does not free the block. The stream is declared after `memory`, so it
  // is released first and the block is freed after it.
  HRESULT hr = CreateStreamOnHGlobal(memory.get(), FALSE, &stream);
  ULARGE_INTEGER streamSize{};
  streamSize.QuadPart = n;
  // The stream's initial size is the block's size, which GlobalAlloc may round up; setting it to n
  // limits the parse to the body.
  if (SUCCEEDED(hr)) hr = stream->SetSize(streamSize);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  if (SUCCEEDED(hr)) hr = document_->load(CComVariant(static_cast<IUnknown*>(stream)), &loaded);
  // A parse error leaves S_FALSE, which is returned as the DWORD 1; a failure returns its HRESULT.
  if (hr != S_OK || loaded == VARIANT_FALSE) return static_cast<DWORD>(FAILED(hr) ? hr : S_FALSE);
  return TakeDocumentElement(static_cast<DWORD>(E_FAIL));
}

DWORD CHvXMLBase::LoadEncipheredFile(const WCHAR* path) {
  std::vector<BYTE> image;
  if (const DWORD error = ReadXmlFileImage(path, image); error != ERROR_SUCCESS) return error;
  return LoadEncipheredBuffer(image.data(), static_cast<DWORD>(image.size()));
}

HRESULT CHvXMLBase::ClearReadOnly(const WCHAR* path) {
  if (path == nullptr || *path == u'\0') return E_INVALIDARG;
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // A missing file or folder leaves nothing read-only, so it counts as success.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? S_OK : E_FAIL;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return E_FAIL;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return S_OK;
  // Only the read-only bit is removed; the other attributes are written back as they were.
  return SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY) ? S_OK : E_FAIL;
}

DWORD CHvXMLBase::SaveEncipheredFile(const WCHAR* path) {
  if (!document_) return ERROR_INVALID_DATA;
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> body;
  if (const HRESULT hr = Serialize(document_, body); FAILED(hr)) return static_cast<DWORD>(hr);
  // An empty serialization reaches WriteEncipheredXmlFile, which returns E_FAIL for it.
  return WriteEncipheredXmlFile(path, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}
