// Any initialisation file, written by the product's scrambled writer: the write succeeds
// unless the file names the section only in another case, what it wrote a fresh reader
// reads, and no other entry a reader sees changes.
#include "shared/logging/obfuscated_ini_reader.h"

#include <win32/text/casefold.h>
#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <win32/files/profile_text.h>
#include <windows.h>

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>

namespace {

constexpr char16_t kFile[] = u"C:\\log.ini";
constexpr char16_t kSection[] = u"Config";

using ptxfuzz::Check;

const std::filesystem::path& File() {
  static const std::filesystem::path file =
      (ptxfuzz::MachineRootForRun("ptx-profile-fuzz"), plat::HostPathOf(kFile).value());
  return file;
}

std::string FileBytes() {
  std::ifstream in(File(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry a reader sees, by section and key (the first of each).
using Entries = std::map<std::pair<std::u16string, std::u16string>, std::u16string>;
Entries ReaderEntries(const std::string& bytes) {
  const auto text = plat::profile::Parse(bytes);
  const auto sections = plat::profile::SectionsOf(text);
  Entries entries;
  for (std::size_t i = 0; i < text.lines.size(); ++i) {
    const auto meaning = plat::profile::Classify(text.lines[i].text);
    if (meaning.kind == plat::profile::Meaning::kEntry)
      entries.emplace(std::make_pair(sections[i], std::u16string(meaning.name)), meaning.value);
  }
  return entries;
}

// A section line that names the section in another case only: the profile functions
// write there, where this reader does not look.
bool OnlyInAnotherCase(const std::string& bytes) {
  bool exact = false, other = false;
  for (const auto& line : plat::profile::Parse(bytes).lines) {
    const auto meaning = plat::profile::Classify(line.text);
    if (meaning.kind != plat::profile::Meaning::kSection) continue;
    exact = exact || meaning.name == kSection;
    other = other || (meaning.name != kSection && plat::EqualsNoCase(meaning.name, kSection));
  }
  return other && !exact;
}

// The entries the write of `key` may change: its data and header, in the section as
// the profile functions match it (without regard to case).
void Forget(Entries& entries, std::u16string_view key) {
  const std::u16string header = u"_" + std::u16string(key);
  std::erase_if(entries, [&](const auto& entry) {
    const auto& [section, name] = entry.first;
    return plat::EqualsNoCase(section, kSection) && (plat::EqualsNoCase(name, key) || plat::EqualsNoCase(name, header));
  });
}

}  // namespace

// The first byte chooses the key and value written; the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char16_t* keys[] = {u"MaxSize", u"LastLogIdx", u"Enable", u"maxsize"};
  const char16_t* key = keys[data[0] & 3];
  const int value = static_cast<int>(data[0]) * 4099 - 70000;
  const std::string before(reinterpret_cast<const char*>(data + 1), size - 1);
  std::ofstream(File(), std::ios::binary | std::ios::trunc) << before;

  Fennrock::CObfuscatedIniReader writer(true);
  Check(writer.Load(kFile));
  const bool written = writer.WriteInt(kSection, key, value);
  Check(written || OnlyInAnotherCase(before));

  Fennrock::CObfuscatedIniReader reader(true);
  Check(reader.Load(kFile));
  int read = 0;
  Check(reader.GetInt(kSection, key, read) == written);
  if (written) Check(read == value);

  const std::string after = FileBytes();
  auto was = ReaderEntries(before), is = ReaderEntries(after);
  Forget(was, key);
  Forget(is, key);
  Check(was == is);
  return 0;
}
