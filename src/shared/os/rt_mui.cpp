/*
 * Binds the runtime resource library to one process-wide instance, made on first use, and routes
 * each static resource call through it. The first call builds the instance under a lock, using the
 * SetPath override when one is set and otherwise the CommonProgramFiles folder. The constructor
 * records the outcome of the load and of resolving the exports in m_status. Calls use the
 * library's function when binding succeeded and the plain Win32 function otherwise. A failed
 * binding is not retried until ResetForTesting drops the instance.
 */
#include "shared/os/rt_mui.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr LCID kFallbackLocale = 1033;
constexpr DWORD kMuiPathCapacity = MAX_PATH;
constexpr std::u16string_view kPlatformLibrary = u"\\Halvex\\Platform\\HvRtMui.dll";

// The override path, set before first use.
WCHAR g_path[kMuiPathCapacity] = {};

// The lock guards creation and reset; `ready` lets every call after the first skip the lock.
struct InstanceSlot {
  std::mutex lock;
  std::unique_ptr<RtMuiImpl> instance;  // destroyed, releasing the library, as the process ends
  std::atomic<RtMuiImpl*> ready{nullptr};
};

InstanceSlot& RtMuiSlot() {
  static InstanceSlot slot;
  return slot;
}

// Looks an export up into a typed pointer; false when it is missing.
template <class Function>
bool Resolve(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(GetProcAddress(module, name));
  return function != nullptr;
}

}  // namespace

RtMuiImpl::RtMuiImpl(Key) {
  if (g_path[0] != 0) {
    m_status = Bind(g_path);
    return;
  }
  WCHAR folder[kMuiPathCapacity];
  // The result is the length without terminator on success, and the needed size with terminator
  // when the buffer is short, so a value of at least the capacity means the folder does not fit.
  const DWORD length = GetEnvironmentVariableW(u"CommonProgramFiles", folder, kMuiPathCapacity);
  if (length == 0) {
    const DWORD error = GetLastError();
    // A zero result with no error set is treated as a missing variable.
    m_status = error != ERROR_SUCCESS ? error : ERROR_ENVVAR_NOT_FOUND;
    return;
  }
  if (length >= kMuiPathCapacity) {
    m_status = ERROR_INSUFFICIENT_BUFFER;
    return;
  }
  // The path becomes the folder followed by \Halvex\Platform\HvRtMui.dll.
  m_status = Bind((std::u16string(folder, length) + std::u16string(kPlatformLibrary)).c_str());
}

RtMuiImpl::~RtMuiImpl() = default;

DWORD RtMuiImpl::Bind(LPCWSTR path) {
  if (const DWORD error = Load(path); error != ERROR_SUCCESS) return error;
  HMODULE module = GetModule();
  // Exports are resolved in the listed order and the chain stops at the first missing one. Its
  // lookup error becomes the status, so Bound() is false and every call falls back.
  const bool complete =
      Resolve(module, "RtMUIGetMappedLocale", m_getMappedLocale) &&
      Resolve(module, "RtMUILoadLibrary", m_loadLibrary) && Resolve(module, "RtMUILoadLibraryEx", m_loadLibraryEx) &&
      Resolve(module, "RtMUILoadLibraryImpl", m_loadLibraryImpl) && Resolve(module, "RtMUILoadString", m_loadString) &&
      Resolve(module, "RtMUILoadStringEx", m_loadStringEx) && Resolve(module, "RtMUIFindResource", m_findResource) &&
      Resolve(module, "RtMUIFindResourceEx", m_findResourceEx) && Resolve(module, "RtMUILoadImage", m_loadImage) &&
      Resolve(module, "RtMUILoadImageEx", m_loadImageEx) && Resolve(module, "RtMUILoadBitmap", m_loadBitmap) &&
      Resolve(module, "RtMUILoadBitmapEx", m_loadBitmapEx) && Resolve(module, "RtMUILoadIcon", m_loadIcon) &&
      Resolve(module, "RtMUILoadIconEx", m_loadIconEx);
  if (complete) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : ERROR_PROC_NOT_FOUND;  // the library stays loaded
}

RtMuiImpl& RtMuiImpl::Instance() {
  auto& slot = RtMuiSlot();
  // The acquire load pairs with the release store below, so a non-null pointer means a fully built
  // instance.
  if (RtMuiImpl* ready = slot.ready.load(std::memory_order_acquire)) return *ready;
  std::lock_guard guard(slot.lock);
  if (!slot.instance) {
    // The instance is kept whatever its status, so a failed binding stays failed for the process.
    slot.instance = std::make_unique<RtMuiImpl>(Key{});
    slot.ready.store(slot.instance.get(), std::memory_order_release);
  }
  return *slot.instance;
}

