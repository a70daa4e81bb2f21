/*
 * Expands "$(...)" tokens in a UTF-16 text. A PCRE2 pattern, compiled once per process, finds each
 * token in turn. ReplaceWith looks the token up first in the caller's map, then in a static table
 * of functions that take the shared _Impl, which holds the shell and OS objects and the counters.
 * The program's path is split once per process, while the platform and known folders are asked for
 * each time a token is met. Output goes into a fresh string built from the untouched input, so a
 * replacement is never scanned again.
 */
#include "shared/util/common_replacements.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>
#include <shlobj.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace Fennrock {
namespace {

using TokenFunction = std::function<std::u16string(CommonReplacements::_Impl&)>;

// FNV-1a over the bytes of the token text.
struct TokenHash {
  std::size_t operator()(const std::u16string& text) const {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char16_t unit : text) {
      // Each UTF-16 unit feeds its low byte and then its high byte, so the hash is FNV-1a over the
      // string's little-endian bytes.
      for (const unsigned byte : {unit & 0xFFu, unsigned{unit} >> 8}) {
        hash ^= byte;
        hash *= 1099511628211ull;
      }
    }
    return static_cast<std::size_t>(hash);
  }
};

// ---- the program's own path ---------------------------------------------------------

// Parts of the program's path, chosen by bits.
enum ImagePart : unsigned { kDrive = 1, kFolder = 2, kName = 4, kExtension = 8 };

struct ImageParts {
  std::u16string drive, folder, name, extension;
};

// Split once per process; empty parts when the path cannot be had or split.
const ImageParts& ProcessImageParts() {
  // For "C:\Tools\app.exe" the parts are "C:", "\Tools\", "app" and ".exe". A failed lookup or
  // split leaves all four empty.
  static const ImageParts parts = [] {
    ImageParts split;
    WCHAR path[MAX_PATH];
    if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return split;
    WCHAR drive[4], folder[257], name[257], extension[257];
    if (_wsplitpath_s(path, drive, folder, name, extension) != 0) return split;
    split = {drive, folder, name, extension};
    return split;
  }();
  return parts;
}

TokenFunction ImagePath(unsigned parts) {
  // Parts are always joined in drive, folder, name, extension order, whatever order the bits were
  // given in. With the path above, kName | kExtension gives "app.exe".
  return [parts](CommonReplacements::_Impl&) {
    const ImageParts& image = ProcessImageParts();
    std::u16string text;
    if ((parts & kDrive) != 0) text += image.drive;
    if ((parts & kFolder) != 0) text += image.folder;
    if ((parts & kName) != 0) text += image.name;
    if ((parts & kExtension) != 0) text += image.extension;
    return text;
  };
}

// ---- platform and known folders -----------------------------------------------------

std::u16string PlatformName(CommonReplacements::_Impl& impl) {
  switch (impl.os->GetPlatform()) {
    case 0: return u"win32";
    case 1: return u"x64";
    case 2: return u"PlatformUnknown";
    // An unlisted platform value gives empty text, which ReplaceWith turns back into the token
    // itself.
    default: return {};
  }
}

TokenFunction KnownFolder(const KNOWNFOLDERID& id) {
  return [&id](CommonReplacements::_Impl& impl) {
    PWSTR path = nullptr;
    const HRESULT hr = impl.shell->SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::u16string folder = SUCCEEDED(hr) && path != nullptr ? std::u16string(path) : std::u16string();
    // The shell's buffer is freed whenever one came back, whether or not the call succeeded.
    if (path != nullptr) CoTaskMemFree(path);
    return folder;
  };
}

using TokenTable = std::unordered_map<std::u16string, TokenFunction, TokenHash>;

const TokenTable& Table() {
  static const TokenTable table = [] {
    TokenTable entries;
    const std::pair<const char16_t*, TokenFunction> tokens[] = {
        {u"$(OS.Platform)", PlatformName},
        {u"$(App.Binary)", ImagePath(kName | kExtension)},
        {u"$(App.Name)", ImagePath(kName)},
        {u"$(App.Folder)", ImagePath(kDrive | kFolder)},
        {u"$(App.Path)", ImagePath(kDrive | kFolder | kName | kExtension)},
        {u"$(FOLDERID_Profile)", KnownFolder(FOLDERID_Profile)},
        {u"$(FOLDERID_Desktop)", KnownFolder(FOLDERID_Desktop)},
        {u"$(FOLDERID_Documents)", KnownFolder(FOLDERID_Documents)},
        {u"$(FOLDERID_LocalAppDataLow)", KnownFolder(FOLDERID_LocalAppDataLow)},
        {u"$(FOLDERID_LocalAppData)", KnownFolder(FOLDERID_LocalAppData)},
        {u"$(FOLDERID_RoamingAppData)", KnownFolder(FOLDERID_RoamingAppData)},
        {u"$(FOLDERID_ProgramData)", KnownFolder(FOLDERID_ProgramData)},
        {u"$(FOLDERID_ProgramFiles)", KnownFolder(FOLDERID_ProgramFiles)},
        {u"$(FOLDERID_ProgramFilesX64)", KnownFolder(FOLDERID_ProgramFilesX64)},
        {u"$(FOLDERID_ProgramFilesX86)", KnownFolder(FOLDERID_ProgramFilesX86)},
        {u"$(FOLDERID_ProgramFilesCommon)", KnownFolder(FOLDERID_ProgramFilesCommon)},
        {u"$(FOLDERID_ProgramFilesCommonX64)", KnownFolder(FOLDERID_ProgramFilesCommonX64)},
        {u"$(FOLDERID_ProgramFilesCommonX86)", KnownFolder(FOLDERID_ProgramFilesCommonX86)},
    };
    for (const auto& [token, function] : tokens) entries.emplace(token, function);  // the first one wins
    return entries;
  }();
  return table;
}

