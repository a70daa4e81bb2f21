// The shell's link object (CLSID_ShellLink): loads a link file and gives its local target.
#include <com/shell_link.h>

#include "runtime/com_object.h"
#include "runtime/function_factory.h"
#include "runtime/platform_classes.h"
#include "runtime/shell_link_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plat::com {
namespace {

// Link files are small; a larger file is no link.
constexpr DWORD kLargestLink = 1 << 20;

// The bytes of a file, or the system's error.
HRESULT ReadWholeFile(LPCWSTR path, std::vector<std::uint8_t>& bytes) {
  // Opens the file for reading while still letting others read it; a failed open returns the
  // system error converted to an HRESULT.
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  HRESULT hr = S_OK;
  DWORD high = 0;
  const DWORD size = GetFileSize(file, &high);
  // The file is refused with E_FAIL when its size cannot be read, when it has a non-zero high size
  // part, or when it is larger than kLargestLink.
  if (size == INVALID_FILE_SIZE || high != 0 || size > kLargestLink) {
    hr = E_FAIL;
  } else {
    bytes.resize(size);
    DWORD read = 0;
    // An empty file skips ReadFile and succeeds with no bytes. A read that returns fewer bytes
    // than the file size counts as failure.
    if (size != 0 && (!ReadFile(file, bytes.data(), size, &read, nullptr) || read != size)) hr = E_FAIL;
  }
  // The handle is closed on every path once the open has succeeded.
  CloseHandle(file);
  return hr;
}

// Link object that supports only loading. Load parses a file and caches its target path and file
// name under lock_; GetPath, Resolve and GetCurFile work on copies of those members. Saving and
// the setters answer E_NOTIMPL, as do most of the getters.
class ShellLinkObject final : public ComObject<IShellLinkW, IPersistFile> {
 public:
  // ---- IPersistFile ---------------------------------------------------------------
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = CLSID_ShellLink;
    return S_OK;
  }
  // Nothing can be changed in memory, so the object is never reported as dirty.
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  STDMETHODIMP Load(LPCOLESTR fileName, DWORD) override {
    if (fileName == nullptr) return E_INVALIDARG;
    std::vector<std::uint8_t> bytes;
    HRESULT hr = ReadWholeFile(fileName, bytes);
    // A failed read or parse returns before any member changes, so a link loaded earlier stays in
    // effect.
    if (FAILED(hr)) return hr;
    auto target = LocalLinkTarget(bytes);
    if (!target) return E_FAIL;
    std::lock_guard guard(lock_);
    // Both members change under the same lock, so no reader can see the target of one file paired
    // with the name of another.
    target_ = std::move(*target);
    file_ = fileName;
    return S_OK;
  }
  STDMETHODIMP Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP GetCurFile(LPOLESTR* fileName) override {
    if (fileName == nullptr) return E_POINTER;
    *fileName = nullptr;
    std::lock_guard guard(lock_);
    if (file_.empty()) return S_FALSE;
    // The caller owns this copy and frees it with CoTaskMemFree. S_FALSE with a null pointer means
    // no link has been loaded.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((file_.size() + 1) * sizeof(WCHAR)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::copy(file_.begin(), file_.end(), copy);
    copy[file_.size()] = 0;
    *fileName = copy;
    return S_OK;
  }