void RtMuiImpl::ResetForTesting() {
  auto& slot = RtMuiSlot();
  std::lock_guard guard(slot.lock);
  // Cleared before the instance is destroyed, so that later calls miss the fast path and build a
  // new instance under the lock.
  slot.ready.store(nullptr, std::memory_order_release);
  slot.instance.reset();
}

LCID RtMuiImpl::GetMappedLocale() {
  const auto& self = Instance();
  return self.Bound() ? self.m_getMappedLocale() : kFallbackLocale;
}

HMODULE RtMuiImpl::LoadLibrary(LPCWSTR fileName) {
  const auto& self = Instance();
  return self.Bound() ? self.m_loadLibrary(fileName, 0) : LoadLibraryW(fileName);
}

HMODULE RtMuiImpl::LoadLibraryEx(LPCWSTR fileName, HANDLE file, DWORD flags) {
  const auto& self = Instance();
  return self.Bound() ? self.m_loadLibraryEx(fileName, file, flags, 0) : LoadLibraryExW(fileName, file, flags);
}

int RtMuiImpl::LoadString(HINSTANCE module, UINT id, LPWSTR buffer, int capacity, LANGID language) {
  const auto& self = Instance();
  // Without the library, the language is ignored.
  if (!self.Bound()) return LoadStringW(module, id, buffer, capacity);
  return language != 0 ? self.m_loadStringEx(module, id, buffer, capacity, language, 0)
                       : self.m_loadString(module, id, buffer, capacity, 0);
}

HRSRC RtMuiImpl::FindResource(HMODULE module, LPCWSTR name, LPCWSTR type, LANGID language) {
  const auto& self = Instance();
  if (!self.Bound()) return FindResourceW(module, name, type);
  return language != 0 ? self.m_findResourceEx(module, name, type, language, 0)
                       : self.m_findResource(module, name, type, 0);
}

HANDLE RtMuiImpl::LoadImage(HINSTANCE module, LPCWSTR name, UINT type, int width, int height, UINT flags,
                            LANGID language) {
  const auto& self = Instance();
  if (!self.Bound()) return LoadImageW(module, name, type, width, height, flags);
  return language != 0 ? self.m_loadImageEx(module, name, type, width, height, flags, language, 0)
                       : self.m_loadImage(module, name, type, width, height, flags, 0);
}

HBITMAP RtMuiImpl::LoadBitmap(HINSTANCE module, LPCWSTR name, LANGID language) {
  const auto& self = Instance();
  if (!self.Bound()) return LoadBitmapW(module, name);
  return language != 0 ? self.m_loadBitmapEx(module, name, language, 0) : self.m_loadBitmap(module, name, 0);
}

HICON RtMuiImpl::LoadIcon(HINSTANCE module, LPCWSTR name, LANGID language) {
  const auto& self = Instance();
  if (!self.Bound()) return LoadIconW(module, name);
  return language != 0 ? self.m_loadIconEx(module, name, language, 0) : self.m_loadIcon(module, name, 0);
}

bool RtMuiImpl::LoadStringToCString(std::u16string& text, HINSTANCE module, UINT id, LANGID language) {
  const WCHAR* resource = nullptr;
  // A capacity of 0 asks, as LoadStringW does, for a pointer to the string inside the resource,
  // written into `resource`, plus its length. The text is copied by that length because it need
  // not be terminated.
  const int length = LoadString(module, id, reinterpret_cast<LPWSTR>(&resource), 0, language);
  if (length > 0 && resource != nullptr) {
    text.assign(resource, static_cast<std::size_t>(length));
    return true;
  }
  text.clear();
  return false;
}

bool RtMuiImpl::IsAvailable() { return Instance().Bound(); }

bool RtMuiImpl::SetPath(LPCWSTR path) {
  const std::u16string_view text = path != nullptr ? path : u"";
  // A 300-character path keeps its first 259 characters plus the terminator and returns false; a
  // null path clears the override.
  const std::size_t kept = std::min<std::size_t>(text.size(), kMuiPathCapacity - 1);
  std::copy_n(text.begin(), kept, g_path);
  g_path[kept] = 0;
  return kept == text.size();
}
