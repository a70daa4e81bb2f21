/*
 * Builds one file-logger line. A fixed-size prefix is filled by successive bounded formats: the
 * time, the level and each optional field. It is then joined to the text, and a line ending is
 * added when the text lacks one.
 */
#include "shared/logging/log_line.h"

#include "shared/logging/file_logger.h"

#include <array>

namespace ETWLogging {
namespace {

// Everything before the text: the time stamp, the head and the option fields.
class Prefix {
 public:
  template <typename... Args>
  void Append(const WCHAR* format, const Args&... args) {
    // Formats at the end of what is already written, into the room that is left; a result of 0 or
    // less adds nothing.
    const auto written = plat::FormatTo(buffer_.data() + length_, buffer_.size() - length_, format,
                                        plat::MakeFormatArgs(args...));
    // The length is capped at the buffer size, so a cut result cannot move it past the end.
    if (written > 0) length_ = std::min(buffer_.size(), length_ + static_cast<std::size_t>(written));
  }
  void Space() { Append(u" "); }
  std::u16string_view Text() const { return {buffer_.data(), length_}; }

 private:
  // These 256 characters hold the whole prefix, whatever fields are selected.
  std::array<WCHAR, 256> buffer_{};
  std::size_t length_ = 0;
};

const WCHAR* AfterLastBackslash(const WCHAR* path) {
  const WCHAR* slash = wcsrchr(path, u'\\');
  // A path without a backslash is kept whole.
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

bool FormatLogLine(const SYSTEMTIME& time, DWORD level, const LogLineFields& fields, std::u16string_view text,
                   std::u16string& line) {
  const WCHAR* levelName = LevelName(level);
  if (levelName == nullptr) return false;
  // A 12-hour clock: wHour 0 gives 12 AM, wHour 12 gives 12 PM and wHour 13 gives 1 PM.
  const WORD hour = time.wHour % 12 == 0 ? WORD{12} : static_cast<WORD>(time.wHour % 12);
  Prefix prefix;
  prefix.Append(u"%02hu/%02hu/%hu %02hu:%02hu:%02hu %s$", time.wMonth, time.wDay, time.wYear, hour, time.wMinute,
                time.wSecond, time.wHour < 12 ? u"AM" : u"PM");
  prefix.Append(u" -- (%s)$", levelName);
  if ((fields.options & kOptionProcessName) != 0) {
    prefix.Space();
    if (fields.processFileName != nullptr) prefix.Append(u"[%15.15s]$", fields.processFileName);
  }
  if ((fields.options & kOptionProcessThread) != 0) {
    prefix.Space();
    prefix.Append(u"[PID:%5lu TID:%5lu]$", fields.processId, fields.threadId);
  }
  if ((fields.options & kOptionSourceLine) != 0) {
    prefix.Space();
    if (fields.file != nullptr) prefix.Append(u"[%20.20s:%5d]$", AfterLastBackslash(fields.file), fields.line);
  }
  if ((fields.options & kOptionFunction) != 0) {
    prefix.Space();
    if (fields.function != nullptr) prefix.Append(u"[%40.40s()]$", fields.function);
  }
  // A text that ends in a line feed gets no CR LF, and an empty text gets one; the reserve counts
  // the prefix, the space, the text and those two characters when they are added.
  const bool endsLine = !text.empty() && text.back() == u'\n';
  line.reserve(prefix.Text().size() + 1 + text.size() + (endsLine ? 0 : 2));
  line.assign(prefix.Text());
  line += u' ';
  line += text;
  if (!endsLine) line += u"\r\n";
  return true;
}

}  // namespace ETWLogging
