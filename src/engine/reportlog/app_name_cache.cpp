/*
 * Caches the program path and display name per MD5 text and path, bounded in size. Get looks the
 * key up under the mutex, reads the program's information outside it, then inserts and evicts the
 * oldest keys until the order deque fits the capacity. ProcessAppNameCache is a function-local
 * static that the whole process shares through GetCachedAppNameAndPath.
 */
#include "engine/reportlog/app_name_cache.h"

#include "shared/util/application_info.h"

void CAppNameCache::Get(const std::u16string& path, const std::u16string& md5, std::u16string& programPath,
                        std::u16string& programName) {
  // For example, MD5 text "ab12" and path "C:\\a.exe" give the key "ab12_C:\\a.exe", so the same
  // path with another hash is kept separately.
  const std::u16string key = md5 + u"_" + path;
  {
    std::lock_guard guard(m_lock);
    if (const auto found = m_entries.find(key); found != m_entries.end()) {
      programPath = found->second.first;
      programName = found->second.second;
      return;
    }
  }
  CApplicationInfo info;
  info.Load(path.c_str(), false);
  // When the information has no path, the path asked for is returned as is.
  programPath = info.GetPath().empty() ? path : info.GetPath();
  programName = info.GetDisplayName();
  std::lock_guard guard(m_lock);
  // Another thread may have read the same program meanwhile: its entry stays.
  if (!m_entries.try_emplace(key, programPath, programName).second) return;
  m_order.push_back(key);
  // Order follows insertion, not use: a hit does not move its key. With capacity 1024, the 1025th
  // insert erases the first key inserted.
  while (m_order.size() > m_capacity) {
    m_entries.erase(m_order.front());
    m_order.pop_front();
  }
}

std::size_t CAppNameCache::Size() {
  std::lock_guard guard(m_lock);
  return m_entries.size();
}

CAppNameCache& ProcessAppNameCache() {
  // A function-local static is constructed once, on the first call, and C++ makes that
  // initialisation thread-safe.
  static CAppNameCache cache;
  return cache;
}

void GetCachedAppNameAndPath(const std::u16string& path, const std::u16string& md5, std::u16string& programPath,
                             std::u16string& programName) {
  ProcessAppNameCache().Get(path, md5, programPath, programName);
}
