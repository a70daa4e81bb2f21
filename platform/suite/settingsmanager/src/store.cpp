/*
 * Keeps two name-to-value maps behind one mutex, kept_ loaded from a JSON object file at
 * construction and volatile_ held only in memory. Set and Remove leave a name in at most one map,
 * and they rewrite the whole file through Save whenever kept_ changes. Save writes a temporary
 * file and renames it over the real one.
 */
#include "store.h"

#include <ptxjson/bounded_reader.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <win32/text/utf.h>

#include <fstream>
#include <set>
#include <sstream>

namespace settingsmanager {
namespace {

using Document8 = rapidjson::Document;

}  // namespace

PropertyStore::PropertyStore(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  // The file is anybody's who can write the machine root: read by the bounded reader.
  const std::string bytes = text.str();
  Document8 document;
  // A parse failure or a root that is not an object leaves kept_ empty; members whose value is not
  // a string are skipped, and with a duplicate key the later value wins.
  if (!ptxjson::ParseBounded(document, std::string_view(bytes)) || !document.IsObject()) return;
  for (const auto& member : document.GetObject())
    if (member.value.IsString())
      kept_[plat::Utf8ToUtf16(member.name.GetString())] = plat::Utf8ToUtf16(member.value.GetString());
}

std::optional<std::u16string> PropertyStore::Get(const std::u16string& name) const {
  std::lock_guard guard(lock_);
  // Volatile values are looked up first, so they shadow a kept value of the same name.
  if (const auto found = volatile_.find(name); found != volatile_.end()) return found->second;
  if (const auto found = kept_.find(name); found != kept_.end()) return found->second;
  return std::nullopt;
}

bool PropertyStore::Set(const std::u16string& name, const std::u16string& value, bool isVolatile) {
  std::lock_guard guard(lock_);
  if (isVolatile) {
    volatile_[name] = value;
    // A volatile set rewrites the file only when it dropped a kept value of that name; otherwise
    // it succeeds without touching the file.
    return kept_.erase(name) == 0 || Save();
  }
  volatile_.erase(name);
  kept_[name] = value;
  return Save();
}

bool PropertyStore::Remove(const std::u16string& name) {
  std::lock_guard guard(lock_);
  const bool wasVolatile = volatile_.erase(name) != 0;
  const bool wasKept = kept_.erase(name) != 0;
  // Erasing from both maps removes the name wherever it was; the file is rewritten only when a
  // kept value went.
  if (wasKept) return Save();
  return wasVolatile;
}

std::vector<std::u16string> PropertyStore::NamesWithPrefix(const std::u16string& prefix) const {
  std::lock_guard guard(lock_);
  std::set<std::u16string> names;
  for (const auto* map : {&kept_, &volatile_})
    for (auto it = map->lower_bound(prefix); it != map->end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
      names.insert(it->first);
  return {names.begin(), names.end()};
}

// Set and Remove call this only while holding lock_; the rename makes readers see either the old
// file or the whole new one.
bool PropertyStore::Save() const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  for (const auto& [name, value] : kept_) {
    const std::string key = plat::Utf16ToUtf8(name);
    const std::string text = plat::Utf16ToUtf8(value);
    writer.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
  }
  writer.EndObject();
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  const std::filesystem::path temporary = file_.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc | std::ios::binary);
    out << buffer.GetString();
    if (!out.flush()) return false;
  }
  std::filesystem::rename(temporary, file_, error);
  return !error;
}

}  // namespace settingsmanager
