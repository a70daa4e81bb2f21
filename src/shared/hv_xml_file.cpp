// The enciphered file form of a document: reading it back and saving it.
#include "shared/hv_xml_base.h"

#include "shared/settings_cipher.h"
#include "shared/xml_file_image.h"

#include <objbase.h>

#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Closes the handle when a ScopedFile goes out of scope; OpenFile never stores
// INVALID_HANDLE_VALUE in one, so only real handles reach CloseHandle.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using ScopedFile = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

struct GlobalFreer {
  void operator()(HGLOBAL memory) const { GlobalFree(memory); }
};
using ScopedGlobal = std::unique_ptr<std::remove_pointer_t<HGLOBAL>, GlobalFreer>;

ScopedFile OpenFile(const WCHAR* path, DWORD access, DWORD share, DWORD disposition) {
  const HANDLE file = CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null; mapping it to null lets callers
  // test the result with !file, while GetLastError still holds the reason.
  return ScopedFile(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

// The system's error of the last call, never 0: a call that did less than asked
// without saying why failed all the same.
DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : fallback;
}

bool WriteAll(HANDLE file, const BYTE* data, DWORD n) {
  DWORD written = 0;
  if (!WriteFile(file, data, n, &written, nullptr)) return false;
  // A write that succeeds but writes fewer bytes keeps any error the system set, or gets
  // ERROR_WRITE_FAULT, so the caller's last error is never 0.
  if (written == n) return true;
  SetLastError(LastErrorOr(ERROR_WRITE_FAULT));
  return false;
}

// The folder part of a path, with its last backslash ("." for a bare file name).
std::u16string FolderOf(const WCHAR* path) {
  const std::u16string text(path);
  const auto slash = text.find_last_of(u"\\/");
  // For example "C:\Data\ptx.dat" gives "C:\Data\" and "ptx.dat" gives "."; forward slashes count
  // as separators too.
  return slash == std::u16string::npos ? u"." : text.substr(0, slash + 1);
}

// Writes the header and the body into a new temporary file next to `path` and renames
// it over `path`: 0, or the system's error (the temporary file is gone either way).
DWORD ReplaceFile(const WCHAR* path, const std::array<BYTE, kXmlFileHeaderSize>& header, const std::vector<BYTE>& body) {
  WCHAR temp[MAX_PATH];
  // With 0 as the unique number GetTempFileNameW creates an empty file of a fresh name; putting it
  // in the target's own folder keeps the final rename on one volume.
  if (GetTempFileNameW(FolderOf(path).c_str(), u"dat", 0, temp) == 0) return LastErrorOr(ERROR_CANNOT_MAKE);
  DWORD error = ERROR_SUCCESS;
  {
    // CREATE_ALWAYS truncates the file GetTempFileNameW made; it is not shared, and the handle
    // closes at the end of this block so the rename does not meet an open handle.
    const ScopedFile file = OpenFile(temp, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (!file || !WriteAll(file.get(), header.data(), kXmlFileHeaderSize) ||
        !WriteAll(file.get(), body.data(), static_cast<DWORD>(body.size())) || !FlushFileBuffers(file.get()))
      error = LastErrorOr(ERROR_WRITE_FAULT);
  }
  if (error == ERROR_SUCCESS) {
    // A read-only target is replaced all the same, and the new file is writable.
    const HRESULT cleared = CHvXMLBase::ClearReadOnly(path);
    if (FAILED(cleared))
      error = static_cast<DWORD>(cleared);
    else if (!MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      error = LastErrorOr(ERROR_WRITE_FAULT);
  }
  // Any failure, including ClearReadOnly's HRESULT passed on as a DWORD, removes the temporary
  // file; after a successful move it no longer exists under that name.
  if (error != ERROR_SUCCESS) DeleteFileW(temp);
  return error;
}

// The serialized document, read through its stream.
HRESULT Serialize(IXMLDOMDocument* document, std::vector<BYTE>& bytes) {
  CComQIPtr<IStream> stream(document);
  if (!stream) return E_NOINTERFACE;
  STATSTG stat{};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  // The same limit LoadEncipheredFile puts on a file's body, so a document too large to read back
  // is never written.
  if (stat.cbSize.QuadPart > kXmlFileMaxBody) return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
  try {
    bytes.resize(static_cast<std::size_t>(stat.cbSize.QuadPart));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Reading starts from the stream's beginning whatever its position; an empty document skips the
  // read and leaves bytes empty.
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
  if (const DWORD error = CheckXmlFileImage(buffer, size); error != ERROR_SUCCESS) return error;
  if (!document_) return ERROR_INVALID_DATA;
  const DWORD n = size - kXmlFileHeaderSize;
  const ScopedGlobal memory(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, n));
  if (!memory) return ERROR_OUTOFMEMORY;
  auto* plain = static_cast<BYTE*>(GlobalLock(memory.get()));
  if (plain == nullptr) return ERROR_OUTOFMEMORY;
  // Deciphers straight from the caller's buffer into the locked block, which is unlocked before
  // either outcome returns.
  const bool deciphered = cipher.Decipher(buffer + kXmlFileHeaderSize, plain, n) != 0;
  GlobalUnlock(memory.get());
  if (!deciphered) return ERROR_DECRYPTION_FAILED;

  CComPtr<IStream> stream;
  // FALSE: releasing the stream does not free the block; memory frees it, and because stream is
  // declared later it is released first.
  HRESULT hr = CreateStreamOnHGlobal(memory.get(), FALSE, &stream);
  ULARGE_INTEGER streamSize{};
  streamSize.QuadPart = n;
  // The block may be larger than requested, so the stream is cut to the n deciphered bytes and the
  // parser sees no trailing zeros.
  if (SUCCEEDED(hr)) hr = stream->SetSize(streamSize);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  if (SUCCEEDED(hr)) hr = document_->load(CComVariant(static_cast<IUnknown*>(stream)), &loaded);
  // A parse failure can come back as a success code with loaded false; then S_FALSE is returned,
  // otherwise the failing HRESULT cast to DWORD.
  if (hr != S_OK || loaded == VARIANT_FALSE) return static_cast<DWORD>(FAILED(hr) ? hr : S_FALSE);
  return TakeDocumentElement(static_cast<DWORD>(E_FAIL));
}

DWORD CHvXMLBase::LoadEncipheredFile(const WCHAR* path) {
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  const ScopedFile file = OpenFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (!file) return GetLastError();
  const DWORD size = GetFileSize(file.get(), nullptr);
  if (size == INVALID_FILE_SIZE) return LastErrorOr(ERROR_INVALID_DATA);
  // Too small to hold a document, or larger than any file this class writes.
  if (size <= kXmlFileHeaderSize || size - kXmlFileHeaderSize > kXmlFileMaxBody) return ERROR_INVALID_DATA;
  std::vector<BYTE> image;
  try {
    image.resize(size);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  DWORD read = 0;
  // Cleared first so a short read that sets no error is reported as ERROR_HANDLE_EOF rather than a
  // stale error.
  SetLastError(ERROR_SUCCESS);
  if (!ReadFile(file.get(), image.data(), size, &read, nullptr) || read != size) return LastErrorOr(ERROR_HANDLE_EOF);
  return LoadEncipheredBuffer(image.data(), size);
}

HRESULT CHvXMLBase::ClearReadOnly(const WCHAR* path) {
  if (path == nullptr || *path == u'\0') return E_INVALIDARG;
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // A target that does not exist yet has nothing to clear, so a first save goes on; any other
    // failure to read the attributes gives E_FAIL.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? S_OK : E_FAIL;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return E_FAIL;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return S_OK;
  return SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY) ? S_OK : E_FAIL;
}

DWORD CHvXMLBase::SaveEncipheredFile(const WCHAR* path) {
  CSettingsCipher cipher(kXmlFileKey, kXmlFileKeyLength, 1);
  if (!document_) return ERROR_INVALID_DATA;
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> body;
  if (const HRESULT hr = Serialize(document_, body); FAILED(hr)) return static_cast<DWORD>(hr);
  // Enciphered in place; an empty document is refused rather than written as a header alone.
  if (body.empty() || !cipher.Encipher(body.data(), body.data(), static_cast<DWORD>(body.size())))
    return static_cast<DWORD>(E_FAIL);
  std::array<BYTE, kXmlFileHeaderSize> header;
  if (!MakeXmlFileHeader(body.data(), static_cast<DWORD>(body.size()), header)) return static_cast<DWORD>(E_FAIL);
  return ReplaceFile(path, header, body);
}
