// The settings manager's properties: kept ones mirrored to a file, volatile ones in memory.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace settingsmanager {

class PropertyStore {
 public:
  // Reads the kept properties from `file` (none when it is missing or unreadable).
  explicit PropertyStore(std::filesystem::path file);

  std::optional<std::u16string> Get(const std::u16string& name) const;
  // False when the kept properties could not be written.
  bool Set(const std::u16string& name, const std::u16string& value, bool isVolatile);
  // False when there was no such property (or the file could not be written).
  bool Remove(const std::u16string& name);
  // The names that begin with `prefix`, in order.
  std::vector<std::u16string> NamesWithPrefix(const std::u16string& prefix) const;

 private:
  bool Save() const;

  const std::filesystem::path file_;
  mutable std::mutex lock_;
  std::map<std::u16string, std::u16string> kept_;
  std::map<std::u16string, std::u16string> volatile_;
};

}  // namespace settingsmanager
