#include <sys/file.h>
#include <unistd.h>
#include <win32/text/casefold.h>
#include <win32/text/codepage.h>
#include <knownfolders.h>
#include <win32/files/known_folders.h>
#include <win32/kernel/lasterror.h>
#include <win32/files/profile.h>
#include <win32/files/profile_text.h>
#include <winerror.h>

#include <fcntl.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_common.h"
#include "files/file_object.h"
#include "files/host_file_lock.h"
#include "files/host_file_replace.h"

namespace {

using plat::UniqueFd;
using plat::profile::Meaning;
using plat::profile::Text;
using plat::profile::Trim;

// Picks among names: the first one equal to `wanted`, else the first equal without
// regard to case. Names are compared as a reader compares them (exactly) first, so
// that a write lands where a reader looks.
template <class Names>
std::optional<std::size_t> Pick(const Names& names, std::u16string_view wanted) {
  std::optional<std::size_t> other;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == wanted) return i;
    if (!other && plat::EqualsNoCase(names[i], wanted)) other = i;
  }
  return other;
}

// The lines of a file with the section each belongs to, and where a given section
// and key are, as a reader finds them.
class Profile {
 public:
  explicit Profile(Text text) : text_(std::move(text)) { Index(); }

  const Text& text() const { return text_; }

  // The section of the file that `section` names, if it has one.
  std::optional<std::u16string> Section(std::u16string_view section) const {
    std::vector<std::u16string> names;
    for (std::size_t i = 0; i < sections_.size(); ++i)
      if (i == 0 || sections_[i] != sections_[i - 1]) names.push_back(sections_[i]);
    if (Trim(section).empty()) return std::u16string();  // the lines before the first section
    const auto found = Pick(names, Trim(section));
    if (!found || names[*found].empty()) return std::nullopt;
    return names[*found];
  }

  // The entry lines of the section, in order.
  std::vector<std::size_t> Entries(const std::u16string& section) const {
    std::vector<std::size_t> lines;
    for (std::size_t i = 0; i < sections_.size(); ++i)
      if (sections_[i] == section && plat::profile::Classify(text_.lines[i].text).kind == Meaning::kEntry)
        lines.push_back(i);
    return lines;
  }

  // The line of the entry that `key` names in the section.
  std::optional<std::size_t> Entry(const std::u16string& section, std::u16string_view key) const {
    const auto lines = Entries(section);
    std::vector<std::u16string_view> keys;
    for (const auto line : lines) keys.push_back(plat::profile::Classify(text_.lines[line].text).name);
    const auto found = Pick(keys, Trim(key));
    if (!found) return std::nullopt;
    return lines[*found];
  }

  // The value a reader finds for the key, if any.
  std::optional<std::u16string> Find(std::u16string_view section, std::u16string_view key) const {
    const auto name = Section(section);
    const auto line = name ? Entry(*name, key) : std::nullopt;
    if (!line) return std::nullopt;
    return std::u16string(plat::profile::Classify(text_.lines[*line].text).value);
  }

  void Set(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
    const std::u16string line = std::u16string(key) + u"=" + std::u16string(value);
    const auto name = Section(section);
    if (!name) {
      Insert(text_.lines.size(), u"[" + std::u16string(section) + u"]");
      Insert(text_.lines.size(), line);
      return;
    }
    if (const auto found = Entry(*name, key)) {
      text_.lines[*found] = {line, true};
      EraseEntries(*name, key, *found);
      return;
    }
    // After the section's last entry, else after its first section line (at the start
    // for the lines before the first section).
    const auto entries = Entries(*name);
    std::size_t at = 0;
    if (!entries.empty()) {
      at = entries.back() + 1;
    } else if (!name->empty()) {
      while (sections_[at] != *name) ++at;
      ++at;
    }
    Insert(at, line);
  }

  void EraseKey(std::u16string_view section, std::u16string_view key) {
    if (const auto name = Section(section)) EraseEntries(*name, key, std::nullopt);
  }

  void EraseSection(std::u16string_view section) {
    const auto name = Section(section);
    if (!name) return;
    for (std::size_t i = sections_.size(); i-- > 0;)
      if (sections_[i] == *name) Erase(i);
  }

 private:
  void Index() { sections_ = plat::profile::SectionsOf(text_); }

  // Every entry of the section whose key names `key`, but the line `keep`.
  void EraseEntries(const std::u16string& section, std::u16string_view key, std::optional<std::size_t> keep) {
    const auto lines = Entries(section);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
      if (*line != keep && plat::EqualsNoCase(plat::profile::Classify(text_.lines[*line].text).name, Trim(key)))
        Erase(*line);
  }

