/*
 * Answers status questions about the protection providers recorded in the hvlwapi provider store.
 * A provider is found by a case-insensitive name match, and its library is loaded only for the
 * length of one call by LoadedProvider. Each public call also joins COM apartment-threaded through
 * JoinedCom. QueryOne asks a library's QueryProtectionStatus to fill a fixed array of two-DWORD
 * problem records. Resolve calls the library's own export, and TakeAction goes through the
 * provider's COM handler class instead of its library.
 */
#include <hvstatus/protection_provider.h>
#include <hvstatus/status_framework.h>
#include <objbase.h>
#include <win32/text/casefold.h>

#include <algorithm>

namespace hvstatus {
namespace {

// COM joined on the calling thread (apartment-threaded) for the scope; left only when
// joined here.
class JoinedCom {
 public:
  // SUCCEEDED also covers S_FALSE (already joined), which still needs a matching CoUninitialize; a
  // thread already joined in another model fails here and is left as it is.
  JoinedCom() : joined_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~JoinedCom() {
    if (joined_) CoUninitialize();
  }
  JoinedCom(const JoinedCom&) = delete;
  JoinedCom& operator=(const JoinedCom&) = delete;

 private:
  bool joined_;
};

// A provider library loaded for the scope.
class LoadedProvider {
 public:
  explicit LoadedProvider(const std::u16string& path) : module_(LoadLibraryW(path.c_str())) {
    // A load failure is kept so that Export returns null and Error reports why.
    if (module_ == nullptr) error_ = HRESULT_FROM_WIN32(GetLastError());
  }
  ~LoadedProvider() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  LoadedProvider(const LoadedProvider&) = delete;
  LoadedProvider& operator=(const LoadedProvider&) = delete;

  // The export, or null with the error kept.
  template <class Fn>
  Fn Export(const char* name) {
    if (module_ == nullptr) return nullptr;
    const auto found = reinterpret_cast<Fn>(GetProcAddress(module_, name));
    // A missing export records its own Win32 error.
    if (found == nullptr) error_ = HRESULT_FROM_WIN32(GetLastError());
    return found;
  }
  // E_FAIL when nothing was recorded, or when GetLastError gave 0, which HRESULT_FROM_WIN32 maps
  // to S_OK.
  HRESULT Error() const { return error_ == S_OK ? E_FAIL : error_; }

 private:
  HMODULE module_;
  HRESULT error_ = S_OK;
};

// The first stored provider whose name matches, ignoring case.
std::optional<hvlwapi::ProtectionProvider> Registered(const std::u16string& name) {
  for (auto& provider : hvlwapi::StoredProviders())
    if (plat::EqualsNoCase(provider.name, name)) return std::move(provider);
  return std::nullopt;
}

ProtectionStatus QueryOne(const hvlwapi::ProtectionProvider& provider, const std::u16string& typeId) {
  ProtectionStatus status{provider.name, typeId, E_FAIL, {}};
  LoadedProvider library(provider.path);
  const auto query = library.Export<QueryProtectionStatusFn>("QueryProtectionStatus");
  if (query == nullptr) {
    status.result = library.Error();
    return status;
  }
  // Eight records of two DWORDs each; count goes in as the capacity and comes back as the number
  // written.
  DWORD records[2 * StatusFramework::kProblemCapacity] = {};
  DWORD count = StatusFramework::kProblemCapacity;
  status.result = query(typeId.c_str(), records, &count);
  // Clamped to the capacity, so a provider that reports 10 records yields only 8, and nothing past
  // the array is read.
  for (DWORD i = 0; i < std::min(count, StatusFramework::kProblemCapacity); ++i)
    status.problems.emplace_back(records[2 * i], records[2 * i + 1]);
  return status;
}

}  // namespace

std::vector<ProtectionStatus> StatusFramework::QueryAll() const {
  const JoinedCom com;
  std::vector<ProtectionStatus> statuses;
  for (const auto& provider : hvlwapi::StoredProviders())
    for (const auto& type : provider.types) statuses.push_back(QueryOne(provider, type.id));
  return statuses;
}

std::optional<ProtectionStatus> StatusFramework::Query(const std::u16string& provider,
                                                       const std::u16string& typeId) const {
  const auto registered = Registered(provider);
  // An unknown provider returns before COM is joined or any library is loaded.
  if (!registered) return std::nullopt;
  const JoinedCom com;
  return QueryOne(*registered, typeId);
}

HRESULT StatusFramework::Resolve(const std::u16string& provider, const std::u16string& typeId,
                                 DWORD problemId) const {
  const auto registered = Registered(provider);
  if (!registered) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  const JoinedCom com;
  LoadedProvider library(registered->path);
  const auto resolve = library.Export<ResolveProtectionProblemFn>("ResolveProtectionProblem");
  return resolve != nullptr ? resolve(typeId.c_str(), problemId) : library.Error();
}

HRESULT StatusFramework::TakeAction(const std::u16string& provider, const std::u16string& typeId, DWORD problemId,
                                    DWORD actionId) const {
  const auto registered = Registered(provider);
  if (!registered) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  const JoinedCom com;
  IHvProtectionCShim* handler = nullptr;
  // The handler class recorded for the provider may be created in any context.
  HRESULT hr = CoCreateInstance(registered->handlerClass, nullptr, CLSCTX_ALL, __uuidof(IHvProtectionCShim),
                                reinterpret_cast<void**>(&handler));
  if (FAILED(hr)) return hr;
  // Copied because TakeAction takes a non-const LPWSTR.
  std::u16string type = typeId;
  hr = handler->TakeAction(type.data(), problemId, actionId);
  handler->Release();
  return hr;
}

}  // namespace hvstatus
