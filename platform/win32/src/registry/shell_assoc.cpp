/*
 * Answers AssocQueryStringW for the command and executable strings from HKEY_CLASSES_ROOT. An
 * extension is first turned into a class name through its key's default value. The verb's
 * shell\<verb>\command default value then gives the command line. ProgramOf pulls the program path
 * out of that command line, probing the file system when an unquoted path holds spaces.
 */
#include <win32/files/env.h>
#include <win32/files/file.h>
#include <win32/registry/registry.h>
#include <win32/registry/shell_assoc.h>
#include <winerror.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

// The default value of an HKEY_CLASSES_ROOT key as text (expanded); none when missing.
std::optional<std::u16string> ClassesDefault(const std::u16string& subKey) {
  // The first call passes no buffer and learns the size in bytes, terminator included; the buffer
  // is then made one character larger.
  DWORD size = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, subKey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::u16string text(size / sizeof(char16_t) + 1, u'\0');
  size = static_cast<DWORD>(text.size() * sizeof(char16_t));
  if (RegGetValueW(HKEY_CLASSES_ROOT, subKey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                   text.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The returned size includes the terminator, so the text is trimmed at its first NUL.
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

bool FileExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program a command line starts.
std::u16string ProgramOf(const std::u16string& command) {
  const std::size_t start = command.find_first_not_of(u' ');
  if (start == std::u16string::npos) return {};
  // A quote with no closing partner takes the rest of the line.
  if (command[start] == u'"') {
    const std::size_t end = command.find(u'"', start + 1);
    return command.substr(start + 1, end == std::u16string::npos ? std::u16string::npos : end - start - 1);
  }
  // An unquoted path may hold spaces: the longest leading part that names a file wins.
  for (std::size_t end = command.size(); end > start;) {
    std::u16string candidate = command.substr(start, end - start);
    if (FileExists(candidate)) return candidate;
    const std::size_t space = command.rfind(u' ', end - 1);
    // No space lies after the start, so no shorter candidate remains.
    if (space == std::u16string::npos || space <= start) break;
    end = space;
  }
  const std::size_t space = command.find(u' ', start);
  return command.substr(start, space == std::u16string::npos ? std::u16string::npos : space - start);
}

}  // namespace

HRESULT AssocQueryStringW(ASSOCF flags, ASSOCSTR str, LPCWSTR assoc, LPCWSTR extra, LPWSTR out, DWORD* outSize) {
  if (assoc == nullptr || *assoc == 0 || outSize == nullptr ||
      (str != ASSOCSTR_COMMAND && str != ASSOCSTR_EXECUTABLE))
    return E_INVALIDARG;
  std::u16string className = assoc;
  // front() is reached only after the empty-string check above.
  if (className.front() == u'.') {
    const std::optional<std::u16string> progId = ClassesDefault(className);
    if (!progId || progId->empty()) return HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION);
    className = *progId;
  }
  // An empty or missing verb means "open".
  const std::u16string verb = extra != nullptr && *extra != 0 ? extra : u"open";
  const std::optional<std::u16string> command = ClassesDefault(className + u"\\shell\\" + verb + u"\\command");
  if (!command || command->empty()) return HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION);
  const std::u16string text = str == ASSOCSTR_COMMAND ? *command : ProgramOf(*command);
  // ASSOCF_VERIFY checks only the extracted program, not a full command.
  if (str == ASSOCSTR_EXECUTABLE && (flags & ASSOCF_VERIFY) != 0 && !FileExists(text))
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

  const auto needed = static_cast<DWORD>(text.size() + 1);
  // With no buffer, the needed length in characters, terminator included, is reported with
  // S_FALSE.
  if (out == nullptr) {
    *outSize = needed;
    return S_FALSE;
  }
  if (*outSize < needed) {
    if ((flags & ASSOCF_NOTRUNCATE) != 0 || *outSize == 0) {
      *outSize = needed;
      return E_POINTER;
    }
    // Truncation keeps room for the terminator: with *outSize 4 and "notepad.exe" the result is
    // "not", and *outSize stays unchanged.
    std::copy_n(text.begin(), *outSize - 1, out);
    out[*outSize - 1] = 0;
    return S_FALSE;
  }
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  *outSize = needed;
  return S_OK;
}