  // A line before `at` always ends before the next one (it may have been cut).
  void Insert(std::size_t at, std::u16string line) {
    if (at > 0) text_.lines[at - 1].ended = true;
    text_.lines.insert(text_.lines.begin() + static_cast<std::ptrdiff_t>(at), {std::move(line), true});
    Index();
  }

  void Erase(std::size_t at) {
    if (at > 0) text_.lines[at - 1].ended = true;
    text_.lines.erase(text_.lines.begin() + static_cast<std::ptrdiff_t>(at));
    Index();
  }

  Text text_;
  std::vector<std::u16string> sections_;
};

bool ReadAll(int fd, std::string& bytes) {
  char chunk[4096];
  for (;;) {
    const auto n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

// A bare file name lives in the Windows folder.
std::optional<plat::detail::FilePath> ResolveProfile(std::u16string_view fileName) {
  std::u16string full(fileName);
  if (fileName.find_first_of(u"\\/") == std::u16string_view::npos && fileName.find(u':') == std::u16string_view::npos) {
    const auto windows = plat::KnownFolderPath(FOLDERID_Windows);
    if (windows) full = *windows + u"\\" + full;
  }
  return plat::detail::ResolveFilePath(full.c_str());
}

// Reads the file (a missing one is empty), lets `edit` change it and writes it back,
// with the file's folder locked against the calls of other processes.
template <typename Edit>
BOOL EditProfile(LPCWSTR fileName, Edit edit) {
  if (fileName == nullptr || *fileName == 0) return plat::FailWith(ERROR_INVALID_PARAMETER);
  const auto path = ResolveProfile(fileName);
  if (!path) return FALSE;
  static std::mutex lock;  // flock does not order the threads of one process
  std::lock_guard guard(lock);
  const UniqueFd folder(::open(path->host.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return plat::FailWith(ERROR_PATH_NOT_FOUND);
  if (!plat::detail::LockExclusive(folder.get())) return plat::FailWith(ERROR_LOCK_VIOLATION);
  std::string bytes;
  const UniqueFd in(::open(path->host.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid() && errno != ENOENT) return plat::FailWith(plat::detail::ErrorFromErrno(errno, path->host));
  if (in.valid()) {
    const auto info = plat::detail::InfoOfFd(in.get());
    if (info && info->IsReadOnly()) return plat::FailWith(ERROR_ACCESS_DENIED);
  }
  if (in.valid() && !ReadAll(in.get(), bytes))
    return plat::FailWith(plat::detail::ErrorFromErrno(errno, path->host));
  Profile profile(plat::profile::Parse(bytes));
  if (!edit(profile)) return plat::FailWith(ERROR_INVALID_PARAMETER);
  // Writers killed before they could rename their temporary files left them behind.
  plat::detail::SweepStaleTemporaries(path->host);
  const int error = plat::detail::ReplaceHostFile(path->host, plat::profile::Serialize(profile.text()));
  return plat::detail::Finish(error == 0 ? ERROR_SUCCESS : plat::detail::ErrorFromErrno(error, path->host));
}

}  // namespace

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
  if (section == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  return EditProfile(fileName, [&](Profile& profile) {
    if (key == nullptr) {
      profile.EraseSection(section);
      return true;
    }
    if (value == nullptr) {
      profile.EraseKey(section, key);
      return !profile.Find(section, key).has_value();
    }
    profile.Set(section, key, value);
    // What a reader of the new file would find; a name or value that it would read
    // otherwise (a line end, a leading "[" or ";", white space at an end, a character
    // the file's code page lacks ...) fails the call and leaves the file as it was.
    return Profile(plat::profile::Parse(plat::profile::Serialize(profile.text()))).Find(section, key) ==
           std::u16string(value);
  });
}

BOOL WritePrivateProfileStructW(LPCWSTR section, LPCWSTR key, LPCVOID data, UINT size, LPCWSTR fileName) {
  if (data == nullptr) return WritePrivateProfileStringW(section, key, nullptr, fileName);
  constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string hex;
  hex.reserve(2 * (size + 1));
  BYTE sum = 0;
  const auto* bytes = static_cast<const BYTE*>(data);
  const auto append = [&](BYTE b) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  };
  for (UINT i = 0; i < size; ++i) {
    append(bytes[i]);
    sum = static_cast<BYTE>(sum + bytes[i]);
  }
  append(sum);
  return WritePrivateProfileStringW(section, key, hex.c_str(), fileName);
}