  // ---- IShellLinkW ----------------------------------------------------------------
  // The target (its short form with SLGP_SHORTPATH, when the file exists), cut to the
  // buffer; S_FALSE with an empty text before a link was loaded.
  STDMETHODIMP GetPath(LPWSTR file, int size, WIN32_FIND_DATAW* findData, DWORD flags) override {
    if (file == nullptr || size <= 0) return E_INVALIDARG;
    file[0] = 0;
    if (findData != nullptr) *findData = WIN32_FIND_DATAW{};
    std::u16string path;
    {
      std::lock_guard guard(lock_);
      // The target is copied under the lock; the slower file-system calls below then run without
      // holding it.
      path = target_;
    }
    if (path.empty()) return S_FALSE;
    if ((flags & SLGP_SHORTPATH) != 0) {
      // The buffer has room for the long path plus MAX_PATH. A zero result (for example when the
      // target is gone), or a length that does not fit in the buffer, keeps the long form.
      std::vector<WCHAR> shortForm(path.size() + MAX_PATH);
      const DWORD length = GetShortPathNameW(path.c_str(), shortForm.data(), static_cast<DWORD>(shortForm.size()));
      if (length != 0 && length < shortForm.size()) path.assign(shortForm.data(), length);
    }
    // The path is cut to the caller's buffer: a 300-unit path written into a buffer of size 260
    // copies 259 units plus the terminator.
    const std::size_t length = std::min<std::size_t>(path.size(), static_cast<std::size_t>(size) - 1);
    std::copy_n(path.begin(), length, file);
    file[length] = 0;
    if (findData != nullptr) {
      // The name is the text after the last backslash, or the whole path when it contains no
      // backslash.
      const auto slash = path.find_last_of(u'\\');
      const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
      // The name is capped at MAX_PATH - 1 units, so cFileName keeps the terminator left by the
      // zeroing above.
      const std::size_t nameLength = std::min<std::size_t>(name.size(), MAX_PATH - 1);
      std::copy_n(name.begin(), nameLength, findData->cFileName);
      findData->dwFileAttributes = GetFileAttributesW(path.c_str());
      // An unreachable target reports attributes of 0 instead of INVALID_FILE_ATTRIBUTES.
      if (findData->dwFileAttributes == INVALID_FILE_ATTRIBUTES) findData->dwFileAttributes = 0;
    }
    return S_OK;
  }
  // Without a user to ask, resolving only checks that the target is still there.
  STDMETHODIMP Resolve(HWND, DWORD) override {
    std::u16string path;
    {
      std::lock_guard guard(lock_);
      path = target_;
    }
    if (path.empty()) return E_FAIL;
    // Any existing file or directory satisfies Resolve.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ? S_OK
                                                                       : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  STDMETHODIMP GetIDList(PIDLIST_ABSOLUTE*) override { return E_NOTIMPL; }
  STDMETHODIMP SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
  STDMETHODIMP GetDescription(LPWSTR, int) override { return E_NOTIMPL; }
  STDMETHODIMP SetDescription(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP GetWorkingDirectory(LPWSTR, int) override { return E_NOTIMPL; }
  STDMETHODIMP SetWorkingDirectory(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP GetArguments(LPWSTR, int) override { return E_NOTIMPL; }
  STDMETHODIMP SetArguments(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP GetHotkey(WORD*) override { return E_NOTIMPL; }
  STDMETHODIMP SetHotkey(WORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetShowCmd(int*) override { return E_NOTIMPL; }
  STDMETHODIMP SetShowCmd(int) override { return E_NOTIMPL; }
  STDMETHODIMP GetIconLocation(LPWSTR, int, int*) override { return E_NOTIMPL; }
  STDMETHODIMP SetIconLocation(LPCWSTR, int) override { return E_NOTIMPL; }
  STDMETHODIMP SetRelativePath(LPCWSTR, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP SetPath(LPCWSTR) override { return E_NOTIMPL; }

 private:
  // IPersist is answered through the IPersistFile base, which derives from it.
  void* Answer(REFIID riid) override {
    if (riid == IID_IShellLinkW) return static_cast<IShellLinkW*>(this);
    if (riid == IID_IPersistFile || riid == IID_IPersist) return static_cast<IPersistFile*>(this);
    return nullptr;
  }

  std::mutex lock_;
  std::u16string target_;  // empty until a link was loaded
  std::u16string file_;
};

// Each call makes a new, empty link object.
HRESULT CreateShellLink(REFIID riid, void** object) { return HandOut(NewObject<ShellLinkObject>(), riid, object); }

}  // namespace

HRESULT ShellLinkClassObject(REFIID riid, void** object) { return ServeClassObject(&CreateShellLink, riid, object); }

}  // namespace plat::com
