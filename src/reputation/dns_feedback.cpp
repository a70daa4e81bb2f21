#include "reputation/dns_feedback.h"

#include <mutex>

namespace {

std::mutex g_lock;
std::vector<std::string> g_serials;  // guarded by g_lock

}  // namespace

void FeedBackDNSCache(const std::string& serial) {
  std::lock_guard guard(g_lock);
  g_serials.push_back(serial);
}

DWORD WINAPI FeedBackDNSCacheThreadProc(LPVOID serial) {
  const std::unique_ptr<std::u16string> wide(static_cast<std::u16string*>(serial));
  if (wide == nullptr) return ERROR_INVALID_PARAMETER;
  std::string narrow;
  const int size = WideCharToMultiByte(CP_ACP, 0, wide->c_str(), static_cast<int>(wide->size()), nullptr, 0,
                                       nullptr, nullptr);
  if (size > 0) {
    narrow.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_ACP, 0, wide->c_str(), static_cast<int>(wide->size()), narrow.data(), size, nullptr,
                        nullptr);
  }
  FeedBackDNSCache(narrow);
  return 0;
}

std::vector<std::string> FeedBackDNSCacheSerials() {
  std::lock_guard guard(g_lock);
  return g_serials;
}
