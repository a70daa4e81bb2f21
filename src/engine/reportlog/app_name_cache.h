// The program path and name that inbound report-log records show, kept per program (its
// MD5 text and path) so that a flood of blocked packets reads each program's version
// resource once. The cache keeps at most its capacity of programs, dropping the one kept
// longest, so a service that runs for months does not grow without bound.
#pragma once

#include <windows.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

class CAppNameCache {
 public:
  static constexpr std::size_t kCapacity = 1024;

  explicit CAppNameCache(std::size_t capacity = kCapacity) : m_capacity(capacity) {}

  // The program path and name of `path` whose MD5 text is `md5`: the kept pair, else
  // read from the program (its long path; its description, else its product name, else
  // its file name) and kept. The program is read outside the lock.
  void Get(const std::u16string& path, const std::u16string& md5, std::u16string& programPath,
           std::u16string& programName);

  std::size_t Size();

 private:
  using Entry = std::pair<std::u16string, std::u16string>;  // program path, program name

  std::mutex m_lock;
  std::unordered_map<std::u16string, Entry> m_entries;  // by "<md5>_<path>"
  std::deque<std::u16string> m_order;                    // keys, the oldest first
  std::size_t m_capacity;
};

// The process's cache.
void GetCachedAppNameAndPath(const std::u16string& path, const std::u16string& md5, std::u16string& programPath,
                             std::u16string& programName);
CAppNameCache& ProcessAppNameCache();
