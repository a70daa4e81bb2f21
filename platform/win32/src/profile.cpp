/*
 * Writes entries of INI-style profile files by reading the file whole and decoding it into lines:
 * UTF-16LE when it starts with FF FE, otherwise the ANSI code page. It then edits the lines in
 * memory and writes them to a temporary file, which is renamed over the original. EditProfile
 * serializes writers: a static mutex orders the threads of this process, and an exclusive lock on
 * the containing folder orders processes. Section and key names are trimmed and matched without
 * regard to case. WritePrivateProfileStructW stores its data as hex followed by a one-byte sum.
 */
#include <sys/file.h>
#include <unistd.h>
#include <win32/casefold.h>
#include <win32/codepage.h>
#include <knownfolders.h>
#include <win32/known_folders.h>
#include <win32/lasterror.h>
#include <win32/profile.h>
#include <winerror.h>

#include <fcntl.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_common.h"
#include "file_object.h"
#include "host_file_lock.h"

namespace {

using plat::detail::UniqueFd;

// The lines of a profile file without their line ends, and how the file was encoded.
struct ProfileText {
  // Set when the file began with the UTF-16LE byte order mark, so Encode writes the file back in
  // that encoding.
  bool wide = false;
  std::vector<std::u16string> lines;
};

std::u16string_view Trim(std::u16string_view text) {
  constexpr std::u16string_view kSpace = u" \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::u16string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The name of a section line ("[name]"), nothing for any other line.
std::optional<std::u16string_view> SectionName(std::u16string_view line) {
  const auto text = Trim(line);
  if (!text.starts_with(u'[')) return std::nullopt;
  const auto close = text.find(u']');
  // A missing ']' makes the rest of the line the name, so "[abc" names section "abc"; any text
  // after ']' is ignored.
  return Trim(text.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1));
}

bool IsEntryOf(std::u16string_view line, std::u16string_view key) {
  const auto text = Trim(line);
  const auto equals = text.find(u'=');
  // Lines starting with ';' and lines without '=' are never entries; only the text before the
  // first '=' is compared as the key.
  if (text.starts_with(u';') || equals == std::u16string_view::npos) return false;
  return plat::EqualsNoCase(Trim(text.substr(0, equals)), Trim(key));
}

bool ReadAll(int fd, std::string& bytes) {
  char chunk[4096];
  for (;;) {
    const auto n = ::read(fd, chunk, sizeof chunk);
    // On a read error errno is left as read set it, and EditProfile maps it to an error code.
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

ProfileText Decode(const std::string& bytes) {
  ProfileText text;
  std::u16string all;
  const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    text.wide = true;
    // Byte pairs after the mark form little-endian units; an odd trailing byte is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      all.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  } else {
    all = plat::MultiByteToWide(bytes, CP_ACP);
  }
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find(u'\n', start);
    if (end == std::u16string::npos) end = all.size();
    std::u16string line = all.substr(start, end - start);
    // Both CRLF and LF endings are accepted. A final line end adds no empty last line, because the
    // loop stops once start reaches the size, and an empty file gives no lines.
    if (line.ends_with(u'\r')) line.pop_back();
    text.lines.push_back(std::move(line));
    start = end + 1;
  }
  return text;
}

std::string Encode(const ProfileText& text) {
  std::u16string all;
  // Every line, the last one included, ends with CRLF on output, whatever the input used.
  for (const auto& line : text.lines) all.append(line).append(u"\r\n");
  if (!text.wide) return plat::WideToMultiByte(all, CP_ACP);
  std::string bytes = "\xFF\xFE";
  for (const char16_t c : all) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Index of the section's line, and the end of its lines (the next section or the end).
struct SectionRange {
  std::size_t header;
  std::size_t end;
};

std::optional<SectionRange> FindSection(const ProfileText& text, std::u16string_view section) {
  for (std::size_t i = 0; i < text.lines.size(); ++i) {
    const auto name = SectionName(text.lines[i]);
    if (!name || !plat::EqualsNoCase(*name, Trim(section))) continue;
    std::size_t end = i + 1;
    while (end < text.lines.size() && !SectionName(text.lines[end])) ++end;
    return SectionRange{i, end};
  }
  return std::nullopt;
}

void SetEntry(ProfileText& text, std::u16string_view section, std::u16string_view key, const char16_t* value) {
  const auto range = FindSection(text, section);
  std::optional<std::u16string> line;
  // A null value means the key is deleted, and no new section is created just to delete from it.
  if (value != nullptr) line = std::u16string(key) + u"=" + value;
  if (!range) {
    if (!line) return;
    text.lines.push_back(u"[" + std::u16string(section) + u"]");
    text.lines.push_back(std::move(*line));
    return;
  }
  for (std::size_t i = range->header + 1; i < range->end; ++i) {
    if (!IsEntryOf(text.lines[i], key)) continue;
    // Only the first matching entry is replaced or removed; later duplicates in the section stay.
    if (line)
      text.lines[i] = std::move(*line);
    else
      text.lines.erase(text.lines.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
  if (!line) return;
  auto last = range->end;
  while (last > range->header + 1 && Trim(text.lines[last - 1]).empty()) --last;
  text.lines.insert(text.lines.begin() + static_cast<std::ptrdiff_t>(last), std::move(*line));
}

void DeleteSection(ProfileText& text, std::u16string_view section) {
  // Only the first matching section is removed, from its header up to the next section; when no
  // section matches, the text is left unchanged.
  if (const auto range = FindSection(text, section))
    text.lines.erase(text.lines.begin() + static_cast<std::ptrdiff_t>(range->header),
                     text.lines.begin() + static_cast<std::ptrdiff_t>(range->end));
}

// A bare file name lives in the Windows folder.
std::optional<plat::detail::FilePath> ResolveProfile(std::u16string_view fileName) {
  std::u16string full(fileName);
  // Only a name with no slash, backslash or colon is placed in the Windows folder; if that folder
  // is unknown, the name is resolved as given.
  if (fileName.find_first_of(u"\\/") == std::u16string_view::npos && fileName.find(u':') == std::u16string_view::npos) {
    const auto windows = plat::KnownFolderPath(FOLDERID_Windows);
    if (windows) full = *windows + u"\\" + full;
  }
  return plat::detail::ResolveFilePath(full.c_str());
}

DWORD Replace(const std::filesystem::path& host, const std::string& bytes) {
  // The temporary file sits beside the target, so the rename stays within one folder. It is named
  // with the process id so that processes do not share it.
  const auto temp = host.string() + ".~" + std::to_string(::getpid());
  {
    const UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.Valid()) return plat::detail::ErrorFromErrno(errno, host);
    for (std::size_t done = 0; done < bytes.size();) {
      const auto n = ::write(out.Get(), bytes.data() + done, bytes.size() - done);
      // A write that returns zero also counts as failure, so the loop cannot spin, and the partial
      // temporary file is removed.
      if (n <= 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return plat::detail::ErrorFromErrno(error, host);
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (::rename(temp.c_str(), host.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return plat::detail::ErrorFromErrno(error, host);
  }
  return ERROR_SUCCESS;
}

// Reads the file (a missing one is empty), lets `edit` change it and writes it back,
// with the file's folder locked against the calls of other processes.
template <typename Edit>
BOOL EditProfile(LPCWSTR fileName, Edit edit) {
  if (fileName == nullptr || *fileName == 0) return plat::detail::Fail(ERROR_INVALID_PARAMETER);
  const auto path = ResolveProfile(fileName);
  if (!path) return FALSE;
  static std::mutex lock;  // flock does not order the threads of one process
  std::lock_guard guard(lock);
  // The folder is locked rather than the file, because rename replaces the file and a lock on the
  // old file would not cover the new one.
  const UniqueFd folder(::open(path->host.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) return plat::detail::Fail(ERROR_PATH_NOT_FOUND);
  if (!plat::detail::LockExclusive(folder.Get())) return plat::detail::Fail(ERROR_LOCK_VIOLATION);
  std::string bytes;
  const UniqueFd in(::open(path->host.c_str(), O_RDONLY | O_CLOEXEC));
  // A missing file is no error: it reads as empty, and the rewrite creates it.
  if (!in.Valid() && errno != ENOENT) return plat::detail::Fail(plat::detail::ErrorFromErrno(errno, path->host));
  if (in.Valid()) {
    const auto info = plat::detail::InfoOfFd(in.Get());
    // A read-only file fails before anything is written, since rename would replace it regardless
    // of its mode.
    if (info && info->IsReadOnly()) return plat::detail::Fail(ERROR_ACCESS_DENIED);
  }
  if (in.Valid() && !ReadAll(in.Get(), bytes))
    return plat::detail::Fail(plat::detail::ErrorFromErrno(errno, path->host));
  ProfileText text = Decode(bytes);
  edit(text);
  // The file is rewritten even when the edit changed nothing, such as deleting a key that is not
  // there.
  return plat::detail::Finish(Replace(path->host, Encode(text)));
}

}  // namespace

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
  if (section == nullptr) return plat::detail::Fail(ERROR_INVALID_PARAMETER);
  return EditProfile(fileName, [&](ProfileText& text) {
    // A null key deletes the whole section; a key with a null value deletes only that entry.
    if (key == nullptr)
      DeleteSection(text, section);
    else
      SetEntry(text, section, key, value);
  });
}

BOOL WritePrivateProfileStructW(LPCWSTR section, LPCWSTR key, LPCVOID data, UINT size, LPCWSTR fileName) {
  // Null data deletes the key, just as a null value does.
  if (data == nullptr) return WritePrivateProfileStringW(section, key, nullptr, fileName);
  constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string hex;
  // Two hex digits for each byte, plus two for the sum byte.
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
  // The sum wraps modulo 256; bytes 0x80 and 0x90 give sum 0x10 and the string "809010".
  append(sum);
  return WritePrivateProfileStringW(section, key, hex.c_str(), fileName);
}
