// The fields of a whole mail message: the subject from its header, the body after it.
#include <cstring>
#include <optional>

#include "reputation/sdk/base/drel_ascii.h"
#include "reputation/sdk/packet/rpl_message_fields.h"
#include "reputation/sdk/packet/rpl_packet_record.h"

namespace {

constexpr char kSubjectHeader[] = "subject:";
constexpr std::uint32_t kSubjectHeaderSize = sizeof kSubjectHeader - 1;

// A part of the message: its offset and length.
struct TextSpan {
  std::uint32_t offset;
  std::uint32_t length;
};

// What the header walk found.
struct MessageParts {
  bool subjectSeen = false;         // only the first subject line counts
  std::optional<TextSpan> subject;  // present when a value was left after trimming
  bool subjectOneCharacter = false;
  std::optional<TextSpan> body;
};

bool StartsWithSubject(const char* line, std::uint32_t lineLength) {
  if (lineLength < kSubjectHeaderSize) return false;
  for (std::uint32_t i = 0; i < kSubjectHeaderSize; ++i)
    if (drel::ToAsciiLower(static_cast<unsigned char>(line[i])) != kSubjectHeader[i]) return false;
  return true;
}

// The value from `first` up to `end` (exclusive), trimmed one white-space character at each end
// per step until neither end is white space or the ends meet.
void TrimSubject(const char* text, std::uint32_t first, std::uint32_t end, MessageParts& parts) {
  if (first >= end) return;  // nothing before the line feed
  std::uint32_t front = first;
  std::uint32_t back = end - 1;
  while (front < back) {
    const bool frontSpace = drel::IsAsciiSpace(static_cast<unsigned char>(text[front]));
    if (frontSpace) ++front;
    const bool backSpace = drel::IsAsciiSpace(static_cast<unsigned char>(text[back]));
    if (backSpace) --back;
    if (!frontSpace && !backSpace) break;
  }
  if (front > back) return;
  parts.subject = TextSpan{front, back - front + 1};
  parts.subjectOneCharacter = front == back;
}

MessageParts WalkHeader(const char* text, std::uint32_t length) {
  MessageParts parts;
  std::uint32_t at = 0;
  while (at < length) {
    const auto* feed = static_cast<const char*>(std::memchr(text + at, '\n', length - at));
    if (feed == nullptr) break;  // a last line without line feed ends the header, and there is no body
    const auto end = static_cast<std::uint32_t>(feed - text);
    if (text[at] == '\r' || text[at] == '\n') {
      if (end + 1 < length) parts.body = TextSpan{end + 1, length - end - 1};
      break;
    }
    if (!parts.subjectSeen && StartsWithSubject(text + at, end - at)) {
      parts.subjectSeen = true;
      TrimSubject(text, at + kSubjectHeaderSize, end, parts);
    }
    at = end + 1;
  }
  return parts;
}

}  // namespace

extern "C" {

int RPL_PacketAddMessage(RPL_Packet* packet, const char* message, uint32_t length, int32_t url_limit,
                         int32_t url_budget) noexcept {
  if (!rpl::Valid(packet) || message == nullptr || length == 0) return 0;
  const MessageParts parts = WalkHeader(message, length);
  if (parts.subject) {
    static const char kZeroByte[1] = {'\0'};
    const char* value = parts.subjectOneCharacter ? kZeroByte : message + parts.subject->offset;
    const std::uint32_t size = parts.subjectOneCharacter ? 1 : parts.subject->length;
    if (RPL_PacketAddHash64Field(packet, RPL_FIELD_SUBJECT, value, static_cast<std::int32_t>(size)) != 1) return 0;
  }
  if (!parts.body) return 1;
  return RPL_PacketAddMessageBody(packet, message + parts.body->offset, parts.body->length, url_limit, url_budget);
}

}  // extern "C"
