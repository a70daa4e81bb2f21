/*
 * Implements FormatMessageW and FormatMessageA for system messages only. Format looks the id up in
 * the built-in table, also trying the low code of a Win32 failure HRESULT, and widens the stored
 * text. It then expands inserts unless asked to ignore them, optionally joins lines, and converts
 * to the caller's character type. Finally it copies the text into the caller's buffer or into a
 * LocalAlloc'ed one. Every failure returns through FailWith with a Win32 error code, and the
 * source argument is never read.
 */
#include <win32/text/message.h>

#include <win32/text/codepage.h>
#include <win32/kernel/lasterror.h>
#include <win32/kernel/local_memory.h>
#include <winerror.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

struct SystemMessage {
  DWORD id;
  const char* text;
};

// Rows come from the included list; Find scans it linearly and takes the first row with a matching
// id.
constexpr SystemMessage kMessages[] = {
#include "text/system_messages.inc"
};

const char* Find(DWORD id) {
  const auto it = std::find_if(std::begin(kMessages), std::end(kMessages),
                               [id](const SystemMessage& m) { return m.id == id; });
  return it == std::end(kMessages) ? nullptr : it->text;
}

const char* Lookup(DWORD id) {
  if (const char* text = Find(id)) return text;
  // Example: 0x80070005 is not in the table itself, but it has the Win32 facility and the error
  // severity, so it is looked up as code 5.
  const bool win32Failure = HRESULT_FACILITY(id) == FACILITY_WIN32 && HRESULT_SEVERITY(id) == SEVERITY_ERROR;
  return win32Failure ? Find(HRESULT_CODE(id)) : nullptr;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Replaces "%1".."%99" (each optionally followed by "!printf directive!") with the arguments
// and the escapes "%n", "%0", "%%", "%.", "%!", "% ". False when an insert has no
// argument.
bool ExpandInserts(std::u16string_view text, const plat::FormatArgs* arguments, std::u16string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' that is the last unit is copied as it is.
    if (text[i] != u'%' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char16_t next = text[++i];
    // "%0" ends the message at that point: the text so far is kept, and no line break is added.
    if (next == u'0') return true;
    if (next == u'n') {
      out += u"\r\n";
    } else if (next >= u'1' && next <= u'9') {
      std::size_t number = next - u'0';
      // At most two digits are read, so "%123" inserts argument 12 followed by a literal '3'.
      if (i + 1 < text.size() && IsDigit(text[i + 1])) number = number * 10 + (text[++i] - u'0');
      std::u16string directive = u"%s";
      if (i + 1 < text.size() && text[i + 1] == u'!') {
        const std::size_t close = text.find(u'!', i + 2);
        if (close == std::u16string_view::npos) return false;
        // The text between the '!' marks becomes the printf directive: "%1!d!" formats argument 1
        // with "%d". Without a closing '!' the expansion fails.
        directive = u"%" + std::u16string(text.substr(i + 2, close - i - 2));
        i = close;
      }
      // Insert numbers count from 1. A missing argument list, or a number beyond its size, makes
      // Format fail with ERROR_INVALID_PARAMETER.
      if (arguments == nullptr || number > arguments->size()) return false;
      out += plat::FormatWV(directive.c_str(), arguments->subspan(number - 1, 1));
    } else {
      // Any other escaped unit stands for itself: "%%" gives "%", and "%." gives ".".
      out.push_back(next);
    }
  }
  return true;
}

void JoinLines(std::u16string& text) {
  // Every CRLF becomes one space, including those produced by "%n".
  for (std::size_t at; (at = text.find(u"\r\n")) != std::u16string::npos;) text.replace(at, 2, u" ");
}

bool IsKnownLanguage(DWORD languageId) {
  const WORD primary = PRIMARYLANGID(languageId);
  // Only the primary language is checked; any sublanguage of English or neutral is accepted.
  return primary == LANG_NEUTRAL || primary == LANG_ENGLISH;
}

template <typename C>
std::basic_string<C> InCharacterType(std::u16string text) {
  if constexpr (std::is_same_v<C, char>) {
    // The text is converted before measuring, so the lengths and the returned count are in the
    // caller's units.
    return plat::WideToMultiByte(text);
  } else {
    return text;
  }
}

template <typename C>
DWORD Format(DWORD flags, DWORD messageId, DWORD languageId, C* buffer, DWORD size, const plat::FormatArgs* arguments) {
  // Only FORMAT_MESSAGE_FROM_SYSTEM without FROM_STRING is served, and `buffer` must be non-null
  // in both copy modes.
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (flags & FORMAT_MESSAGE_FROM_STRING) != 0 || buffer == nullptr) {
    return plat::FailWith<DWORD>(ERROR_INVALID_PARAMETER);
  }
  if (!IsKnownLanguage(languageId)) return plat::FailWith<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND);
  const char* stored = Lookup(messageId);
  if (stored == nullptr) return plat::FailWith<DWORD>(ERROR_MR_MID_NOT_FOUND);
  std::u16string wide = plat::MultiByteToWide(stored);
  if ((flags & FORMAT_MESSAGE_IGNORE_INSERTS) == 0) {
    std::u16string expanded;
    if (!ExpandInserts(wide, arguments, expanded)) return plat::FailWith<DWORD>(ERROR_INVALID_PARAMETER);
    wide = std::move(expanded);
  }
  // Lines are joined only when every max-width bit is set; any other width value leaves the text
  // unchanged.
  if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == FORMAT_MESSAGE_MAX_WIDTH_MASK) JoinLines(wide);
  const std::basic_string<C> text = InCharacterType<C>(std::move(wide));

  C* target = buffer;
  if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
    // With ALLOCATE_BUFFER, `size` is only a minimum and `buffer` is really a C** that receives
    // the block. Example: size 0 with a 20-unit text allocates 21 units.
    const std::size_t units = std::max<std::size_t>(size, text.size() + 1);
    target = static_cast<C*>(LocalAlloc(LMEM_FIXED, units * sizeof(C)));
    if (target == nullptr) return plat::FailWith<DWORD>(ERROR_NOT_ENOUGH_MEMORY);
    *reinterpret_cast<C**>(buffer) = target;
  } else if (text.size() + 1 > size) {
    // Without allocation, `size` must cover the terminator: a 20-unit text needs a size of at
    // least 21.
    return plat::FailWith<DWORD>(ERROR_INSUFFICIENT_BUFFER);
  }
  std::copy(text.begin(), text.end(), target);
  target[text.size()] = 0;
  // The count excludes the terminator.
  return static_cast<DWORD>(text.size());
}

}  // namespace

DWORD FormatMessageW(DWORD flags, LPCVOID /*source*/, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     const plat::FormatArgs* arguments) {
  return Format(flags, messageId, languageId, buffer, size, arguments);
}

DWORD FormatMessageA(DWORD flags, LPCVOID /*source*/, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     const plat::FormatArgs* arguments) {
  return Format(flags, messageId, languageId, buffer, size, arguments);
}