// ---- the token pattern --------------------------------------------------------------

// "\$\([^$()]+\)": a dollar sign, "(", one or more characters other than "$", "(" and ")",
// then ")". Compiled once per process.
const pcre2_code_16* TokenPattern() {
  static const struct Pattern {
    Pattern() {
      constexpr std::u16string_view kPattern = u"\\$\\([^$()]+\\)";
      int error = 0;
      PCRE2_SIZE offset = 0;
      // A failed compile leaves code null. NextToken then reports no token, so every text passes
      // through unchanged.
      code = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(kPattern.data()), kPattern.size(), 0, &error, &offset,
                              nullptr);
    }
    ~Pattern() { pcre2_code_free_16(code); }
    pcre2_code_16* code = nullptr;
  } pattern;
  return pattern.code;
}

struct MatchDataFree {
  void operator()(pcre2_match_data_16* data) const { pcre2_match_data_free_16(data); }
};

// The next token at or after `from`: its offset and length.
std::optional<std::pair<std::size_t, std::size_t>> NextToken(const std::u16string& text, std::size_t from) {
  const pcre2_code_16* pattern = TokenPattern();
  if (pattern == nullptr) return std::nullopt;
  const std::unique_ptr<pcre2_match_data_16, MatchDataFree> match(
      pcre2_match_data_create_from_pattern_16(pattern, nullptr));
  // A failure to make match data or to match, including having no further token, ends the scan the
  // same way.
  if (match == nullptr ||
      pcre2_match_16(pattern, reinterpret_cast<PCRE2_SPTR16>(text.data()), text.size(), from, 0, match.get(),
                     nullptr) < 0)
    return std::nullopt;
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer_16(match.get());
  // The ovector's first pair holds the whole match's start and end, so searching "x$(A)" from 0
  // gives offset 1 and length 4.
  return std::make_pair(offsets[0], offsets[1] - offsets[0]);
}

}  // namespace

CommonReplacements::CommonReplacements(std::shared_ptr<ShlObjAPI> shell, std::shared_ptr<OSInfo> os)
    : m_impl(std::make_shared<_Impl>(shell != nullptr ? std::move(shell) : std::make_shared<ShlObjAPI>(),
                                     os != nullptr ? std::move(os) : std::make_shared<OSInfo>())) {}

CommonReplacements::~CommonReplacements() = default;

bool CommonReplacements::ReplaceWith(std::u16string& text, const Tokens& extra) {
  // The input is moved into work and text is cleared, so text collects only output while every
  // search runs over the unchanged original.
  const std::u16string work = std::move(text);
  text.clear();
  // The counters describe only this call; GetCounters reads whatever the last call left.
  m_impl->counters = {};
  std::size_t rest = 0;
  while (const auto token = NextToken(work, rest)) {
    const auto [at, length] = *token;
    const std::u16string name = work.substr(at, length);
    ++m_impl->counters.found;
    std::u16string value;
    // A caller's token shadows a built-in one with the same text. A token known to neither keeps
    // an empty value.
    if (const auto own = extra.find(name); own != extra.end()) {
      value = own->second();
    } else if (const auto builtIn = Table().find(name); builtIn != Table().end()) {
      value = builtIn->second(*m_impl);
    }
    // An empty value falls back to the token text, so an unlisted platform or an unavailable
    // folder leaves "$(...)" in place. It is counted as found but not as changed, as is a function
    // that returns the token's own text.
    if (value.empty()) value = name;
    if (value != name) ++m_impl->counters.changed;
    // The gap since the previous token's end is copied first. For "a$(App.Name)b", with rest 0 and
    // at 1, this appends "a" and then the value, and rest becomes 12.
    text.append(work, rest, at - rest).append(value);
    rest = at + length;
  }
  // Copies the tail after the last token, or the whole text when no token was found.
  text.append(work, rest);
  return true;
}

bool CommonReplacements::Replace(std::u16string& text) { return ReplaceWith(text, {}); }

CommonReplacements::Counters CommonReplacements::GetCounters() const { return m_impl->counters; }

}  // namespace Fennrock
